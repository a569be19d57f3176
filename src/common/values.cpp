#include "common/values.h"

#include <cctype>
#include <charconv>

namespace qx {

int Values::BundleCode() {
    const std::string& version = BundleVersion;
    std::string_view last(version);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) {
        last.remove_prefix(dot + 1);
    }
    // Surrounding white space and a sign are part of an integer's text form.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!last.empty() && space(last.front()))
        last.remove_prefix(1);
    while (!last.empty() && space(last.back()))
        last.remove_suffix(1);
    if (last.starts_with('+')) {
        last.remove_prefix(1);
        if (last.starts_with('-'))
            return 0;
    }
    int number = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), number);
    if (last.empty() || ec != std::errc() || end != last.data() + last.size()) {
        return 0;
    }
    return number;
}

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
