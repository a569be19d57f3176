#include "tavelo/lua_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <lua.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/scene_object.h"
#include "engine/stop_request.h"
#include "support/test_player.h"

namespace tavelo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LuaRuntimeTest : public ::testing::Test {
protected:
    // The information lines logged so far (what the scripts passed to tavelo.log).
    std::vector<std::string> Infos() {
        std::vector<std::string> infos;
        for (const auto& line : log_->Lines()) {
            if (line.level == LogLevel::Info) {
                infos.push_back(line.text);
            }
        }
        return infos;
    }

    // Loads the assembly and invokes QX.Launch.Start.
    void Start(const std::string& source) {
        // A failed ASSERT leaves just this helper, not the test that called it, so the test goes
        // on to its own checks.
        auto assembly = runtime_.LoadAssembly(source);
        RuntimeType* type = assembly->GetType("QX.Launch");
        ASSERT_NE(type, nullptr);
        RuntimeMethod* start = type->GetMethod("Start");
        ASSERT_NE(start, nullptr);
        start->Invoke();
    }

    std::string ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "(no error)";
    }

    ScopedMemoryLog log_;
    testing::TestPlayer player_;
    // Declared last and so destroyed first, while the player and the log it may use still exist.
    LuaRuntime runtime_;
};

// A precompiled chunk of `source`, as luac would write it.
std::string Precompiled(const char* source) {
    lua_State* L = luaL_newstate();
    // An ASSERT cannot be used here, as it needs a function that returns void.
    EXPECT_EQ(luaL_loadstring(L, source), LUA_OK);
    std::string bytes;
    // lua_dump takes the function on top of the stack and delivers it in pieces, so the writer
    // appends. Its 0 asks for the next piece, and the final 0 keeps the debug information.
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t n, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
            return 0;
        },
        &bytes, 0);
    lua_close(L);
    return bytes;
}

TEST_F(LuaRuntimeTest, StartRunsAndCallsBackIntoTavelo) {
    Start(R"(
        local t = require("tavelo")
        QX = { Launch = {} }
        function QX.Launch.Start()
            t.log(string.format("started %d", math.max(1, 2)))
            tavelo.log(table.concat({ "a", "b" }, "+"))
            tavelo.quit(3)
            tavelo.log("still running after quit")
        end
    )");
    // The third line shows that quit just records the request and its code: the script runs on to
    // its end.
    EXPECT_THAT(Infos(), ElementsAre("started 2", "a+b", "still running after quit"));
    EXPECT_TRUE(player_.player().quitRequested());
    EXPECT_EQ(player_.player().exitCode(), 3);
}

TEST_F(LuaRuntimeTest, QuitWithoutCodeEndsWithZero) {
    Start("QX = { Launch = { Start = function() tavelo.quit() end } }");
    EXPECT_TRUE(player_.player().quitRequested());
    EXPECT_EQ(player_.player().exitCode(), 0);
}

// An added binding takes one text; a missing one and the binding's own errors are Lua errors
// that name it.
TEST_F(LuaRuntimeTest, AddedBindingsTakeTextAndTheirErrorsBecomeLuaErrorsNamingThem) {
    runtime_.AddBinding("echo", "Echoes its text",
                        [](const std::string& arg) { return "<" + arg + ">"; });
    runtime_.AddBinding("fail", "Always fails", [](const std::string& arg) -> std::string {
        throw std::runtime_error("no app value named " + arg);
    });
    Start(R"(
        QX = { Launch = {} }
        function QX.Launch.Start()
            tavelo.log(tavelo.echo("x") .. tavelo.echo(""))
            for _, call in ipairs({ function() return tavelo.fail("Nope") end,
                                    function() return tavelo.echo() end,
                                    function() return tavelo.echo({}) end }) do
                local ok, message = pcall(call)
                tavelo.log(tostring(ok) .. " " .. message)
            end
        end
    )");
    EXPECT_THAT(Infos(),
                ElementsAre("<x><>", HasSubstr(": tavelo.fail: no app value named Nope"),
                            HasSubstr(": tavelo.echo: argument 1: a text expected, got no value"),
                            HasSubstr(": tavelo.echo: argument 1: a text expected, got table")));
}

