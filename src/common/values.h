#pragma once
// QX.Values: app-wide values with their defaults from process start, and the service port tables.
#include <string>

namespace qx {

class Values {
public:
    static inline std::string BundleVersion = "1.14.222";  // the content version
    static inline int BundleVersionCode = 77;               // the app's build code
    static inline std::string AssetURL_OS = "android/";     // platform folder of the content
    static inline std::string apkUrl;                       // app package download link
    static inline std::string serFileHeadInfo = "JWGame Version = ";
    static inline bool isLimit = false;
    static inline std::string userId;
    static inline std::string strServiceSystem;
    static inline std::string password;
    static inline std::string uid;
    static inline std::string token;
    static inline std::string areaCode;

    static std::string PlatformName() { return "android_quiver"; }
    // The last dot-separated piece of BundleVersion as an integer, 0 when it is not one.
    static int BundleCode();

    // Back to the defaults (test fixtures), with the app's own version values.
    static void Reset(const std::string& bundleVersion = "1.14.222", int bundleVersionCode = 77);
};

}  // namespace qx
