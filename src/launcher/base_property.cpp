#include "launcher/base_property.h"

#include <charconv>
#include <stdexcept>

namespace tavelo {
namespace {

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::int64_t BaseProperty::ParseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
    std::string_view number = text;
    while (!number.empty() && IsWhiteSpace(number.front())) {
        number.remove_prefix(1);
    }
    while (!number.empty() && IsWhiteSpace(number.back())) {
        number.remove_suffix(1);
    }
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    const std::string quoted = "\"" + std::string(text) + "\"";
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        throw std::invalid_argument(quoted + " is not a decimal integer");
    }
    std::int64_t value = 0;
    auto read = std::from_chars(number.data(), number.data() + number.size(), value);
    if (read.ec == std::errc::result_out_of_range || value < min || value > max) {
        throw std::out_of_range(quoted + " is out of range (" + std::to_string(min) + " to " +
                                std::to_string(max) + ")");
    }
    return value;
}

}  // namespace tavelo
