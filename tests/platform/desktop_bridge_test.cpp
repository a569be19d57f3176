/*
 * Tests the desktop bridge that stands in for the Java side, by direct calls and through the
 * NativeTools and IMEPlugin singletons. The fixture gives the bridge a temporary power-supply
 * folder and hands it to a player, so what the singletons ask for ends in that bridge. A
 * listener's report waits for the player's next frame, hence the order of opening it, running a
 * frame and then looking. Statics are reset around each test because the singletons outlive the
 * player.
 */
#include "platform/standins/desktop_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "device/ime_plugin.h"
#include "device/native_tools.h"
#include "engine/log.h"
#include "engine/player.h"
#include "support/statics.h"
#include "support/temp_dir.h"

namespace tavelo {
namespace {

using engine::java::DesktopBridge;
using engine::java::JavaError;

// Sets environment variables for one test and puts them back.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied before setenv runs, since the pointer from getenv may not
            // survive a change to the environment.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    // An empty optional means the variable was not set at all, so the destructor unsets it and
    // does not leave an empty string behind.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class DesktopBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ResetStatics(); }
    void TearDown() override { testing::ResetStatics(); }

    // The order of these three matters: the bridge takes the folder's path and the player the
    // bridge's address, and destruction runs the other way round, player first.
    testing::TempDir power;
    DesktopBridge bridge{power.path()};
    engine::Player player{{.java = &bridge}};
};

TEST_F(DesktopBridgeTest, NativeToolsRunsOnTheDesktopWithAnInMemoryClipboard) {
    EXPECT_FALSE(bridge.IsAndroid());
    NativeTools& tools = NativeTools::Instance();
    EXPECT_EQ(tools.GetTextFromClipboard(""), "");
    tools.CopyTextToClipboard("牌局 42");
    EXPECT_EQ(tools.GetTextFromClipboard(""), "牌局 42");
}

TEST_F(DesktopBridgeTest, LanguageAndAreaComeFromTheLocaleEnvironment) {
    // LC_ALL has to go, as it would outrank LC_MESSAGES, which in turn outranks LANG. So zh_tw
    // wins over de_DE, and its area comes out in capitals.
    ScopedEnv env{{"LC_ALL", nullptr}, {"LC_MESSAGES", "zh_tw.UTF-8"}, {"LANG", "de_DE.UTF-8"}};
    NativeTools& tools = NativeTools::Instance();
    EXPECT_EQ(tools.GetLanguageEnv(), "zh");
    EXPECT_EQ(tools.GetLocalAreaName(), "TW");

    struct Case {
        std::string locale, language, area;
    };
    // The encoding and the @ modifier are cut off, and a locale with no underscore has an empty
    // area. C, POSIX and the empty string fall back to English without an area.
    for (const Case& c :
         {Case{"pt_BR.UTF-8", "pt", "BR"}, Case{"sr_RS@latin", "sr", "RS"}, Case{"fr", "fr", ""},
          Case{"C.UTF-8", "en", ""}, Case{"POSIX", "en", ""}, Case{"", "en", ""}}) {
        EXPECT_EQ(engine::java::LanguageAndArea(c.locale), std::make_pair(c.language, c.area))
            << c.locale;
    }
}

TEST_F(DesktopBridgeTest, TheBatteryListenerReportsThePowerSupplyInTheNextFrame) {
    power.Write("AC/type", "Mains\n");
    power.Write("BAT0/type", "Battery\n");
    power.Write("BAT0/capacity", "87\n");
    power.Write("BAT0/status", "Charging\n");
    std::vector<std::pair<int, int>> seen;
    // Only BAT0 is reported, the AC entry being of type Mains: 87 is its capacity and 2 stands for
    // Charging.
    NativeTools::Instance().OpenPowerListener([&](int p, int s) { seen.emplace_back(p, s); });
    EXPECT_TRUE(seen.empty());
    player.RunFrame(0.016);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{87, 2}}));
}

// Each listener says once that it will report nothing, however often the game opens it.
TEST_F(DesktopBridgeTest, WithoutABatteryOrARadioTheListenersStaySilentAndSaySoOnce) {
    engine::ScopedMemoryLog log;
    bool called = false;
    NativeTools& tools = NativeTools::Instance();
    // Opening both listeners twice is what gives the counts of one below their meaning.
    for (int i = 0; i < 2; ++i) {
        tools.OpenPowerListener([&](int, int) { called = true; });
        tools.OpenSemaphoreListener([&](const std::string&, int) { called = true; });
    }
    tools.GetPicture(10, 10, [&](const std::string&) { called = true; });
    player.RunFrame(0.016);
    EXPECT_FALSE(called);
    const auto lines = log->Lines();
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.text.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("no battery"), 1);
    EXPECT_EQ(count("no radio"), 1);
    EXPECT_EQ(count("no picture picker"), 1);
}

TEST_F(DesktopBridgeTest, TheSoftKeyboardIsNeverShownAndReportsNothing) {
    engine::ScopedMemoryLog log;
    IMEPlugin& ime = IMEPlugin::Plugin();
    ime.OpenIME();
    EXPECT_FALSE(ime.IsActiveToShow());
    player.SetPaused(true);  // closes the keyboard
    ime.CloseIME();
    player.RunFrame(0.016);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info, "no soft keyboard"));
    EXPECT_FALSE(log->Contains(engine::LogLevel::Info, "inputHeight:"));
    EXPECT_EQ(log->Count(engine::LogLevel::Warning) + log->Count(engine::LogLevel::Error), 0u);
}

TEST_F(DesktopBridgeTest, UnknownClassesMethodsAndFieldsAreJavaErrors) {
    EXPECT_THROW(bridge.FindClass("com.example.Missing"), JavaError);
    auto tools = bridge.FindClass("com.p.NativeTools");
    EXPECT_THROW(bridge.CallStatic(tools, "noSuchMethod", {}, engine::java::Type::Void), JavaError);
    EXPECT_THROW(bridge.GetStaticField(tools, "currentActivity", engine::java::Type::Object),
                 JavaError);

    // Define adds a class and its method at run time. The 7 travels as a Value and comes back as
    // the same int.
    bridge.Define("com.example.Echo", "echo",
                  [](const std::vector<engine::java::Value>& args) { return args.at(0); });
    auto echo = bridge.NewObject(bridge.FindClass("com.example.Echo"), {});
    EXPECT_EQ(std::get<int>(bridge.Call(echo, "echo", {7}, engine::java::Type::Int)), 7);
}

}  // namespace
}  // namespace tavelo
