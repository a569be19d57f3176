/*
 * Compares the public static strings of SDKConstValue with literals spelled out here, so that a
 * changed key or code shows as a failing test. The fields are writable and shared by the whole
 * process, so the test that overwrites them also calls Reset and checks the result before it ends.
 */
#include "sdk/sdk_const_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "common/values.h"

namespace tavelo {
namespace {

TEST(SDKConstValue, ANumericStatusMatchesOnlyAsItsDecimalText) {
    auto reply = nlohmann::json::parse(R"({"rs": 20001})");
    // A JSON number dumps as bare digits, 20001, and so equals the constant's text; a JSON string
    // would dump with its quotes and differ.
    EXPECT_FALSE(reply[SDKConstValue::z_rs].is_string());
    EXPECT_EQ(reply[SDKConstValue::z_rs].dump(), SDKConstValue::z_succ);
}

TEST(SDKConstValue, PlatformNameIsTheAppsChannelAndDomainStartsEmpty) {
    EXPECT_EQ(SDKConstValue::platformName(), qx::Values::PlatformName());
    EXPECT_EQ(SDKConstValue::platformName(), "android_quiver");
    EXPECT_TRUE(SDKConstValue::domain.empty());
}

// Every status code as the account server sends it, and the key it comes under; Reset brings
// each of them back after a test has changed it.
TEST(SDKConstValue, HoldsTheStatusCodesAndResetRestoresEveryField) {
    // Pointers to the fields rather than copies, so that the loops below can both read and
    // overwrite them.
    const std::pair<std::string*, const char*> fields[] = {
        {&SDKConstValue::z_rs, "rs"},
        {&SDKConstValue::z_succ, "20001"},
        {&SDKConstValue::z_conferred_login, "-99999"},
        {&SDKConstValue::z_register_over_count, "-99998"},
        {&SDKConstValue::z_mobile_use_error, "-40001"},
        {&SDKConstValue::z_message_close, "-40002"},
        {&SDKConstValue::z_register_faild, "-40006"},
        {&SDKConstValue::z_login_info_faild, "-40007"},
        {&SDKConstValue::z_login_with_no_persion, "-40008"},
        {&SDKConstValue::z_login_with_error_pwd, "-40009"},
        {&SDKConstValue::z_bind_by_other, "-40010"},
        {&SDKConstValue::z_bind_faild, "-40011"},
        {&SDKConstValue::z_visitor_create_faild, "-40012"},
        {&SDKConstValue::z_visitor_login_faild, "-40013"},
        {&SDKConstValue::z_visitor_bind_by_other, "-40014"},
        {&SDKConstValue::z_vaild_open_ui, "-40031"},
        {&SDKConstValue::z_vaild_come_again, "-40032"},
        {&SDKConstValue::z_vaild_succ, "-40033"},
        {&SDKConstValue::z_vaild_faild, "-40034"},
        {&SDKConstValue::z_vaild_faild_over, "-40035"},
        {&SDKConstValue::z_weihu, "-10086"},
        {&SDKConstValue::z_error_over, "-40099"},
        {&SDKConstValue::domain, ""},
    };
    // All fields are overwritten before Reset runs, so one that Reset left out would still read
    // "changed" in the second loop.
    for (const auto& [field, value] : fields) {
        EXPECT_EQ(*field, value);
        *field = "changed";
    }
    SDKConstValue::Reset();
    for (const auto& [field, value] : fields) {
        EXPECT_EQ(*field, value);
    }
}

}  // namespace
}  // namespace tavelo
