/*
 * Turns a field's text into an integer, with one exception for text that does not parse and
 * another for a number outside the limits.
 */
#include "launcher/base_property.h"

#include <stdexcept>

#include "common/text.h"

namespace tavelo {

std::int64_t BaseProperty::ParseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const std::optional<std::int64_t> value = ParseDecimal<std::int64_t>(text);
    if (!value) {
        throw std::invalid_argument(quoted + " is not a decimal integer of at most 64 bits");
    }
    // Both limits are allowed: with 0 to 255, 255 passes, 256 throws.
    if (*value < min || *value > max) {
        throw std::out_of_range(quoted + " is out of range (" + std::to_string(min) + " to " +
                                std::to_string(max) + ")");
    }
    return *value;
}

}  // namespace tavelo