TEST_F(LuaRuntimeTest, ImagesThatCannotRunAreRefusedWithLuasMessage) {
    struct Case {
        std::string image;
        std::string message;
    };
    // Source is loaded in text mode only, so a precompiled chunk is refused before it runs. An
    // error value need not be text: a table is described by its type unless its __tostring
    // supplies the message.
    const std::vector<Case> cases = {
        {Precompiled("QX = { Launch = {} }"), "attempt to load a binary chunk (mode is 't')"},
        {"QX = {", "1: unexpected symbol near <eof>"},
        {"\n error('broken image')", ":2: broken image"},
        {"error({})", "(error object is a table value)"},
        {"error(setmetatable({}, { __tostring = function() return 'custom' end }))", "custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT(ErrorOf([&] { (void)runtime_.LoadAssembly(c.image); }), HasSubstr(c.message));
        // The same image must fail in the same way as metadata, by an exception and not by a
        // return code, whichever mode is asked for.
        for (auto mode : {MetadataMode::SuperSet, MetadataMode::Consistent}) {
            EXPECT_THAT(ErrorOf([&] { runtime_.LoadMetadataForAOTAssembly(c.image, mode); }),
                        HasSubstr(c.message));
        }
    }
    // A refused precompiled image has not run.
    EXPECT_EQ(runtime_.LoadAssembly("")->GetType("QX.Launch"), nullptr);
}

TEST_F(LuaRuntimeTest, ErrorsInsideTheGameLogicSurfaceAsRuntimeErrors) {
    auto assembly = runtime_.LoadAssembly(R"(
        QX = { Launch = {} }
        function QX.Launch.Fail() error("boom") end
        function QX.Launch.BadLog() tavelo.log({}) end
        function QX.Launch.BadQuit() tavelo.quit(2^40) end
        function QX.Launch.Fine() tavelo.log("fine") end
    )");
    RuntimeType* type = assembly->GetType("QX.Launch");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(ErrorOf([&] { type->GetMethod("Fail")->Invoke(); }), "assembly:3: boom");
    EXPECT_THAT(ErrorOf([&] { type->GetMethod("BadLog")->Invoke(); }),
                HasSubstr("bad argument #1 to 'log' (string expected, got table)"));
    // 2^40 is 1,099,511,627,776, far beyond a 32-bit int. It must be refused and not cut down to
    // some other exit code, and no quit request may remain.
    EXPECT_THAT(ErrorOf([&] { type->GetMethod("BadQuit")->Invoke(); }),
                HasSubstr("exit code out of range"));
    EXPECT_FALSE(player_.player().quitRequested());
    // The state is still sound after the errors.
    type->GetMethod("Fine")->Invoke();
    EXPECT_THAT(Infos(), ElementsAre("fine"));
}

TEST(LuaRuntimeWithoutPlayer, QuitIsALuaErrorNotACrash) {
    // This test does without the fixture because the fixture would create a player.
    LuaRuntime runtime;
    auto assembly =
        runtime.LoadAssembly("QX = { Launch = { Start = function() tavelo.quit(1) end } }");
    RuntimeMethod* start = assembly->GetType("QX.Launch")->GetMethod("Start");
    try {
        start->Invoke();
        FAIL() << "quit without a player succeeded";
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("no player is running"));
    }
}

