// QX.Utility: the digests and the two DES string ciphers.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/utility.h"
#include "tavelo/config.h"

namespace qx {
namespace {

// ---- DES-CBC with PKCS#7 ----

// Single DES lives in OpenSSL's legacy provider. It is loaded into a library context of our
// own, so the rest of the process keeps OpenSSL's default set of algorithms.
class DesLibrary {
public:
    // The constructor never throws for a failed step: it leaves cipher_ null, and cipher() reports
    // that as a CryptoError when the cipher is asked for.
    DesLibrary() {
        context_ = OSSL_LIB_CTX_new();
        if (context_ == nullptr) {
            return;
        }
        legacy_ = OSSL_PROVIDER_load(context_, "legacy");
        // Once one provider is loaded explicitly, OpenSSL stops adding the default one to the
        // context by itself, so it is loaded by name too.
        default_ = OSSL_PROVIDER_load(context_, "default");
        if (legacy_ != nullptr && default_ != nullptr) {
            cipher_ = EVP_CIPHER_fetch(context_, "DES-CBC", nullptr);
        }
    }
    // Runs in the reverse order of construction: the cipher came from a provider and the providers
    // live in the context, so the context goes last.
    ~DesLibrary() {
        EVP_CIPHER_free(cipher_);
        if (default_ != nullptr) {
            OSSL_PROVIDER_unload(default_);
        }
        if (legacy_ != nullptr) {
            OSSL_PROVIDER_unload(legacy_);
        }
        OSSL_LIB_CTX_free(context_);
    }
    // A copy would free the same handles a second time.
    DesLibrary(const DesLibrary&) = delete;
    DesLibrary& operator=(const DesLibrary&) = delete;

    const EVP_CIPHER* cipher() const {
        if (cipher_ == nullptr) {
            throw CryptoError(
                "DES-CBC is not available: OpenSSL's legacy provider could not be loaded");
        }
        return cipher_;
    }

private:
    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
};

// The library is built once, on the first call, and stays until the process ends. A failed load is
// not tried again; later calls throw from cipher() as the first did.
const EVP_CIPHER* DesCbc() {
    static DesLibrary library;
    return library.cipher();
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key and initialisation vector are the same 8 bytes in both of the system's ciphers.
std::string DesCrypt(std::string_view input, std::string_view key, bool encrypt) {
    // OpenSSL gets the key and the vector as bare pointers and reads 8 bytes from each, so the
    // length has to be checked here.
    if (key.size() != 8) {
        throw CryptoError("a DES key must be 8 bytes");
    }
    // PKCS#7 adds at least one byte, so even an empty text encrypts to one block and valid cipher
    // text is never empty. Encryption takes input of any length.
    if (!encrypt && (input.empty() || input.size() % 8 != 0)) {
        throw CryptoError("the cipher text is not a whole number of 8-byte blocks");
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), DesCbc(), keyBytes, keyBytes, encrypt ? 1 : 0,
                                   nullptr) != 1) {
        throw CryptoError("the DES cipher could not be set up");
    }
    // Padding can add a whole block: 16 bytes of plain text become 24, while 5 become 8. The
    // buffer has room for the larger case.
    std::string output(input.size() + 8, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int last = 0;
    // The final step writes after the bytes already produced. When decrypting it also checks and
    // strips the padding, which is where a wrong key usually shows.
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1) {
        throw CryptoError(encrypt ? "DES encryption failed" : "the cipher text has bad padding");
    }
    // Cuts the buffer to what was really written; for 5 bytes encrypted that is 0 from the update
    // and 8 from the final step.
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

// ---- The general cipher's key ----

struct EncryptKey {
    // Guards text, which can be replaced while another thread encrypts or decrypts.
    std::mutex mutex;
    std::string text = tavelo::engine::Config{}.keys.string_cipher;
};

// A local static is built on first use, so the key is ready even for a caller that runs during
// static initialisation.
EncryptKey& Key() {
    static EncryptKey key;
    return key;
}

// Each ASCII letter becomes two bytes, so a 4-letter key fills the 8 bytes DES needs. The result
// is a copy, and the lock is released before the cipher runs.
std::string EncryptKeyBytes() {
    std::lock_guard lock(Key().mutex);
    return Utf8ToUtf16Le(Key().text);
}

// The server-value key: the UTF-8 bytes of the first 8 characters, which must be 8 bytes.
std::string ServerKeyBytes(std::string_view key) {
    // Length is measured in UTF-16 units, two bytes each, so 16 bytes stand for 8 characters.
    // Whatever follows them is ignored.
    std::string units = Utf8ToUtf16Le(key);
    if (units.size() < 16) {
        throw CryptoError("the server-values key must have at least 8 characters");
    }
    std::string bytes = Utf16LeToUtf8(std::string_view(units).substr(0, 16));
    // Only ASCII takes one byte per character in UTF-8: seven letters and an "é" would come back
    // as 9 bytes and are refused.
    if (bytes.size() != 8) {
        throw CryptoError("the first 8 characters of the server-values key must be ASCII");
    }
    return bytes;
}

// ---- Digests ----

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const EVP_MD* SelectDigest(const std::optional<std::string>& arg) {
    if (!arg) {
        throw std::invalid_argument("arg 不能为 null");
    }
    // Only arg is folded to lower case, so the names compared with it must be written in lower
    // case. The lengths must match too: "SHA1" is accepted, "sha-1" is not.
    auto is = [&](std::string_view name) {
        return std::equal(arg->begin(), arg->end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    if (is("sha1")) {
        return EVP_sha1();
    }
    if (is("md5")) {
        return EVP_md5();
    }
    throw std::runtime_error("arg 只能使用 sha1 或 md5");
}

std::vector<std::uint8_t> Digest(const EVP_MD* md, std::string_view bytes) {
    // Starts at the size of the largest digest OpenSSL can produce, then shrinks to the real
    // length, 16 bytes for MD5.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) {
        throw std::runtime_error("the digest could not be computed");
    }
    out.resize(length);
    return out;
}

}  // namespace

std::string Utility::MD5Str(std::string_view data) {
    return ByteArrayToHexString(Digest(EVP_md5(), data));
}

std::string Utility::MD5Str1(std::string_view data) {
    return ByteArrayToHexString(Digest(EVP_md5(), data));
}

std::string Utility::MD5File(const std::string& fileName) { return HashFile(fileName, "md5"); }

std::string Utility::SHA1File(const std::string& fileName) { return HashFile(fileName, "sha1"); }

std::string Utility::HashFile(const std::string& fileName, const std::optional<std::string>& arg) {
    // A missing file or a directory gives an empty string, and arg is not checked in that case. A
    // file that exists but cannot be opened throws.
    if (!IsExistsFile(fileName)) {
        return "";
    }
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + fileName + " for reading");
    }
    return ByteArrayToHexString(HashData(file, arg));
}

