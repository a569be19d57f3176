#pragma once
// Text helpers for addresses and request bodies: RFC 3986 escaping, form encoding and the
// positional "{0}" placeholders that service addresses carry.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::engine {

// Percent-encoding over the UTF-8 bytes of `text`: letters, digits, "-", ".", "_" and "~" stay,
// every other byte becomes "%" and two upper-case hex digits.
std::string EscapeDataString(std::string_view text);

// An application/x-www-form-urlencoded body: name=value pairs joined by "&" in the given order,
// a space as "+", bytes other than letters, digits, "*", "-", "." and "_" as "%XX". No fields
// give the empty text.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// Raised for a pattern that FormatComposite cannot fill.
class CompositeFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Replaces each "{n}" of `pattern` by args[n]; "{{" and "}}" stand for single braces. A
// placeholder that is not a plain index, or an index without an argument, raises
// CompositeFormatError.
std::string FormatComposite(std::string_view pattern, const std::vector<std::string>& args);

}  // namespace tavelo::engine
