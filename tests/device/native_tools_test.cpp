/*
 * Drives NativeTools against a test player and a recorded Java side. Calls going out are checked
 * through the records of test.java(), while answers come in as messages to the scene object named
 * "NativeTools", passed on by the fixture's helper. The bridge is reached through static
 * functions, so its state would leak from one test to the next; the fixture therefore resets it
 * before and after each test.
 */
#include "device/native_tools.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine/log.h"
#include "support/test_player.h"

namespace tavelo {
namespace {

constexpr const char* kClass = "com.p.NativeTools";

class NativeToolsTest : public ::testing::Test {
protected:
    void SetUp() override { NativeTools::Reset(); }
    // TearDown runs before the fixture's members are destroyed, so the static state is dropped
    // while the player still exists.
    void TearDown() override { NativeTools::Reset(); }

    // Delivers a message of the native side as the player does: in the next frame.
    void Native(const std::string& method, const std::string& arg) {
        test.player().SendMessage("NativeTools", method, arg);
        // Without this step the expectations that follow would run before the message has arrived.
        test.Step();
    }

    testing::TestPlayer test;
};

TEST_F(NativeToolsTest, InstanceCreatesOneSurvivingObjectAndTheNativeInstance) {
    NativeTools& tools = NativeTools::Instance();
    EXPECT_EQ(&NativeTools::GetTools(), &tools);
    engine::SceneObject* object = test.player().Find("NativeTools");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(&tools.sceneObject(), object);
    EXPECT_TRUE(object->survivesSceneChange());
    // Still two records although GetTools() came after Instance(): looking the bridge up again
    // builds no second native instance.
    EXPECT_EQ(test.java().CallsOf(kClass, "").size(), 2u)
        << "the class handle and one new instance";
    test.player().LoadScene();
    EXPECT_EQ(&NativeTools::Instance(), &tools);
}

TEST_F(NativeToolsTest, AnExistingObjectGetsTheComponentAndIsNotMarked) {
    engine::SceneObject& object = test.player().CreateObject("NativeTools");
    // The bridge finds the object by its name and joins it. It marks an object to survive scene
    // changes only when it had to create that object itself.
    EXPECT_EQ(&NativeTools::Instance().sceneObject(), &object);
    EXPECT_FALSE(object.survivesSceneChange());
    test.player().Destroy(object);
    NativeTools& fresh = NativeTools::Instance();
    EXPECT_NE(&fresh.sceneObject(), &object) << "a destroyed bridge is made anew";
    EXPECT_TRUE(fresh.sceneObject().survivesSceneChange());
}

TEST_F(NativeToolsTest, CallsGoToTheStaticMethodsOfTheNativeClass) {
    test.java().Answer(kClass, "getTextFromClipboard", std::string("copied"));
    test.java().Answer(kClass, "getLanguageEnv", std::string("zh"));
    test.java().Answer(kClass, "getLocalAreaName", std::string("TW"));
    NativeTools& tools = NativeTools::Instance();
    tools.CopyTextToClipboard("hello");
    // The argument stays on this side: the recorded Java call is checked below to have no
    // arguments.
    EXPECT_EQ(tools.GetTextFromClipboard("ignored"), "copied");
    EXPECT_EQ(tools.GetLanguageEnv(), "zh");
    EXPECT_EQ(tools.GetLocalAreaName(), "TW");

    auto copy = test.java().CallsOf(kClass, "copyTextToClipboard");
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].kind, "CallStatic");
    EXPECT_EQ(copy[0].args, std::vector<engine::java::Value>{std::string("hello")});
    EXPECT_TRUE(test.java().CallsOf(kClass, "getTextFromClipboard")[0].args.empty());

    EXPECT_FALSE(tools.IsIpv6());
    EXPECT_EQ(tools.GetIPV6("203.0.113.77"), "203.0.113.77");
}

TEST_F(NativeToolsTest, APictureAnswerGoesToTheLatestHandler) {
    NativeTools& tools = NativeTools::Instance();
    std::optional<std::string> first, second;
    tools.GetPicture(640, 480, [&](const std::string& path) { first = path; });
    tools.GetPicture(32, 32, [&](const std::string& path) { second = path; });
    auto asks = test.java().CallsOf(kClass, "nativeGetPicture");
    ASSERT_EQ(asks.size(), 2u);
    // Both sizes travel as one string joined by a colon, so 640 and 480 arrive as a single
    // argument.
    EXPECT_EQ(asks[0].args, std::vector<engine::java::Value>{std::string("640:480")});

    // The message carries just a path and nothing to tell which request it answers, so the second
    // GetPicture replaces the first handler for both.
    Native("GetPictureCallBack", "/sdcard/p.png");
    EXPECT_FALSE(first);
    EXPECT_EQ(second, "/sdcard/p.png");
    Native("GetPictureCallBack", "/sdcard/q.png");
    EXPECT_EQ(second, "/sdcard/q.png") << "the handler stays registered";
}

TEST_F(NativeToolsTest, BatteryAndSignalMessagesAreParsedOrIgnored) {
    NativeTools& tools = NativeTools::Instance();
    Native("RefreshPowerInfo", "80:1");  // no handler yet: ignored

    std::vector<std::pair<int, int>> power;
    std::vector<std::pair<std::string, int>> signal;
    tools.OpenPowerListener([&](int p, int s) { power.emplace_back(p, s); });
    tools.OpenSemaphoreListener([&](const std::string& t, int l) { signal.emplace_back(t, l); });
    EXPECT_EQ(test.java().CallsOf(kClass, "nativeOpenPowerListener").size(), 1u);
    EXPECT_EQ(test.java().CallsOf(kClass, "openSemaphoreListener").size(), 1u);

    engine::ScopedMemoryLog log;
    // "80:1" gives {80, 1} and "55:2:extra" uses its first two fields. "80" and "" have too few
    // fields and are dropped without a log line, while "x:1" logs the first warning.
    for (std::string info : {"80:1", "80", "", "55:2:extra", "x:1"}) {
        Native("RefreshPowerInfo", info);
    }
    // Spaces around the number are accepted, so "4g: 2 " gives 2. "wifi" has no level and is
    // dropped silently; "lte:strong" logs the second warning.
    for (std::string info : {"wifi:3", "wifi", "4g: 2 ", "lte:strong"}) {
        Native("RefreshSemaphoreInfo", info);
    }
    EXPECT_EQ(power, (std::vector<std::pair<int, int>>{{80, 1}, {55, 2}}));
    EXPECT_EQ(signal, (std::vector<std::pair<std::string, int>>{{"wifi", 3}, {"4g", 2}}));
    EXPECT_EQ(log->Count(engine::LogLevel::Warning), 2u)
        << "one line for each number that does not parse";
}

TEST_F(NativeToolsTest, AddressListMessagesAreAcceptedWithoutAHandler) {
    NativeTools::Instance();
    engine::ScopedMemoryLog log;
    EXPECT_TRUE(
        test.player().SendMessageNow("NativeTools", "RefreshAddressList", "10.0.0.1;10.0.0.2"));
    EXPECT_EQ(log->Count(engine::LogLevel::Warning), 0u);
}

}  // namespace
}  // namespace tavelo