std::vector<std::uint8_t> Utility::HashData(std::istream& stream,
                                            const std::optional<std::string>& arg) {
    // The name is resolved first, so a bad one throws before the stream is touched.
    const EVP_MD* md = SelectDigest(arg);
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw std::runtime_error("the digest could not be set up");
    }
    std::vector<char> piece(64 * 1024);
    // The last read usually falls short and sets the fail bit, yet gcount still tells how many
    // bytes arrived. A 70000-byte file is hashed as 65536 and then 4464 bytes.
    while (stream) {
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (stream.gcount() > 0) {
            EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(stream.gcount()));
        }
    }
    // Reaching the end also sets the fail bit, so only the bad bit can tell a read error from a
    // normal finish.
    if (stream.bad()) {
        throw std::runtime_error("the stream could not be read to its end");
    }
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &length);
    out.resize(length);
    return out;
}

std::string Utility::ByteArrayToHexString(std::span<const std::uint8_t> buf) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(buf.size() * 2);
    for (std::uint8_t b : buf) {
        // High half first, in upper case: 0x3F gives "3F".
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// ---- String ciphers ----

std::string Utility::Encrypt(std::string_view str) {
    // Empty text stays empty instead of becoming a block of padding; Decrypt has the matching
    // shortcut.
    if (str.empty()) {
        return std::string();
    }
    // The text is encrypted as UTF-16LE: "A" is 2 bytes, one 8-byte block after padding and 12
    // characters of Base64.
    return Base64Encode(DesCrypt(Utf8ToUtf16Le(str), EncryptKeyBytes(), true));
}

std::optional<std::string> Utility::Encrypt(const std::optional<std::string>& str) {
    if (!str) {
        return std::nullopt;
    }
    // The explicit view selects the plain-text overload; a bare std::string would convert to
    // either parameter type.
    return Encrypt(std::string_view(*str));
}

std::string Utility::Decrypt(std::string_view str) {
    if (str.empty()) {
        return std::string();
    }
    std::string cipherText = Base64Decode(str);
    return Utf16LeToUtf8(DesCrypt(cipherText, EncryptKeyBytes(), false));
}

std::optional<std::string> Utility::Decrypt(const std::optional<std::string>& str) {
    if (!str) {
        return std::nullopt;
    }
    return Decrypt(std::string_view(*str));
}

// Unlike the one-argument form, this takes the caller's key and treats the plain text as UTF-8. An
// empty input is not passed through: it fails the block check in DesCrypt.
std::string Utility::Decrypt(std::string_view decryptString, std::string_view key) {
    std::string keyBytes = ServerKeyBytes(key);
    std::string plain = DesCrypt(Base64Decode(decryptString), keyBytes, false);
    // Bytes that are not UTF-8 read as replacement characters, as the platform's decoder does.
    return Utf16LeToUtf8(Utf8ToUtf16Le(plain));
}

// The counterpart of the two-argument Decrypt. An empty value still yields one encrypted block, so
// it survives the round trip.
std::string Utility::EncryptServerValue(std::string_view value, std::string_view key) {
    return Base64Encode(DesCrypt(value, ServerKeyBytes(key), true));
}

void Utility::SetEncryptKey(std::string key) {
    // Eight bytes of UTF-16LE are 4 units, exactly a DES key. The check comes before the lock and
    // the assignment, so a refused key leaves the current one in force.
    if (Utf8ToUtf16Le(key).size() != 8 || !std::all_of(key.begin(), key.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c));
        })) {
        throw std::invalid_argument("the string cipher's key must be 4 ASCII letters");
    }
    std::lock_guard lock(Key().mutex);
    Key().text = std::move(key);
}

void Utility::ResetEncryptKey() {
    std::lock_guard lock(Key().mutex);
    Key().text = tavelo::engine::Config{}.keys.string_cipher;
}

}  // namespace qx
