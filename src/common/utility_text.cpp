// The text encodings that the ciphers and the bridges share: UTF-8, UTF-16LE and Base64.
#include <algorithm>
#include <cstdint>

#include "common/utility.h"

namespace qx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16Unit(std::string& out, unsigned unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// The next code point of `utf8` at `i`. A malformed sequence gives one U+FFFD for its longest
// start that could still have begun a character (a lead byte and the continuation bytes that
// fit it), and reading goes on at the first byte that does not fit, as the Unicode standard
// recommends for decoders.
char32_t NextCodePoint(std::string_view utf8, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) {
        return lead;
    }
    // The length of the sequence and the range of its second byte, which rules out overlong
    // forms, surrogates and code points beyond U+10FFFF.
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kReplacement;
    }
    char32_t c = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k, low = 0x80, high = 0xBF) {
        if (i >= utf8.size() || byte(i) < low || byte(i) > high) {
            return kReplacement;
        }
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    return c;
}

}  // namespace

std::string Utf8ToUtf16Le(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = NextCodePoint(utf8, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            AppendUtf16Unit(out, 0xD800 + static_cast<unsigned>(c >> 10));
            AppendUtf16Unit(out, 0xDC00 + static_cast<unsigned>(c & 0x3FF));
        } else {
            AppendUtf16Unit(out, static_cast<unsigned>(c));
        }
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view utf16le) {
    std::string out;
    out.reserve(utf16le.size());
    auto unit = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(utf16le[k])) |
               static_cast<unsigned>(static_cast<unsigned char>(utf16le[k + 1])) << 8;
    };
    std::size_t count = utf16le.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned u = unit(2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            unsigned low = unit(2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate is not a character: it reads as the replacement character.
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    if (utf16le.size() % 2 != 0) {
        AppendUtf8(out, kReplacement);  // a trailing half code unit
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    const std::string bytes = Utf8ToUtf16Le(utf8);
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string bytes;
    bytes.reserve(utf16.size() * 2);
    for (char16_t unit : utf16) {
        AppendUtf16Unit(bytes, unit);
    }
    return Utf16LeToUtf8(bytes);
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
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
    if (symbols.size() % 4 != 0) {
        throw FormatError("the text is not Base64: its length is not a multiple of 4");
    }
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
            bool pad = lastGroup && k >= 4 - padding;
            int v = pad ? 0 : value(symbols[i + k]);
            if (v < 0) {
                throw FormatError(
                    "the text is not Base64: it has a character outside the alphabet");
            }
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        std::size_t n = lastGroup ? 3 - padding : 3;
        for (std::size_t k = 0; k < n; ++k) {
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

}  // namespace qx
