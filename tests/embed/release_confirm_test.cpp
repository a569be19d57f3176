// The game logic confirms its release through tavelo.Launcher.ConfirmRelease, and an embedding
// engine through Launcher::ConfirmRelease.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/settings_keys.h"
#include "embed/game_api.h"
#include "engine/log.h"
#include "launcher/open_movie.h"
#include "support/launcher_harness.h"
#include "tavelo/lua_runtime.h"

namespace tavelo {
namespace {

using testing::LauncherHarness;
using testing::TestPlayerOptions;

TEST(ReleaseConfirmation, TheGameLogicConfirmsItsReleaseOnTrialFromLua) {
    engine::ScopedMemoryLog log;
    engine::LuaRuntime runtime;
    BindGameApi(runtime);
    LauncherHarness h(TestPlayerOptions{.runtime = &runtime});
    const LauncherHarness::Bundle game{"hybridscripts", 2,
                                       "QX = {Launch = {}}\n"
                                       "function QX.Launch.Start()\n"
                                       "  tavelo.Launcher.ConfirmRelease()\n"
                                       "end\n"};
    h.WriteData("Bundles/hybridscripts.bundle", game.bytes);
    // The installed manifest lists the game at 1.14.224, the kept one is an older 1.14.223. With
    // the trial key set to the installed release, this is the state of an update that has not yet
    // proved itself.
    h.WriteData("Bundles/assetinfo.bundle", LauncherHarness::ManifestText({game}, "1.14.224"));
    h.WriteData("KeptBundles/assetinfo.bundle", LauncherHarness::ManifestText({}, "1.14.223"));
    auto& settings = h.test().settings();
    settings.SetString(settings_keys::kTrialRelease, "1.14.224");

    OpenMovie& movie = h.Build();
    movie.StartGame();

    ASSERT_TRUE(movie.handedOff()) << movie.endReason();
    // Confirming clears both trial keys and deletes the kept bundles: with the release accepted,
    // there is nothing left to go back to.
    EXPECT_FALSE(settings.HasKey(settings_keys::kTrialRelease));
    EXPECT_FALSE(settings.HasKey(settings_keys::kTrialRunning));
    EXPECT_FALSE(std::filesystem::exists(h.test().Path("KeptBundles")));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info, "release 1.14.224 is confirmed"));
}

}  // namespace
}  // namespace tavelo