TEST_F(LuaRuntimeTest, TypesAreTablesAtDottedPathsAndMethodsAreFunctionFields) {
    auto assembly = runtime_.LoadAssembly(R"(
        QX = { Launch = { Start = function() end, Version = 3 }, Deep = { Er = { Type = {} } } }
        local Base = { Inherited = function() tavelo.log("inherited") end }
        QX.Derived = setmetatable({}, { __index = Base })
    )");
    struct Case {
        const char* name;
        bool found;
    };
    // A name is followed part by part from the globals, and each part must lead to a table. An
    // empty part, as in "QX..Launch" or after a final dot, finds nothing.
    for (const Case& c : std::vector<Case>{{"QX.Launch", true},
                                           {"QX.Deep.Er.Type", true},
                                           {"QX", true},
                                           {"QX.Missing", false},
                                           {"QX.Launch.Start", false},  // a function, not a table
                                           {"QX.Launch.Version.X", false},
                                           {"", false},
                                           {"QX..Launch", false},
                                           {"QX.Launch.", false}}) {
        EXPECT_EQ(assembly->GetType(c.name) != nullptr, c.found) << c.name;
    }
    RuntimeType* launch = assembly->GetType("QX.Launch");
    // Asking again returns the same pointer, so callers may compare types by address.
    EXPECT_EQ(assembly->GetType("QX.Launch"), launch);
    EXPECT_NE(launch->GetMethod("Start"), nullptr);
    EXPECT_EQ(launch->GetMethod("Version"), nullptr);
    EXPECT_EQ(launch->GetMethod("Stop"), nullptr);
    // Derived is itself empty, so Inherited is found only if the lookup respects the __index of
    // its metatable.
    assembly->GetType("QX.Derived")->GetMethod("Inherited")->Invoke();
    EXPECT_THAT(Infos(), ElementsAre("inherited"));
}

TEST_F(LuaRuntimeTest, ALookupThatRaisesCountsAsNotFound) {
    // Game code often guards its globals so that reading an unknown name raises.
    auto assembly = runtime_.LoadAssembly(R"(
        QX = { Launch = { Start = function() end } }
        setmetatable(_G, { __index = function(_, k) error("undeclared global " .. k, 2) end })
        setmetatable(QX.Launch, { __index = function(_, k) error("no member " .. k, 2) end })
    )");
    EXPECT_EQ(assembly->GetType("Missing.Type"), nullptr);
    // The lookup returns null as for any missing type, and the script's message is kept as a
    // warning so that the cause can still be traced.
    EXPECT_TRUE(log_->Contains(LogLevel::Warning, "undeclared global Missing"));
    RuntimeType* launch = assembly->GetType("QX.Launch");
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->GetMethod("Stop"), nullptr);
    // Start is present in the table itself, so Lua does not consult __index and the guard does not
    // raise.
    EXPECT_NE(launch->GetMethod("Start"), nullptr);
}

TEST_F(LuaRuntimeTest, MetadataRunsIntoTheStateOfTheAssembly) {
    ASSERT_EQ(runtime_.LoadMetadataForAOTAssembly("Helper = function() return 'v1' end",
                                                  MetadataMode::SuperSet),
              0);
    // Superset mode may replace what is there.
    ASSERT_EQ(runtime_.LoadMetadataForAOTAssembly(
                  "Helper = function() return 'v2' end; print = nil", MetadataMode::SuperSet),
              0);
    Start("QX = { Launch = { Start = function() tavelo.log(Helper() .. tostring(print)) end } }");
    // The second chunk replaced Helper and removed print, and the assembly loaded afterwards sees
    // both changes: "v2" followed by "nil".
    EXPECT_THAT(Infos(), ElementsAre("v2nil"));
}

