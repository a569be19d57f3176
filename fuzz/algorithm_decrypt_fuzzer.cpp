// Text to Algorithm::Decrypt under the built-in constants: it deciphers or fails with
// FormatError (not Base64) or std::invalid_argument (empty); the input enciphered and deciphered
// again is itself, bytes that are not UTF-8 read as replacement characters.
#include <stdexcept>

#include "common/utility.h"
#include "engine/player.h"
#include "fuzz_targets.h"
#include "sdk/algorithm.h"
#include "tavelo/config.h"

namespace tavelo::fuzz {

void AlgorithmDecrypt(std::string_view input) {
    using duvosdk::Plexa::Algorithm;
    static const engine::Config config;
    engine::Player player({.config = &config});
    try {
        const std::string plain = Algorithm::Decrypt(input);
        Require(plain.empty() || Algorithm::Decrypt(*Algorithm::Encrypt(plain)) == plain,
                "text cipher: decrypt(encrypt(decrypt(x))) != decrypt(x)");
    } catch (const qx::FormatError&) {
    } catch (const std::invalid_argument&) {
    }
    const auto cipher = Algorithm::Encrypt(input);
    Require(cipher.has_value() != input.empty(),
            "text cipher: encrypt gave no text, or one for empty");
    if (cipher) {
        Require(Algorithm::Decrypt(*cipher) == qx::Utf16LeToUtf8(qx::Utf8ToUtf16Le(input)),
                "text cipher: decrypt(encrypt(x)) != x");
    }
}

}  // namespace tavelo::fuzz
