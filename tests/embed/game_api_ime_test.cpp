#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/ime_plugin.h"
#include "embed/game_api.h"
#include "engine/log.h"
#include "support/test_player.h"
#include "tavelo/lua_runtime.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The bridge's answers, exceptions and recorded calls are looked up under this exact text, so its
// spelling has to stay equal to the class the plugin calls.
constexpr const char* kClass = "c.IMEPlguin";

// A game logic whose keyboard bridge talks to the recording bridge.
class GameApiIME : public ::testing::Test {
protected:
    GameApiIME() {
        // Reset comes before binding, so listeners or state left by an earlier test cannot hear
        // this one's events.
        IMEPlugin::Reset();
        BindGameApi(*runtime);
    }
    // The body runs before the members are destroyed, so the plugin is reset while the player and
    // the log still exist. The runtime may already be gone by then, since one test closes it.
    ~GameApiIME() override { IMEPlugin::Reset(); }

    void Run(const std::string& chunk) { runtime->LoadAssembly(chunk); }
    void Native(const std::string& method, const std::string& arg = "") {
        // The message is followed by a step of the player, so a test can read the log as soon as
        // this returns.
        test.player().SendMessage("IMEPlugin", method, arg);
        test.Step();
    }
    // What the game logic passed to tavelo.log, without the bridge's own lines.
    std::vector<std::string> Logged() {
        std::vector<std::string> lines;
        for (const auto& line : log->Lines()) {
            // The colon is what tells the bridge's lines apart, so text that a test's Lua code
            // logs must contain none or it is dropped here.
            if (line.level == LogLevel::Info && line.text.find(':') == std::string::npos) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }
    std::vector<std::string> Errors() {
        std::vector<std::string> lines;
        for (const auto& line : log->Lines()) {
            if (line.level == LogLevel::Error) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    testing::TestPlayer test;
    engine::ScopedMemoryLog log;
    // Held by pointer so that a test can close the Lua state early. Declared last, it is otherwise
    // destroyed first, before the log and the player.
    std::unique_ptr<engine::LuaRuntime> runtime = std::make_unique<engine::LuaRuntime>();
};

// A view object whose methods come from its class, and a table with only some methods.
constexpr const char* kViews = R"(
View = {}
View.__index = View
function View.new(name) return setmetatable({ name = name }, View) end
function View:IMEHeight(h) tavelo.log(self.name .. " height " .. h) end
function View:IMEInput(s) tavelo.log(self.name .. " input " .. s) end
function View:IMEDel() tavelo.log(self.name .. " del") end
function View:IMEEnter() tavelo.log(self.name .. " enter") end
view = View.new("view")
enterOnly = { IMEEnter = function(self) tavelo.log("enterOnly enter") end }
)";

TEST_F(GameApiIME, ATableListenerHearsEachEventWithItsArgument) {
    Run(kViews);
    Run("tavelo.IMEPlugin.AddListener(view) tavelo.IMEPlugin.AddListener(enterOnly)");
    Native("InputHeight", "640");
    // The argument contains a space to show that it arrives as one string.
    Native("SoftInput", "ab c");
    Native("DelKey");
    Native("EnterKey");
    // The view's methods are found through its metatable, and listeners are called in the order
    // they were added. enterOnly lacks three of the methods, which are skipped without an error
    // line.
    EXPECT_THAT(Logged(), ElementsAre("view height 640", "view input ab c", "view del",
                                      "view enter", "enterOnly enter"));
    EXPECT_THAT(Errors(), ElementsAre());
}

TEST_F(GameApiIME, TheSameTableIsOneListenerUntilRemoved) {
    Run(kViews);
    Run(R"(
        tavelo.IMEPlugin.AddListener(view)
        tavelo.IMEPlugin.AddListener(view)
        tavelo.IMEPlugin.RemoveListener(enterOnly)  -- never added
    )");
    // Added twice, the view logs one "view del" here. The single removal that follows silences it,
    // so the second DelKey logs nothing, and adding it again brings "view enter".
    Native("DelKey");
    Run("tavelo.IMEPlugin.RemoveListener(view)");
    Native("DelKey");
    Run("tavelo.IMEPlugin.AddListener(view)");
    Native("EnterKey");
    EXPECT_THAT(Logged(), ElementsAre("view del", "view enter"));
}

TEST_F(GameApiIME, AFailingListenerIsOneErrorLineAndTheOthersStillHear) {
    Run(kViews);
    Run(R"(
        broken = { IMEInput = function(self, s) error("no field for " .. s) end, IMEDel = 42 }
        tavelo.IMEPlugin.AddListener(broken)
        tavelo.IMEPlugin.AddListener(view)
    )");
    // broken is registered first, so the view's line proves that the round goes on after the
    // error. IMEDel is present but is a number, which counts as a failure, unlike a missing
    // method.
    Native("SoftInput", "z");
    Native("DelKey");
    EXPECT_THAT(Logged(), ElementsAre("view input z", "view del"));
    auto errors = Errors();
    // Stops the test here unless there are two lines, since the checks below index both.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], HasSubstr("tavelo.IMEPlugin listener:IMEInput failed:"));
    EXPECT_THAT(errors[0], HasSubstr("no field for z"));
    EXPECT_THAT(errors[1], HasSubstr("tavelo.IMEPlugin listener:IMEDel failed:"));
}

TEST_F(GameApiIME, KeyboardCallsReachTheNativeClassAndItsErrorsReachLua) {
    test.java().Answer(kClass, "isActiveToShow", true);
    Run(R"(
        tavelo.IMEPlugin.OpenIME()
        tavelo.log(tostring(tavelo.IMEPlugin.IsActiveToShow()))
        tavelo.IMEPlugin.CloseIME()
    )");
    EXPECT_THAT(Logged(), ElementsAre("true"));
    EXPECT_EQ(test.java().CallsOf(kClass, "openIME").size(), 1u);
    EXPECT_EQ(test.java().CallsOf(kClass, "closeIME").size(), 1u);

    // Set only after the successful calls were counted. The Java exception has to surface in Lua
    // as an error prefixed with the name of the function called.
    test.java().Throw(kClass, "openIME", "java.lang.IllegalStateException: no window");
    try {
        Run("tavelo.IMEPlugin.OpenIME()");
        ADD_FAILURE() << "no error";
    } catch (const engine::RuntimeError& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("tavelo.IMEPlugin.OpenIME: java.lang.IllegalStateException: "
                              "no window"));
    }
    try {
        Run("tavelo.IMEPlugin.AddListener('view')");
        ADD_FAILURE() << "no error";
    } catch (const engine::RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("a listener table expected, got string"));
    }
}

