// The domain files' string cipher: any text either deciphers or fails with FormatError (not
// Base64) or CryptoError (length or padding); any text, read as UTF-8, enciphers and deciphers
// back to itself.
#include "common/utility.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void StringDecipher(std::string_view input) {
    try {
        const std::string plain = qx::Utility::Decrypt(input);
        Require(qx::Utility::Decrypt(qx::Utility::Encrypt(plain)) == plain,
                "string cipher: decrypt(encrypt(decrypt(x))) != decrypt(x)");
    } catch (const qx::FormatError&) {
    } catch (const qx::CryptoError&) {
    }
    // Bytes that are not UTF-8 read as replacement characters, so compare with that reading.
    const std::string text = qx::Utf16LeToUtf8(qx::Utf8ToUtf16Le(input));
    Require(qx::Utility::Decrypt(qx::Utility::Encrypt(input)) == text,
            "string cipher: decrypt(encrypt(x)) != x");
}

}  // namespace tavelo::fuzz
