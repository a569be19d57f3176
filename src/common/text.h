#pragma once
// Reading texts that servers, stored settings, manifests and the native side write.
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace tavelo {

// `text` read as a decimal integer of type Int: surrounding white space and one leading sign
// allowed, as in an integer's text form. Nothing for any other text or a value out of range.
template <typename Int>
std::optional<Int> ParseDecimal(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    // from_chars takes "-" but not "+"; "+-1" stays refused.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) {
        text.remove_prefix(1);
    }
    Int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The pieces of `text` between every `separator`, empty pieces included: "a::b" gives a, "", b,
// and the empty text gives one empty piece.
inline std::vector<std::string_view> SplitText(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) {
            return pieces;
        }
        start = at + 1;
    }
}

// How many times `c` occurs in `text`, found with memchr, which scans many bytes at a time
// where a loop over each byte does not: for the line counts of texts of megabytes.
inline std::size_t CountOf(std::string_view text, char c) {
    std::size_t count = 0;
    for (const char* at = text.data();
         const void* found =
             std::memchr(at, c, static_cast<std::size_t>(text.data() + text.size() - at));) {
        ++count;
        at = static_cast<const char*>(found) + 1;
    }
    return count;
}

// The lines of `text`, each ending at "\n" or "\r\n"; a final line end leaves an empty last line.
inline std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines = SplitText(text, '\n');
    for (std::string_view& line : lines) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
    }
    return lines;
}

}  // namespace tavelo
