#include "common/values.h"

#include <gtest/gtest.h>

#include "common/service_ports.h"

namespace qx {
namespace {

class ValuesTest : public ::testing::Test {
protected:
    void TearDown() override { Values::Reset(); }
};

TEST_F(ValuesTest, BundleCodeIsTheLastPieceOfTheVersionWhenItIsANumber) {
    struct Case {
        std::string version;
        int code;
    };
    for (const Case& c :
         {Case{"1.14.222", 222}, Case{"35", 35}, Case{"1.14.", 0}, Case{"1.14.2a2", 0}, Case{"", 0},
          Case{"1. +7 ", 7}, Case{"1.-3", -3}, Case{"1.+-3", 0}, Case{"1.99999999999", 0}}) {
        Values::BundleVersion = c.version;
        EXPECT_EQ(Values::BundleCode(), c.code) << '"' << c.version << '"';
    }
}

TEST_F(ValuesTest, ResetRestoresTheDefaultsWithTheAppsVersion) {
    Values::isLimit = false;
    Values::userPassword = "secret";
    Values::AssetURL_OS = "ios/";
    Values::Reset("2.0.5", 90);
    EXPECT_EQ(Values::BundleVersion, "2.0.5");
    EXPECT_EQ(Values::BundleVersionCode, 90);
    EXPECT_TRUE(Values::isLimit);
    EXPECT_EQ(Values::password, "");
    EXPECT_EQ(Values::AssetURL_OS, "android/");
    EXPECT_EQ(Values::PlatformName(), "android_quiver");
}

TEST(ServicePorts, TheGameRowBreaksThePatternOfTheOthers) {
    EXPECT_EQ(static_cast<int>(tavelo::enServerPort::BOSS), 97);
    EXPECT_EQ(static_cast<int>(tavelo::enTestServerPort::BOSS_TEST), 8097);
    EXPECT_EQ(static_cast<int>(tavelo::enServerPort::GAME), 6666);
    EXPECT_EQ(static_cast<int>(tavelo::enTestServerPort::GAME_TEST), 7008);
    EXPECT_EQ(static_cast<int>(tavelo::enDebugServerPort::GAME_DEBUG), 7777);
    EXPECT_EQ(static_cast<int>(tavelo::enPreServerPort::GAME_PRE), 8888);
    EXPECT_EQ(static_cast<int>(tavelo::enPreServerPort::NUVA_PRE), 7090);
    EXPECT_EQ(static_cast<int>(tavelo::enDebugServerPort::HH_SHARE_DEBUG), 6094);
}

}  // namespace
}  // namespace qx
