#pragma once
// QX.Values: app-wide values with their defaults from process start. Plain fields, read and
// written on the main thread by whoever owns them; nothing here is saved across runs.
#include <string>

namespace qx {

class Values {
public:
    static constexpr int height = 1334;  // reference screen size
    static constexpr int width = 750;
    static inline std::string serFileHeadInfo =
        "JWGame Version = ";                               // the manifest's header marker
    static inline std::string BundleVersion = "1.14.222";  // the content version
    static inline int BundleVersionCode = 77;              // the app's build code
    static inline std::string apkUrl;                      // app package download link
    static inline bool isLimit = true;                     // limited (review) mode
    static inline bool isOpenServiceSystem = true;
    static inline std::string strServiceSystem;  // the service host, filled from the configuration
    static inline bool isTestInLimit = true;
    static inline bool isOpenLanguage = true;
    static inline std::string review_sid;  // limited-mode server
    static inline std::string review_sip;
    static inline std::string review_sport;
    static inline std::string AssetURL_OS = "android/";  // platform folder of the content
    static inline std::string userId;                    // the account name (a phone number)
    static inline std::string userPassword;  // as typed; only ever sent as its lower-case MD5
    static inline std::string& password = userPassword;  // the same field under its short name
    static inline std::string uid;
    static inline std::string token;
    static inline std::string areaCode;  // telephone country code, without "+"

    static std::string PlatformName() { return "android_quiver"; }
    // The last dot-separated piece of BundleVersion as an integer, 0 when it is not one.
    static int BundleCode();

    // Back to the defaults (test fixtures), with the app's own version values.
    static void Reset(const std::string& bundleVersion = "1.14.222", int bundleVersionCode = 77);
};

}  // namespace qx
