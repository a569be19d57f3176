#include "sdk/sdk_const_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/values.h"

namespace tavelo {
namespace {

TEST(SDKConstValue, ANumericStatusMatchesOnlyAsItsDecimalText) {
    auto reply = nlohmann::json::parse(R"({"rs": 20001})");
    EXPECT_FALSE(reply[SDKConstValue::z_rs].is_string());
    EXPECT_EQ(reply[SDKConstValue::z_rs].dump(), SDKConstValue::z_succ);
}

TEST(SDKConstValue, PlatformNameIsTheAppsChannelAndDomainStartsEmpty) {
    EXPECT_EQ(SDKConstValue::platformName(), qx::Values::PlatformName());
    EXPECT_EQ(SDKConstValue::platformName(), "android_quiver");
    EXPECT_TRUE(SDKConstValue::domain.empty());
}

}  // namespace
}  // namespace tavelo
