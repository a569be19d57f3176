/*
 * Derives a number from the end of the content version and puts the shared static fields back to
 * their starting values.
 */
#include "common/values.h"

#include "common/text.h"

namespace qx {

int Values::BundleCode() {
    const std::string& version = BundleVersion;
    std::string_view last(version);
    // "1.14.222" leaves "222"; a version without a dot is parsed whole.
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) {
        last.remove_prefix(dot + 1);
    }
    return tavelo::ParseDecimal<int>(last).value_or(0);
}

// password needs no line of its own because it refers to userPassword. The literals repeat the
// initial values in the class and must change with them.
void Values::Reset(const std::string& bundleVersion, int bundleVersionCode) {
    serFileHeadInfo = "JWGame Version = ";
    BundleVersion = bundleVersion;
    BundleVersionCode = bundleVersionCode;
    apkUrl.clear();
    isLimit = true;
    isOpenServiceSystem = true;
    strServiceSystem.clear();
    isTestInLimit = true;
    isOpenLanguage = true;
    review_sid.clear();
    review_sip.clear();
    review_sport.clear();
    AssetURL_OS = "android/";
    userId.clear();
    userPassword.clear();
    uid.clear();
    token.clear();
    areaCode.clear();
}

}  // namespace qx
