// Base64: decoding any text either fails with FormatError or gives bytes that encode and decode
// back to themselves; encoding any bytes decodes back to them.
#include "common/utility.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void Base64(std::string_view input) {
    Require(qx::Base64Decode(qx::Base64Encode(input)) == input, "Base64 decode(encode(x)) != x");
    try {
        const std::string bytes = qx::Base64Decode(input);
        Require(qx::Base64Decode(qx::Base64Encode(bytes)) == bytes,
                "Base64 decode(encode(decode(x))) != decode(x)");
    } catch (const qx::FormatError&) {
    }
}

}  // namespace tavelo::fuzz
