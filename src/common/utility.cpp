#include "common/utility.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/ostrel_debug.h"
#include "engine/config.h"
#include "engine/location_service.h"
#include "engine/ui.h"
#include "engine/utf16.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// ---- DES-CBC with PKCS#7 ----

// Single DES lives in OpenSSL's legacy provider. It is loaded into a library context of our
// own, so the rest of the process keeps OpenSSL's default set of algorithms.
class DesLibrary {
public:
    DesLibrary() {
        context_ = OSSL_LIB_CTX_new();
        if (context_ == nullptr) {
            return;
        }
        legacy_ = OSSL_PROVIDER_load(context_, "legacy");
        default_ = OSSL_PROVIDER_load(context_, "default");
        if (legacy_ != nullptr && default_ != nullptr) {
            cipher_ = EVP_CIPHER_fetch(context_, "DES-CBC", nullptr);
        }
    }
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

const EVP_CIPHER* DesCbc() {
    static DesLibrary library;
    return library.cipher();
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key and initialisation vector are the same 8 bytes in both of the system's ciphers.
std::string DesCrypt(std::string_view input, std::string_view key, bool encrypt) {
    if (key.size() != 8) {
        throw CryptoError("a DES key must be 8 bytes");
    }
    if (!encrypt && (input.empty() || input.size() % 8 != 0)) {
        throw CryptoError("the cipher text is not a whole number of 8-byte blocks");
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), DesCbc(), keyBytes, keyBytes, encrypt ? 1 : 0,
                                   nullptr) != 1) {
        throw CryptoError("the DES cipher could not be set up");
    }
    std::string output(input.size() + 8, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1) {
        throw CryptoError(encrypt ? "DES encryption failed" : "the cipher text has bad padding");
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

// ---- The general cipher's key ----

struct EncryptKey {
    std::mutex mutex;
    std::string text = tavelo::engine::Config{}.keys.string_cipher;
};

EncryptKey& Key() {
    static EncryptKey key;
    return key;
}

std::string EncryptKeyBytes() {
    std::lock_guard lock(Key().mutex);
    return Utf8ToUtf16Le(Key().text);
}

// The server-value key: the UTF-8 bytes of the first 8 characters, which must be 8 bytes.
std::string ServerKeyBytes(std::string_view key) {
    std::string units = Utf8ToUtf16Le(key);
    if (units.size() < 16) {
        throw CryptoError("the server-values key must have at least 8 characters");
    }
    std::string bytes = Utf16LeToUtf8(std::string_view(units).substr(0, 16));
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
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1) {
        throw std::runtime_error("the digest could not be computed");
    }
    out.resize(length);
    return out;
}

// ---- Colours ----

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA"; nothing for any other text.
std::optional<Color> ParseHtmlColor(std::string_view html) {
    if (html.empty() || html[0] != '#') {
        return std::nullopt;
    }
    std::string_view digits = html.substr(1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
        return std::nullopt;
    }
    bool shortForm = digits.size() <= 4;
    std::size_t width = shortForm ? 1 : 2;
    std::array<float, 4> channels = {1, 1, 1, 1};
    for (std::size_t i = 0; i * width < digits.size(); ++i) {
        int value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            int d = HexDigit(digits[i * width + k]);
            if (d < 0) {
                return std::nullopt;
            }
            value = value * 16 + d;
        }
        channels[i] = static_cast<float>(shortForm ? value * 17 : value) / 255.0f;
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace

// ---- Encodings ----

std::string Utf8ToUtf16Le(std::string_view utf8) {
    const std::u16string units = tavelo::engine::Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t unit : units) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string Utf16LeToUtf8(std::string_view utf16le) {
    std::u16string units(utf16le.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16le[2 * i]) |
                                         static_cast<unsigned char>(utf16le[2 * i + 1]) << 8);
    }
    std::string out = tavelo::engine::Utf16ToUtf8(units);
    if (utf16le.size() % 2 != 0) {
        out += "\xEF\xBF\xBD";  // a trailing half code unit reads as U+FFFD
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) { return tavelo::engine::Utf8ToUtf16(utf8); }

std::string Utf16ToUtf8(std::u16string_view utf16) { return tavelo::engine::Utf16ToUtf8(utf16); }

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        if (n > 1)
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (n > 2)
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += n > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return out;
}

