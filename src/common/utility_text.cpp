// The text encodings that the ciphers and the bridges share: UTF-16LE (over the engine's UTF-8
// and UTF-16 conversion) and Base64.
#include <algorithm>
#include <cstdint>

#include "common/utility.h"
#include "engine/utf16.h"

namespace qx {
namespace {

// Low byte first: unit 0x4E2D is stored as 2D 4E.
void AppendUtf16Unit(std::string& out, unsigned unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string Utf8ToUtf16Le(std::string_view utf8) {
    const std::u16string units = tavelo::engine::Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t unit : units) {
        AppendUtf16Unit(out, unit);
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view utf16le) {
    // The division drops an odd last byte, which is dealt with after the conversion.
    std::u16string units(utf16le.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would be
        // sign-extended and spoil the other half of the unit.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16le[2 * i]) |
                                         static_cast<unsigned char>(utf16le[2 * i + 1]) << 8);
    }
    std::string out = tavelo::engine::Utf16ToUtf8(units);
    if (utf16le.size() % 2 != 0) {
        out += "\xEF\xBF\xBD";  // a trailing half code unit reads as U+FFFD
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) { return tavelo::engine::Utf8ToUtf16(utf8); }

std::string Utf16ToUtf8(std::u16string_view utf16) { return tavelo::engine::Utf16ToUtf8(utf16); }

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of 3 bytes takes 4 characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Up to three bytes are packed into 24 bits from the top and read back as four 6-bit
        // indexes. "Ma" packs to 0x4D6100, whose indexes 19, 22 and 4 give "TWE", and "=" fills
        // the missing third byte.
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        if (n > 1)
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (n > 2)
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += n > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return out;
}

// Standard Base64 with "=" padding; white space between the characters is skipped.
std::string Base64Decode(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            symbols += c;
        }
    }
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Counted after white space is removed, so wrapped text passes; the loop below relies on
    // complete groups of 4.
    if (symbols.size() % 4 != 0) {
        throw FormatError("the text is not Base64: its length is not a multiple of 4");
    }
    // At most two closing "=" count as padding. A third, or one earlier in the text, goes through
    // value() and is rejected as outside the alphabet.
    std::size_t padding = 0;
    while (padding < 2 && padding < symbols.size() &&
           symbols[symbols.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(symbols.size() / 4 * 3);
    for (std::size_t i = 0; i < symbols.size(); i += 4) {
        bool lastGroup = i + 4 == symbols.size();
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // A padding place adds six zero bits, keeping the group 24 bits wide so that the
            // shifts below stay the same.
            bool pad = lastGroup && k >= 4 - padding;
            int v = pad ? 0 : value(symbols[i + k]);
            if (v < 0) {
                throw FormatError(
                    "the text is not Base64: it has a character outside the alphabet");
            }
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // Each "=" stands for one byte less: "TWE=" has one, so only the 2 bytes 4D 61 are
        // written. Empty text never enters the loop and decodes to an empty string.
        std::size_t n = lastGroup ? 3 - padding : 3;
        for (std::size_t k = 0; k < n; ++k) {
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

}  // namespace qx
