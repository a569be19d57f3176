#pragma once
// QX.Utility: digests, the two DES string ciphers, path, file, colour and number helpers, and
// a few engine conveniences. Stateless apart from the general cipher's key; safe on any thread.
#include <any>
#include <charconv>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/scene_object.h"

namespace qx {

// Text that is not Base64.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A cipher text of the wrong length, bad padding, or a key that is not 8 bytes.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class DayOfWeek { Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

class Utility {
public:
    // Digests, as upper-case hex.
    static std::string MD5Str(std::string_view data);
    static std::string MD5Str1(std::string_view data);
    static std::string MD5File(const std::string& fileName);
    static std::string SHA1File(const std::string& fileName);
    // "" when the file does not exist. `arg` selects "sha1" or "md5", ignoring case; nothing
    // (a null selector) raises std::invalid_argument "arg 不能为 null", any other name
    // std::runtime_error "arg 只能使用 sha1 或 md5".
    static std::string HashFile(const std::string& fileName, const std::optional<std::string>& arg);
    // The digest of the stream's remaining content, read in pieces to its end.
    static std::vector<std::uint8_t> HashData(std::istream& stream,
                                              const std::optional<std::string>& arg);
    static std::string ByteArrayToHexString(std::span<const std::uint8_t> buf);

    // The general string cipher (UTF-16LE text, DES-CBC under the configured 4-letter key, Base64).
    // Empty text stays empty; a null text (nullopt) stays null. Decrypt raises FormatError for
    // text that is not Base64 and CryptoError for a wrong length or bad padding.
    static std::string Encrypt(std::string_view str);
    static std::optional<std::string> Encrypt(const std::optional<std::string>& str);
    static std::string Decrypt(std::string_view str);
    static std::optional<std::string> Decrypt(const std::optional<std::string>& str);
    // Strings and literals would otherwise match both forms above equally well.
    static std::string Encrypt(const std::string& str) { return Encrypt(std::string_view(str)); }
    static std::string Encrypt(const char* str) { return Encrypt(std::string_view(str)); }
    static std::string Decrypt(const std::string& str) { return Decrypt(std::string_view(str)); }
    static std::string Decrypt(const char* str) { return Decrypt(std::string_view(str)); }
    // The server-value decipher (Base64, DES-CBC under the first 8 characters of `key`, UTF-8).
    static std::string Decrypt(std::string_view decryptString, std::string_view key);
    // The servers' mirror form of the server-value decipher.
    static std::string EncryptServerValue(std::string_view value, std::string_view key);

    // The key of the general string cipher: set once at start from the configuration. Anything
    // but 4 ASCII letters raises std::invalid_argument, whose message never shows the key.
    static void SetEncryptKey(std::string key);
    static void ResetEncryptKey();  // back to the built-in default

    // Paths and files.
    static std::string GetRelativePath(const std::string& path, const std::string& name,
                                       const std::string& fileName);
    static std::string GetRelativePath(const std::string& path, const std::string& filterName);
    static std::string GetRelativePath(const std::string& path);
    static std::string GetNameExplictExt(const std::string& path);
    static std::string GetFileName(const std::string& name, const std::string& ext);
    static bool IsExistsDir(const std::string& dir);
    static bool CreateSpecDir(const std::string& dir);
    static bool IsExistsFile(const std::string& dir);
    static bool DeleteSpecFile(const std::string& dir);
    static std::int64_t GetFileSize(const std::string& path);
    static std::string ReSetStrContent(std::string str, char chr1, char chr2);

    // Colours, numbers and the engine.
    static Color HtmlToColor(const std::string& html);
    static Color RGBToColor(int r, int g, int b);
    static Color RGBAToColor(int r, int g, int b, int a);
    static int ConvertDayOfWeek(DayOfWeek dw);
    static float Round(float value, int digits);
    static int CalculateWidth(const tavelo::engine::SceneObject& trans);
    static int CalculateHeight(const tavelo::engine::SceneObject& trans);
    static void DrawCycle(tavelo::engine::Vector3 origin, float radius, int iSection);
    static void StartLocation();
    static void StopLocation();
    // A new list holding the arguments in order.
    template <typename... Args>
    static std::vector<std::any> CreateUserData(Args&&... args) {
        return {std::any(std::forward<Args>(args))...};
    }

    // The log family is silent: it takes any message and neither evaluates nor formats it.
    template <typename T>
    static void Log(const T&) {}
    template <typename T>
    static void DebugLog(const T&) {}
    template <typename T>
    static void LogWarning(const T&) {}
    template <typename T>
    static void DebugLogWarning(const T&) {}
    template <typename T>
    static void LogError(const T&) {}
    template <typename T>
    static void DebugLogError(const T&) {}

    // Writes the text forms of `objs`, joined by ", ", as one line of the on-screen debug
    // panel; dropped when there is no live panel. A null C string raises std::invalid_argument
    // before anything is printed.
    template <typename... Objs>
    static void Print(const Objs&... objs) {
        std::string line;
        bool first = true;
        ((line += (first ? "" : ", "), line += TextForm(objs), first = false), ...);
        PrintLine(line);
    }

    // The display metrics of the Android device, read once on the first access
    // (display_metrics_android.h).
    class DisplayMetricsAndroid;

private:
    static void PrintLine(const std::string& line);

    // The text form of a printed value: booleans as True and False, numbers in their shortest
    // exact decimal form, texts as they are, anything else through its stream output.
    template <typename T>
    static std::string TextForm(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            return value ? "True" : "False";
        } else if constexpr (std::is_same_v<T, char>) {
            return std::string(1, value);
        } else if constexpr (std::is_arithmetic_v<T>) {
            char buffer[64];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
            return std::string(buffer, end);
        } else if constexpr (std::is_convertible_v<const T&, const char*>) {
            const char* text = value;
            if (text == nullptr) {
                throw std::invalid_argument("Print: a printed value is null");
            }
            return text;
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(value));
        } else {
            std::ostringstream out;
            out << value;
            return out.str();
        }
    }
};

// UTF-8 and UTF-16LE, characters outside the Basic Multilingual Plane included.
std::string Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(std::string_view utf16le);
// The same as text of UTF-16 code units.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);  // throws FormatError

}  // namespace qx
