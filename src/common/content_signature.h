#pragma once
// Ed25519 signatures of content manifests. Keys and signatures travel as standard Base64 of their
// raw bytes: a 32-byte private key (the seed), a 32-byte public key and a 64-byte signature.
// White space around any of these texts is ignored, so they may come from files as written.
#include <string>
#include <string_view>

namespace tavelo {

class ContentSignature {
public:
    struct KeyPair {
        std::string privateKey;
        std::string publicKey;
    };

    static KeyPair GenerateKeyPair();
    // The Base64 signature of `data`. Throws std::invalid_argument when `privateKey` is not a
    // 32-byte key in Base64; the message never quotes the key.
    static std::string Sign(std::string_view data, std::string_view privateKey);
    // Whether `signature` signs `data` under `publicKey`. A signature that is not 64 bytes of
    // Base64 is simply not valid; a malformed public key is a configuration error and throws
    // std::invalid_argument.
    static bool Verify(std::string_view data, std::string_view signature,
                       std::string_view publicKey);
    // The public key of `privateKey`. Throws std::invalid_argument when `privateKey` is not a
    // 32-byte key in Base64; the message never quotes the key.
    static std::string PublicKeyOf(std::string_view privateKey);
    // Whether `publicKey` is a 32-byte key in Base64, for checking configuration up front.
    static bool IsPublicKey(std::string_view publicKey);
};

}  // namespace tavelo
