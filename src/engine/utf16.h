#pragma once
// UTF-8, the engine's text, to and from UTF-16, the text of Java and of the platform's ciphers.
// A malformed UTF-8 sequence reads as one U+FFFD for each maximal piece that could have begun a
// character, and a lone surrogate as one U+FFFD.
#include <string>
#include <string_view>

namespace tavelo::engine {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace tavelo::engine