TEST_F(LuaRuntimeTest, ConsistentMetadataMayOnlyAddGlobals) {
    ASSERT_EQ(runtime_.LoadMetadataForAOTAssembly("Shared = { n = 1 }; Kept = 'kept'",
                                                  MetadataMode::Consistent),
              0);
    // Reading and extending an existing table is not a replacement.
    ASSERT_EQ(runtime_.LoadMetadataForAOTAssembly("Shared = Shared; Shared.m = 2; Extra = 1",
                                                  MetadataMode::Consistent),
              0);
    // Replacing, removing, or failing leaves the globals as they were, additions included.
    EXPECT_EQ(runtime_.LoadMetadataForAOTAssembly("Added = 1; Shared = { n = 9 }",
                                                  MetadataMode::Consistent),
              LuaRuntime::kReplacesGlobal);
    EXPECT_TRUE(log_->Contains(LogLevel::Warning, "replaces the global Shared"));
    EXPECT_EQ(
        runtime_.LoadMetadataForAOTAssembly("Added = 1; Kept = nil", MetadataMode::Consistent),
        LuaRuntime::kReplacesGlobal);
    // The tables of Lua's standard library count as existing globals too.
    EXPECT_EQ(
        runtime_.LoadMetadataForAOTAssembly("Added = 1; string = {}", MetadataMode::Consistent),
        LuaRuntime::kReplacesGlobal);
    // An error in the chunk is thrown and gives no return code, yet Added must be taken back here
    // as well.
    EXPECT_THAT(ErrorOf([&] {
                    runtime_.LoadMetadataForAOTAssembly("Added = 1; error('late')",
                                                        MetadataMode::Consistent);
                }),
                HasSubstr("late"));
    Start(R"(
        QX = { Launch = { Start = function()
            tavelo.log(string.format("%d %d %s %s %s", Shared.n, Shared.m, Kept, tostring(Added),
                                     tostring(Extra)))
        end } }
    )");
    // Shared.n is still 1, and m and Extra remain from the accepted chunk. Added is nil after four
    // attempts to set it.
    EXPECT_THAT(Infos(), ElementsAre("1 2 kept nil 1"));
}

// SIGINT and SIGTERM raise the stop request; game logic that never returns must still end.
TEST_F(LuaRuntimeTest, AStopRequestEndsGameLogicStuckInALoopAtItsNextCheck) {
    const char* loops[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "coroutine.wrap(function() while true do end end)()",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            RequestStop();
        });
        const std::string error = ErrorOf([&] {
            Start(std::string("QX = { Launch = { Start = function() ") + loop + " end } }");
        });
        stopper.join();
        ClearStopRequest();
        EXPECT_THAT(error, HasSubstr("the app is stopping"));
    }
}

// Game logic that runs in a frame for longer than the player's bound.
class SlowUpdate : public Component {
public:
    explicit SlowUpdate(RuntimeMethod& method) : method_(method) {}
    void Update() override { method_.Invoke(); }

private:
    RuntimeMethod& method_;
};

TEST_F(LuaRuntimeTest, AFrameThatRunsPastTheBoundLogsOneWarning) {
    auto assembly = runtime_.LoadAssembly(
        "QX = { Launch = { Update = function() local t = os.clock() "
        "while os.clock() - t < 1.5 do end end } }");
    RuntimeMethod* update = assembly->GetType("QX.Launch")->GetMethod("Update");
    ASSERT_NE(update, nullptr);
    player_.player().CreateObject("Slow").AddComponent<SlowUpdate>(*update);
    player_.player().RunFrame(0.1);
    int warnings = 0;
    for (const auto& line : log_->Lines()) {
        warnings += line.level == LogLevel::Warning && line.text.find("stuck") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1);
}

TEST(LuaRuntimeLifetime, AnAssemblyOutlivesItsRuntime) {
    ScopedMemoryLog log;
    std::shared_ptr<RuntimeAssembly> assembly;
    {
        LuaRuntime runtime;
        // The assembly is assigned to a variable outside the block, so the runtime is destroyed
        // before the method is invoked. The assembly must therefore keep the Lua state and its
        // bindings usable by itself.
        assembly =
            runtime.LoadAssembly("QX = { Launch = { Start = function() tavelo.log('ok') end } }");
    }
    assembly->GetType("QX.Launch")->GetMethod("Start")->Invoke();
    EXPECT_TRUE(log->Contains(LogLevel::Info, "ok"));
}

}  // namespace
}  // namespace tavelo::engine
