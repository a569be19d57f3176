// UTF-8 to UTF-16LE: any bytes convert (bad sequences as replacement characters) to whole code
// units, and the text that comes back converts to the same units again.
#include "common/utility.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void Utf8(std::string_view input) {
    const std::string units = qx::Utf8ToUtf16Le(input);
    Require(units.size() % 2 == 0, "UTF-16LE of UTF-8 has an odd number of bytes");
    Require(qx::Utf8ToUtf16Le(qx::Utf16LeToUtf8(units)) == units,
            "UTF-16LE -> UTF-8 -> UTF-16LE changed the text");
}

}  // namespace tavelo::fuzz
