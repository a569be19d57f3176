// The servers' values cipher under the built-in key: any text either deciphers or fails with
// FormatError or CryptoError; any value enciphered as the servers do deciphers back to itself,
// bytes that are not UTF-8 read as replacement characters.
#include "common/utility.h"
#include "fuzz_targets.h"
#include "tavelo/config.h"

namespace tavelo::fuzz {

void ServerDecipher(std::string_view input) {
    static const std::string key = engine::Config{}.keys.server_values;
    try {
        const std::string plain = qx::Utility::Decrypt(input, key);
        Require(qx::Utility::Decrypt(qx::Utility::EncryptServerValue(plain, key), key) == plain,
                "values cipher: decrypt(encrypt(decrypt(x))) != decrypt(x)");
    } catch (const qx::FormatError&) {
    } catch (const qx::CryptoError&) {
    }
    const std::string text = qx::Utf16LeToUtf8(qx::Utf8ToUtf16Le(input));
    Require(qx::Utility::Decrypt(qx::Utility::EncryptServerValue(input, key), key) == text,
            "values cipher: decrypt(encrypt(x)) != x");
}

}  // namespace tavelo::fuzz
