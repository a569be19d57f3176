/*
 * Checks the static settings in Values, namely how the bundle code is read from the version text
 * and what a reset restores, and the numeric values of the four service port enums. Values is
 * process-wide, so its fixture resets it after each test. The port test reads only constants and
 * needs no fixture.
 */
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
    // The piece after the last dot is read, or the whole text if there is no dot. Blanks around
    // the number and a single sign are accepted, so "1. +7 " gives 7. An empty piece, a stray
    // letter, two signs or a number too large for an int gives 0 and no error.
    for (const Case& c :
         {Case{"1.14.222", 222}, Case{"35", 35}, Case{"1.14.", 0}, Case{"1.14.2a2", 0}, Case{"", 0},
          Case{"1. +7 ", 7}, Case{"1.-3", -3}, Case{"1.+-3", 0}, Case{"1.99999999999", 0}}) {
        Values::BundleVersion = c.version;
        EXPECT_EQ(Values::BundleCode(), c.code) << '"' << c.version << '"';
    }
}

TEST_F(ValuesTest, ResetRestoresTheDefaultsWithTheAppsVersion) {
    // Changed away from the defaults first, so that the checks below show a real restoration and
    // can't pass on values that were never touched.
    Values::isLimit = false;
    Values::userPassword = "secret";
    Values::AssetURL_OS = "ios/";
    // The version and its code come from the arguments, while the other settings checked here
    // return to fixed defaults.
    Values::Reset("2.0.5", 90);
    EXPECT_EQ(Values::BundleVersion, "2.0.5");
    EXPECT_EQ(Values::BundleVersionCode, 90);
    EXPECT_TRUE(Values::isLimit);
    EXPECT_EQ(Values::password, "");
    EXPECT_EQ(Values::AssetURL_OS, "android/");
    EXPECT_EQ(Values::PlatformName(), "android_quiver");
}

// The native side answers each port with the address of its service, so every value binds. The
// GAME row breaks the pattern of the others (7008, not 8098).
TEST(ServicePorts, EveryServiceHasItsPortInEachOfTheFourTables) {
    using tavelo::enDebugServerPort;
    using tavelo::enPreServerPort;
    using tavelo::enServerPort;
    using tavelo::enTestServerPort;
    struct Row {
        enServerPort production;
        enTestServerPort test;
        enDebugServerPort debug;
        enPreServerPort pre;
        // Expected numbers in the order of the fields above: production, test, debug, pre.
        int ports[4];
    };
    // Outside the GAME row the numbers follow from production: 8000 more for test, 6000 for debug
    // and 7000 for pre, so 90 goes with 8090, 6090 and 7090.
    const Row rows[] = {
        {enServerPort::NUVA,
         enTestServerPort::NUVA_TEST,
         enDebugServerPort::NUVA_DEBUG,
         enPreServerPort::NUVA_PRE,
         {90, 8090, 6090, 7090}},
        {enServerPort::NUVA_PAY,
         enTestServerPort::NUVA_PAY_TEST,
         enDebugServerPort::NUVA_PAY_DEBUG,
         enPreServerPort::NUVA_PAY_PRE,
         {91, 8091, 6091, 7091}},
        {enServerPort::NUVA_CARD,
         enTestServerPort::NUVA_CARD_TEST,
         enDebugServerPort::NUVA_CARD_DEBUG,
         enPreServerPort::NUVA_CARD_PRE,
         {92, 8092, 6092, 7092}},
        {enServerPort::HH,
         enTestServerPort::HH_TEST,
         enDebugServerPort::HH_DEBUG,
         enPreServerPort::HH_PRE,
         {93, 8093, 6093, 7093}},
        {enServerPort::HH_SHARE,
         enTestServerPort::HH_SHARE_TEST,
         enDebugServerPort::HH_SHARE_DEBUG,
         enPreServerPort::HH_SHARE_PRE,
         {94, 8094, 6094, 7094}},
        {enServerPort::GM,
         enTestServerPort::GM_TEST,
         enDebugServerPort::GM_DEBUG,
         enPreServerPort::GM_PRE,
         {95, 8095, 6095, 7095}},
        {enServerPort::AS,
         enTestServerPort::AS_TEST,
         enDebugServerPort::AS_DEBUG,
         enPreServerPort::AS_PRE,
         {96, 8096, 6096, 7096}},
        {enServerPort::BOSS,
         enTestServerPort::BOSS_TEST,
         enDebugServerPort::BOSS_DEBUG,
         enPreServerPort::BOSS_PRE,
         {97, 8097, 6097, 7097}},
        {enServerPort::GAME,
         enTestServerPort::GAME_TEST,
         enDebugServerPort::GAME_DEBUG,
         enPreServerPort::GAME_PRE,
         {6666, 7008, 7777, 8888}},
    };
    for (const Row& row : rows) {
        // Names the service by its production port in a failure, since the expectations below look
        // alike for every row.
        SCOPED_TRACE(row.ports[0]);
        // The four enums are distinct types, so each value is cast to int before it is compared
        // with the table.
        EXPECT_EQ(static_cast<int>(row.production), row.ports[0]);
        EXPECT_EQ(static_cast<int>(row.test), row.ports[1]);
        EXPECT_EQ(static_cast<int>(row.debug), row.ports[2]);
        EXPECT_EQ(static_cast<int>(row.pre), row.ports[3]);
    }
}

}  // namespace
}  // namespace qx
