/*
 * Signs and verifies data with Ed25519 through OpenSSL, taking and giving Base64 text but working
 * on raw bytes. Incoming keys and signatures pass through one decoder that trims, decodes and
 * checks the exact length. A malformed key throws std::invalid_argument, while a malformed or
 * wrong signature just makes verification return false. OpenSSL keys and contexts belong to local
 * smart pointers, which free them on every path.
 */
#include "common/content_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "common/utility.h"

namespace tavelo {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The result is a view into the caller's text and lives only as long as that text. For " ab\n",
// first is 1 and the last kept index is 2, so the length is 2.
std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The raw bytes of a Base64 text, or nothing when it is not Base64 of exactly `size` bytes.
std::optional<std::string> DecodeExact(std::string_view text, std::size_t size) {
    try {
        std::string bytes = qx::Base64Decode(Trimmed(text));
        // Valid Base64 of the wrong length, say 31 bytes for a key, ends in nullopt just as a
        // FormatError does.
        if (bytes.size() == size) {
            return bytes;
        }
    } catch (const qx::FormatError&) {
    }
    return std::nullopt;
}

const unsigned char* Bytes(std::string_view data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

std::string RawKey(const EVP_PKEY* key, bool isPrivate) {
    std::string raw(kKeySize, '\0');
    // OpenSSL reads the buffer's capacity from size and writes back the length it stored, which
    // the check below compares.
    std::size_t size = raw.size();
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    int ok = isPrivate ? EVP_PKEY_get_raw_private_key(key, out, &size)
                       : EVP_PKEY_get_raw_public_key(key, out, &size);
    if (ok != 1 || size != kKeySize) {
        throw std::runtime_error("cannot read an Ed25519 key");
    }
    return raw;
}

}  // namespace

ContentSignature::KeyPair ContentSignature::GenerateKeyPair() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        throw std::runtime_error("cannot generate an Ed25519 key");
    }
    // Both members are strings, so swapping these two would still compile and would publish the
    // private key.
    return {qx::Base64Encode(RawKey(key.get(), true)), qx::Base64Encode(RawKey(key.get(), false))};
}

std::string ContentSignature::Sign(std::string_view data, std::string_view privateKey) {
    std::optional<std::string> seed = DecodeExact(privateKey, kKeySize);
    if (!seed) {
        throw std::invalid_argument("the signing key is not a 32-byte Ed25519 key in Base64");
    }
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(*seed), seed->size()));
    MdCtx ctx(EVP_MD_CTX_new());
    std::string signature(kSignatureSize, '\0');
    std::size_t size = signature.size();
    // The null tests come first because the later calls use both objects. The digest is null since
    // Ed25519 does its own hashing, and it needs this one-shot call rather than piecewise updates.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       Bytes(data), data.size()) != 1 ||
        size != kSignatureSize) {
        throw std::runtime_error("cannot sign with the Ed25519 key");
    }
    return qx::Base64Encode(signature);
}

bool ContentSignature::Verify(std::string_view data, std::string_view signature,
                              std::string_view publicKey) {
    std::optional<std::string> raw = DecodeExact(publicKey, kKeySize);
    if (!raw) {
        throw std::invalid_argument("the public key is not a 32-byte Ed25519 key in Base64");
    }
    // A bad public key has already thrown by now, even when the signature is malformed too.
    std::optional<std::string> sig = DecodeExact(signature, kSignatureSize);
    if (!sig) {
        return false;
    }
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(*raw), raw->size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        // Not every 32-byte string is a point of the curve.
        return false;
    }
    // Only 1 means a match; a mismatch or an error gives another value and reads as false.
    return EVP_DigestVerify(ctx.get(), Bytes(*sig), sig->size(), Bytes(data), data.size()) == 1;
}

std::string ContentSignature::PublicKeyOf(std::string_view privateKey) {
    std::optional<std::string> seed = DecodeExact(privateKey, kKeySize);
    if (!seed) {
        throw std::invalid_argument("the signing key is not a 32-byte Ed25519 key in Base64");
    }
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(*seed), seed->size()));
    if (!key) {
        throw std::runtime_error("cannot read an Ed25519 key");
    }
    return qx::Base64Encode(RawKey(key.get(), false));
}

bool ContentSignature::IsPublicKey(std::string_view publicKey) {
    // Tests form only: 32 decoded bytes pass whether or not they are a usable key.
    return DecodeExact(publicKey, kKeySize).has_value();
}

}  // namespace tavelo
