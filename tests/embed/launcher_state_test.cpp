/*
 * Looks at the launcher's state from two sides. The first test drives an OpenMovie directly and
 * takes a fresh LauncherState after each change. The second runs a Launcher frame by frame on the
 * desktop's services until it asks to quit, while two callbacks collect the states and the log
 * lines it hands out, and then checks what was collected.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embed/launcher_scene.h"
#include "support/launcher_harness.h"
#include "support/statics.h"
#include "support/temp_dir.h"
#include "tavelo/config.h"
#include "tavelo/desktop_platform.h"
#include "tavelo/game_api.h"
#include "tavelo/launcher.h"
#include "tavelo/log.h"
#include "tavelo/lua_runtime.h"

namespace tavelo {
namespace {

using testing::LauncherHarness;

TEST(LauncherState, FollowsTheLogoTheBarAndTheBox) {
    LauncherHarness harness;
    OpenMovie& movie = harness.Build();
    LauncherState state = ReadLauncherState(&movie);
    EXPECT_EQ(state.phase, LauncherPhase::Starting);
    EXPECT_FALSE(state.barShown);
    EXPECT_FALSE(state.box);

    // The logo starts out transparent, so time has to pass before its alpha can rise. Just the
    // rise is checked, which leaves the fade's curve free.
    harness.test().Step(0.3);
    EXPECT_GT(ReadLauncherState(&movie).logoAlpha, 0.0f);

    // The percentage is the whole part of the fraction times 100.
    for (auto [fraction, percent] : {std::pair{0.01f, 1}, {0.5f, 50}, {0.999f, 99}, {1.0f, 100}}) {
        // 0.999 tells cutting from rounding: 99.9 must read 99. 0.01f lies just under a hundredth,
        // so a product kept in double, 0.99999998, would be cut to 0 instead of 1.
        movie.SetProgress(fraction);
        EXPECT_EQ(ReadLauncherState(&movie).progress, percent) << fraction;
    }
    movie.SetLodingTips("Downloading ui...");
    state = ReadLauncherState(&movie);
    EXPECT_EQ(state.phase, LauncherPhase::Loading);
    EXPECT_TRUE(state.barShown);
    EXPECT_EQ(state.tip, "Downloading ui...");

    movie.ShowMessage(
        "Update", "Go on?", [] {}, [] {});
    state = ReadLauncherState(&movie);
    ASSERT_TRUE(state.box);
    EXPECT_EQ(*state.box, (MessageBoxView{"Update", "Go on?", "确定", "取消"}));
    // Replaces the open box without an answer to it. The empty cancel text is how the state says
    // that there is one button.
    movie.ShowMessageOK("Failed", "No network", [] {});
    EXPECT_EQ(ReadLauncherState(&movie).box, (MessageBoxView{"Failed", "No network", "确定", ""}));
}

// The front door as an engine uses it, on the desktop's services with every host at a closed
// port: the launch ends at the network error box, which the engine answers from the state
// it was handed; the launcher's lines reach the engine's sink with their subsystem.
TEST(LauncherState, AnEmbeddingSeesItsStatesAndLogAndAnswersTheBox) {
    testing::ResetStatics();
    testing::TempDir dir;
    Config config;
    config.paths.data_dir = dir.path() + "/data";
    config.paths.package_dir = dir.path() + "/package";
    config.paths.assets_dir = dir.path() + "/assets";
    config.resolve["*.example"] = "127.0.0.1:1";

    struct Line {
        LogLevel level;
        std::string subsystem, text;
    };
    // The mutex and the lines are declared before the sink, so they outlive it and a late line
    // still finds them.
    std::mutex mutex;
    std::vector<Line> lines;
    ScopedLogSink sink(
        [&](LogLevel level, std::string_view subsystem, std::string_view text) {
            std::lock_guard lock(mutex);
            lines.push_back({level, std::string(subsystem), std::string(text)});
        },
        LogLevel::Warning);

    DesktopPlatform platform(config);
    LuaRuntime runtime;
    BindGameApi(runtime);
    Launcher launcher(platform.Services(runtime), {{"embed"}, "device-1"});
    std::vector<LauncherState> states;
    // Records the state before it answers, and calls Confirm from inside the handler, so the
    // launcher has to bear being called back there.
    launcher.SetStateHandler([&](const LauncherState& state) {
        states.push_back(state);
        if (state.box) {
            launcher.Confirm();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each pass gives the launcher a sixtieth of a second and sleeps 5 ms, so its time can run
    // ahead of the wall clock; the deadline keeps a stuck launch from hanging the test.
    while (!launcher.quitRequested() && std::chrono::steady_clock::now() < deadline) {
        launcher.RunFrame(1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(launcher.quitRequested());
    EXPECT_EQ(launcher.exitCode(), kExitNetworkError);

    ASSERT_FALSE(states.empty());
    for (std::size_t i = 1; i < states.size(); ++i) {
        EXPECT_NE(states[i], states[i - 1]) << "a state handed over twice, at " << i;
    }
    // The box is in the last state handed over, so confirming it ended the launch without another
    // state.
    ASSERT_TRUE(states.back().box);
    EXPECT_EQ(states.back().box->cancel, "");
    // The launcher and the platform still live here, so the lines are read under the sink's mutex.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    for (const Line& line : lines) {
        EXPECT_GE(line.level, LogLevel::Warning) << line.text;
        EXPECT_FALSE(line.subsystem.empty()) << line.text;
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const Line& l) { return l.subsystem == "launcher"; }));
}

}  // namespace
}  // namespace tavelo