// Removing the table lets go of its listener while that listener is being called.
TEST_F(GameApiIME, AListenerThatRemovesItselfHearsNoMore) {
    Run(R"(
        once = { IMEEnter = function(self)
            tavelo.log("once enter")
            tavelo.IMEPlugin.RemoveListener(self)
            collectgarbage()
            tavelo.log("once still running")
        end }
        tavelo.IMEPlugin.AddListener(once)
    )");
    // The collection inside the handler runs after the removal, while the handler is still on the
    // stack; its second log line shows that the call finishes. The second EnterKey finds no
    // listener.
    Native("EnterKey");
    Native("EnterKey");
    EXPECT_THAT(Logged(), ElementsAre("once enter", "once still running"));
    EXPECT_THAT(Errors(), ElementsAre());
}

TEST_F(GameApiIME, ClosingTheGameLogicsStateWithAListenerRegisteredIsSafe) {
    Run(kViews);
    Run("tavelo.IMEPlugin.AddListener(view)");
    // Closes the Lua state while the plugin has had no RemoveListener call for the view. The event
    // after it must reach no Lua code and log no error.
    runtime.reset();
    Native("EnterKey");
    EXPECT_THAT(Logged(), ElementsAre());
    EXPECT_THAT(Errors(), ElementsAre());
}

}  // namespace
}  // namespace tavelo
