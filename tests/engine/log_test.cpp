/*
 * Checks the path of a log line from the Log calls to the sinks, both the engine's own and the
 * front door's callback. Sinks are put up for a stretch of the test, lines are logged before,
 * during or after it, and what each sink kept is compared. On the way a line gets its subsystem
 * and has its control characters escaped.
 */
#include "engine/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_player.h"
#include "tavelo/log.h"
#include "tavelo/lua_runtime.h"

namespace tavelo::engine {
namespace {

TEST(Log, EveryLineReachesEverySinkWithItsLevel) {
    testing::TempDir dir;
    std::string path = dir.path() + "/tavelo.log";
    auto file = std::make_shared<FileLogSink>(path);
    ScopedMemoryLog memory;
    Log::AddSink(file);
    Log::Info("NUVA.IPOK: 10.0.0.1");
    Log::Warning("message OnBattery dropped");
    // The file sink goes before the last line, so the file must hold two lines while the memory
    // sink has all three. The file is read while the sink object still lives, so its lines have to
    // be flushed by then.
    Log::RemoveSink(file);
    Log::Error("Load Data Error!");

    EXPECT_EQ(memory->Count(LogLevel::Info), 1u);
    EXPECT_EQ(memory->Count(LogLevel::Warning), 1u);
    EXPECT_TRUE(memory->Contains(LogLevel::Error, "Load Data Error!"));
    EXPECT_FALSE(memory->Contains(LogLevel::Info, "Load Data Error!"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[info] NUVA.IPOK: 10.0.0.1\n[warning] message OnBattery dropped\n");
    EXPECT_THROW(FileLogSink(dir.path() + "/missing/tavelo.log"), std::runtime_error);
}

TEST(Log, ControlCharactersFromOutsideAreEscapedAndUtf8StaysAsItIs) {
    ScopedMemoryLog memory;
    // The last two bytes are U+009B in UTF-8, a control character that must be escaped although it
    // is valid text, unlike the accented letter and the snowman. The line break before "[info]
    // forged" must not start a second line.
    constexpr char raw[] = "refused \x1b[2Jname\0\x7f\r\n[info] forged \u00e9\u2603 \xc2\x9b";
    // The length is passed because of the zero byte inside, less one for the terminator.
    Log::Error(std::string_view(raw, sizeof raw - 1));
    ASSERT_EQ(memory->Lines().size(), 1u);
    EXPECT_EQ(memory->Lines()[0].text,
              "refused \\x1b[2Jname\\x00\\x7f\\r\\n[info] forged \u00e9\u2603 \\u009b");
}

// Owns its texts, since the views passed to a sink need not outlive the call.
struct Received {
    LogLevel level;
    std::string subsystem, text;
    friend bool operator==(const Received&, const Received&) = default;
};

// A front-door sink that keeps what it is handed.
struct KeptLines {
    explicit KeptLines(LogLevel least = LogLevel::Info)
        : sink(
              [this](LogLevel level, std::string_view subsystem, std::string_view text) {
                  lines.push_back({level, std::string(subsystem), std::string(text)});
              },
              least) {}
    // Declared before the sink, which writes into it: the lines exist before the first call and
    // outlast the last one. The sink's callback holds this object's address, so the object must
    // stay where it was made.
    std::vector<Received> lines;
    tavelo::ScopedLogSink sink;
};

TEST(LogCallback, GetsTheLinesOfItsLevelWithTheirSubsystemWhileItLives) {
    std::vector<Received> kept;
    {
        KeptLines warnings(LogLevel::Warning);
        Log::Info("not a warning");
        Log::Warning("message OnBattery dropped\x1b");
        // Write names its subsystem itself; the plain calls get "engine", from the folder this
        // source lies in.
        Log::Write(LogLevel::Error, "game", "from the game");
        kept = warnings.lines;
    }
    Log::Error("after the sink went");
    EXPECT_EQ(kept, (std::vector<Received>{
                        {LogLevel::Warning, "engine", "message OnBattery dropped\\x1b"},
                        {LogLevel::Error, "game", "from the game"}}));
}

TEST(LogCallback, TheGameLogicsLinesComeFromTheGame) {
    // Put up before the runtime, so the exact comparison also shows that loading the chunk logs
    // nothing at this level.
    KeptLines lines;
    testing::TestPlayer player;
    LuaRuntime runtime;
    auto assembly =
        runtime.LoadAssembly("QX = { Launch = { Start = function() tavelo.log('hello') end } }");
    assembly->GetType("QX.Launch")->GetMethod("Start")->Invoke();
    EXPECT_EQ(lines.lines, (std::vector<Received>{{LogLevel::Info, "game", "hello"}}));
}

// A sink that logs through the library would wait on itself or loop: its own lines are dropped.
TEST(LogCallback, ALineLoggedInsideASinkIsDropped) {
    KeptLines outer;
    int calls = 0;
    // The echo must reach neither sink: a second call would raise the count, and the outer sink
    // would hold a second line.
    tavelo::ScopedLogSink echoing([&](LogLevel, std::string_view, std::string_view text) {
        ++calls;
        Log::Error("echo of " + std::string(text));
    });
    Log::Info("once");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(outer.lines, (std::vector<Received>{{LogLevel::Info, "engine", "once"}}));
}

TEST(Log, TheSubsystemIsTheLastFolderOfTheSourceThatNamesOne) {
    struct Case {
        const char* file;
        const char* subsystem;
    };
    // The last match wins: "engine" in the home path gives way to "launcher", and "embed" to
    // "engine". A folder that is no subsystem, such as "desktop", is passed over for the one above
    // it.
    for (const Case& c : {Case{"/home/engine/tavelo/src/launcher/open_movie.cpp", "launcher"},
                          Case{"/w/src/platform/desktop/curl_http_client.cpp", "platform"},
                          Case{"/w/build/default/layers/embed/engine/lua_binding.h", "engine"},
                          Case{"/w/tools/serve/dev_server.cpp", "tools"}, Case{"main.cpp", ""}}) {
        EXPECT_EQ(Log::SubsystemOf(c.file), c.subsystem) << c.file;
    }
}

TEST(Log, AScopedSinkIsTakenOffWhenItsScopeEndsByAThrow) {
    auto sink = std::make_shared<MemoryLogSink>();
    try {
        // The throw leaves this scope, so the sink is removed by unwinding, with no RemoveSink
        // call that an exception could skip.
        LogSinkScope added(sink);
        Log::Info("while the launch runs");
        throw std::runtime_error("the launch failed");
    } catch (const std::runtime_error&) {
    }
    Log::Info("after it");
    ASSERT_EQ(sink->Lines().size(), 1u);
    EXPECT_EQ(sink->Lines()[0].text, "while the launch runs");
}

}  // namespace
}  // namespace tavelo::engine
