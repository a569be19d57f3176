// UTF-16LE to UTF-8: any bytes convert (lone surrogates and an odd last byte as replacement
// characters), and the text that comes back converts to the same UTF-8 again.
#include "common/utility.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void Utf16(std::string_view input) {
    const std::string text = qx::Utf16LeToUtf8(input);
    Require(qx::Utf16LeToUtf8(qx::Utf8ToUtf16Le(text)) == text,
            "UTF-8 -> UTF-16LE -> UTF-8 changed the text");
}

}  // namespace tavelo::fuzz
