/*
 * Two encoders build their output byte by byte and share the escape writer and the ASCII letter
 * test, but differ in the bytes they keep and in how they write a space. The pattern filler is
 * independent of them: it inserts arguments as they are, without escaping, and throws instead of
 * returning a partly filled text.
 */
#include "engine/url.h"

#include <algorithm>
#include <cctype>

namespace tavelo::engine {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Compares plain ranges, so the locale cannot let a byte outside ASCII through.
bool IsAlphaNumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void AppendEscaped(std::string& out, unsigned char c) {
    out += '%';
    // The high four bits come first: a slash, 0x2F, is written as "%2F".
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

void AppendFormEncoded(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (IsAlphaNumeric(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            AppendEscaped(out, c);
        }
    }
}

}  // namespace

std::string EscapeDataString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Works as a test for the first field because every field writes at least "=", even one
        // with an empty name and value.
        if (!out.empty()) {
            out += '&';
        }
        AppendFormEncoded(out, name);
        out += '=';
        AppendFormEncoded(out, value);
    }
    return out;
}

std::string FormatComposite(std::string_view pattern, const std::vector<std::string>& args) {
    // Only builds the exception; the places that use it do the throwing.
    auto fail = [&](const std::string& why) {
        return CompositeFormatError(why + " in the pattern \"" + std::string(pattern) + "\"");
    };
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '}') {
            // Braces pair from the left, so "{{0}}" gives the literal text "{0}".
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw fail("a lone \"}\"");
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        if (close == std::string_view::npos) {
            throw fail("an unclosed \"{\"");
        }
        const std::string_view digits = pattern.substr(i + 1, close - i - 1);
        // Nine digits at most keep the index within 999999999, so the sum below cannot overflow a
        // 32-bit size. An empty "{}" and signs or spaces are rejected too.
        const bool isIndex = !digits.empty() && digits.size() <= 9 &&
                             std::all_of(digits.begin(), digits.end(), [](char d) {
                                 return std::isdigit(static_cast<unsigned char>(d)) != 0;
                             });
        if (!isIndex) {
            throw fail("the placeholder \"{" + std::string(digits) + "}\" is not an index");
        }
        std::size_t index = 0;
        for (char d : digits) {
            index = index * 10 + static_cast<std::size_t>(d - '0');
        }
        if (index >= args.size()) {
            throw fail("the placeholder {" + std::to_string(index) + "} has no argument (" +
                       std::to_string(args.size()) + " given)");
        }
        // The inserted text is not scanned again: an argument "{1}" appears literally.
        out += args[index];
        // The loop's own increment then steps past the closing brace.
        i = close;
    }
    return out;
}

}  // namespace tavelo::engine