// Standard Base64 with "=" padding; white space between the characters is skipped.
std::string Base64Decode(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            symbols += c;
        }
    }
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (symbols.size() % 4 != 0) {
        throw FormatError("the text is not Base64: its length is not a multiple of 4");
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < symbols.size() &&
           symbols[symbols.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(symbols.size() / 4 * 3);
    for (std::size_t i = 0; i < symbols.size(); i += 4) {
        bool lastGroup = i + 4 == symbols.size();
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            bool pad = lastGroup && k >= 4 - padding;
            int v = pad ? 0 : value(symbols[i + k]);
            if (v < 0) {
                throw FormatError(
                    "the text is not Base64: it has a character outside the alphabet");
            }
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        std::size_t n = lastGroup ? 3 - padding : 3;
        for (std::size_t k = 0; k < n; ++k) {
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

// ---- Digests ----

std::string Utility::MD5Str(std::string_view data) {
    return ByteArrayToHexString(Digest(EVP_md5(), data));
}

std::string Utility::MD5Str1(std::string_view data) {
    return ByteArrayToHexString(Digest(EVP_md5(), data));
}

std::string Utility::MD5File(const std::string& fileName) { return HashFile(fileName, "md5"); }

std::string Utility::SHA1File(const std::string& fileName) { return HashFile(fileName, "sha1"); }

std::string Utility::HashFile(const std::string& fileName, const std::optional<std::string>& arg) {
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
    const EVP_MD* md = SelectDigest(arg);
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw std::runtime_error("the digest could not be set up");
    }
    std::vector<char> piece(64 * 1024);
    while (stream) {
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (stream.gcount() > 0) {
            EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(stream.gcount()));
        }
    }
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
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// ---- String ciphers ----

std::string Utility::Encrypt(std::string_view str) {
    if (str.empty()) {
        return std::string();
    }
    return Base64Encode(DesCrypt(Utf8ToUtf16Le(str), EncryptKeyBytes(), true));
}

std::optional<std::string> Utility::Encrypt(const std::optional<std::string>& str) {
    if (!str) {
        return std::nullopt;
    }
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

std::string Utility::Decrypt(std::string_view decryptString, std::string_view key) {
    std::string keyBytes = ServerKeyBytes(key);
    std::string plain = DesCrypt(Base64Decode(decryptString), keyBytes, false);
    // Bytes that are not UTF-8 read as replacement characters, as the platform's decoder does.
    return Utf16LeToUtf8(Utf8ToUtf16Le(plain));
}

std::string Utility::EncryptServerValue(std::string_view value, std::string_view key) {
    return Base64Encode(DesCrypt(value, ServerKeyBytes(key), true));
}

void Utility::SetEncryptKey(std::string key) {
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

// ---- Paths and files ----

namespace {

std::string::size_type Require(std::string::size_type index, const char* what) {
    if (index == std::string::npos) {
        throw std::invalid_argument(what);
    }
    return index;
}

std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

std::string Utility::GetRelativePath(const std::string& path, const std::string& name,
                                     const std::string& fileName) {
    std::string rest = path.substr(
        Require(path.find(name), "GetRelativePath: the name does not occur in the path"));
    std::size_t cut = fileName.size() + 1;
    if (cut > rest.size()) {
        throw std::invalid_argument("GetRelativePath: the path is shorter than the file name");
    }
    rest.resize(rest.size() - cut);
    return Slashed(std::move(rest));
}

std::string Utility::GetRelativePath(const std::string& path, const std::string& filterName) {
    std::size_t start = Require(path.find(filterName),
                                "GetRelativePath: the filter name does not occur in the path") +
                        filterName.size() + 1;
    if (start > path.size()) {
        throw std::invalid_argument("GetRelativePath: nothing follows the filter name");
    }
    return Slashed(path.substr(start));
}

std::string Utility::GetRelativePath(const std::string& path) {
    std::size_t last = path.rfind('/');
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

std::string Utility::GetNameExplictExt(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string piece = slash == std::string::npos ? path : path.substr(slash + 1);
    return piece.substr(
        0, Require(piece.find('.'), "GetNameExplictExt: the file name has no extension"));
}

std::string Utility::GetFileName(const std::string& name, const std::string& ext) {
    return name.substr(
        0, Require(name.find(ext), "GetFileName: the extension does not occur in the name"));
}

bool Utility::IsExistsDir(const std::string& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec);
}

bool Utility::CreateSpecDir(const std::string& dir) {
    if (IsExistsDir(dir)) {
        return false;
    }
    fs::create_directories(dir);
    return true;
}

// Any entry that is not a directory counts as a file.
bool Utility::IsExistsFile(const std::string& dir) {
    std::error_code ec;
    auto status = fs::status(dir, ec);
    return fs::exists(status) && !fs::is_directory(status);
}

bool Utility::DeleteSpecFile(const std::string& dir) {
    if (!IsExistsFile(dir)) {
        return false;
    }
    fs::remove(dir);
    return true;
}

std::int64_t Utility::GetFileSize(const std::string& path) {
    return static_cast<std::int64_t>(fs::file_size(path));
}

std::string Utility::ReSetStrContent(std::string str, char chr1, char chr2) {
    std::replace(str.begin(), str.end(), chr1, chr2);
    return str;
}

// ---- Colours, numbers and the engine ----

// Text that is not a colour code gives opaque white, the colour the parse starts from.
Color Utility::HtmlToColor(const std::string& html) {
    std::string code = html.starts_with('#') ? html : "#" + html;
    return ParseHtmlColor(code).value_or(Color{});
}

Color Utility::RGBToColor(int r, int g, int b) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, 1.0f};
}

Color Utility::RGBAToColor(int r, int g, int b, int a) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f};
}

int Utility::ConvertDayOfWeek(DayOfWeek dw) {
    int day = static_cast<int>(dw);
    return day >= 1 && day <= 6 ? day : 0;
}

float Utility::Round(float value, int digits) {
    float f = static_cast<float>(std::pow(10.0, digits));
    double p = static_cast<double>(f * value);
    auto whole = static_cast<std::int64_t>(std::round(p));  // halves away from zero
    return static_cast<float>(whole) / f;
}

int Utility::CalculateWidth(const tavelo::engine::SceneObject& trans) {
    return static_cast<int>(tavelo::engine::RelativeWidgetBounds(trans).width);
}

int Utility::CalculateHeight(const tavelo::engine::SceneObject& trans) {
    return static_cast<int>(tavelo::engine::RelativeWidgetBounds(trans).height);
}

void Utility::DrawCycle(tavelo::engine::Vector3 origin, float radius, int iSection) {
    if (iSection < 3) {
        return;
    }
    const float step = 6.2831855f / static_cast<float>(iSection);
    std::vector<tavelo::engine::Vector3> points;
    points.reserve(static_cast<std::size_t>(iSection));
    for (int i = 0; i < iSection; ++i) {
        float angle = step * static_cast<float>(i);
        points.push_back(
            {origin.x + std::cos(angle) * radius, origin.y, origin.z + std::sin(angle) * radius});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        tavelo::engine::DrawDebugLine(points[i], points[(i + 1) % points.size()]);
    }
}

void Utility::StartLocation() { tavelo::engine::LocationService::Start(10.0f, 10.0f); }

void Utility::StopLocation() { tavelo::engine::LocationService::Stop(); }

void Utility::PrintLine(const std::string& line) {
    if (tavelo::OstrelDebug* panel = tavelo::OstrelDebug::Instance()) {
        panel->Print(line);
    }
}

}  // namespace qx
