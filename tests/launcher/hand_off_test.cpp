/*
 * Drives the launcher's hand-off to the game through OpenMovie::StartGame. StartGame loads the
 * images named in the metadata list, then loads the game assembly and calls its entry point, so
 * bundles and the installed manifest must be on disk before it is called. In the fixture's tests
 * the bundles are short texts that FakeRuntime turns into a load, a start or a failure; the Lua
 * tests at the end run real scripts. Outcomes are read from the runtime, the memory log, the
 * stored settings and the error box.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utility.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "support/launcher_harness.h"
#include "tavelo/lua_runtime.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using engine::MetadataMode;
using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::TestPlayerOptions;

constexpr const char* kHandOffKey = "QX_LAST_CHECK_SECONDS";

// An installed manifest listing the named bundles with the digests of their files as they
// are now.
std::string Manifest(LauncherHarness& harness, const std::vector<std::string>& names) {
    // Each line is built from the file as it lies on disk at this moment, so a test writes its
    // bundles first and alters them afterwards if it wants a mismatch.
    std::string text = "JWGame Version = 1.14.222|1|1\n";
    for (const std::string& name : names) {
        const std::string path = harness.test().Path("Bundles/" + name + ".bundle");
        text += "0:" + name + ":1:" + qx::Utility::SHA1File(path) + ":" +
                std::to_string(qx::Utility::GetFileSize(path)) + "\n";
    }
    return text;
}

class HandOffTest : public ::testing::Test {
protected:
    HandOffTest() { harness_.Build(); }

    std::vector<std::string> Metadata() const {
        std::vector<std::string> images;
        for (const auto& [image, mode] : runtime_.metadata) {
            EXPECT_EQ(mode, MetadataMode::SuperSet);
            images.push_back(image);
        }
        return images;
    }

    // The harness is handed a pointer to the runtime, so the runtime is declared before it:
    // members are destroyed in reverse order, and the log outlives both.
    engine::ScopedMemoryLog log_;
    FakeRuntime runtime_;
    LauncherHarness harness_{TestPlayerOptions{.runtime = &runtime_}};
};

TEST_F(HandOffTest, LoadsListedMetadataThenStartsTheGame) {
    struct Case {
        const char* list;
        std::vector<std::string> loaded;
        const char* error;  // the one error line holds this, or nullptr for no error
    };
    // Empty parts between colons are skipped. The byte-order mark stands in a literal of its own
    // because a hex escape takes every hex digit that follows: \xBFa would be read as one escape.
    // A name that is refused, missing or not loadable costs one error line, and the names after it
    // still load.
    const Case cases[] = {
        {"a::b", {"image a", "image b"}, nullptr},
        {":a:b:", {"image a", "image b"}, nullptr},
        // A leading byte-order mark is not part of the first name.
        {"\xEF\xBB\xBF"
         "a:b",
         {"image a", "image b"},
         nullptr},
        // The line break belongs to the last name.
        {"a:b\n", {"image a"}, "refused Bundles/b\\x0a.bundle: not a plain file name"},
        {"a:missing:b", {"image a", "image b"}, "cannot read Bundles/missing.bundle"},
        {"a:bad:b", {"image a", "image b"}, "not a metadata image"},
        // Not a plain file name, though the file is there.
        {"a:../b", {"image a"}, "refused Bundles/../b.bundle: not a plain file name"},
        {"", {}, nullptr},
    };
    harness_.WriteData("Bundles/a.bundle", "image a");
    harness_.WriteData("Bundles/b.bundle", "image b");
    harness_.WriteData("Bundles/bad.bundle", "throw");
    // This is where "../b" would lead from Bundles. If the name were followed, "outside Bundles"
    // would turn up among the loaded images, so the case cannot pass merely because a file is
    // missing.
    harness_.WriteData("b.bundle", "outside Bundles");
    harness_.WriteData("Bundles/hybridscripts.bundle", "game");
    for (const Case& c : cases) {
        // The cases share one runtime and one log, so both are emptied; what an earlier case
        // loaded or logged would otherwise count in this one.
        runtime_.metadata.clear();
        runtime_.started.clear();
        log_->Clear();
        harness_.WriteData("Bundles/hybrid.bundle", c.list);
        harness_.movie().StartGame();
        EXPECT_EQ(Metadata(), c.loaded) << "list: " << c.list;
        EXPECT_EQ(log_->Count(LogLevel::Error), c.error ? 1u : 0u) << "list: " << c.list;
        if (c.error) {
            EXPECT_TRUE(log_->Contains(LogLevel::Error, c.error)) << "list: " << c.list;
        }
        // The game starts even when a metadata image could not be loaded, and exactly once for
        // each call of StartGame.
        EXPECT_EQ(runtime_.started, std::vector<std::string>{"game"}) << "list: " << c.list;
    }
}

TEST_F(HandOffTest, StartsWithoutMetadataListAndStoresLocalTicks) {
    // An offset other than zero makes local and UTC ticks differ, here by 28800 seconds, so
    // storing the wrong one fails the comparison below.
    harness_.test().clock().SetLocalOffsetTicks(8 * 3600 * engine::kTicksPerSecond);
    harness_.WriteData("Bundles/hybridscripts.bundle", "game");
    harness_.movie().StartGame();

    EXPECT_TRUE(runtime_.metadata.empty());
    EXPECT_EQ(runtime_.started, std::vector<std::string>{"game"});
    const std::string stored = harness_.test().settings().GetString(kHandOffKey);
    EXPECT_EQ(stored, std::to_string(harness_.test().clock().UtcNowTicks() +
                                     8 * 3600 * engine::kTicksPerSecond));
    // Eighteen digits put the number between 10^17 and 10^18, which catches a wrong unit that both
    // sides of the comparison might share.
    EXPECT_EQ(stored.size(), 18u);
    EXPECT_FALSE(harness_.movie().goMessageBox->activeSelf());
}

TEST_F(HandOffTest, MetadataImageMustMatchTheManifest) {
    harness_.WriteData("Bundles/a.bundle", "image a");
    harness_.WriteData("Bundles/b.bundle", "image b");
    harness_.WriteData("Bundles/hybridscripts.bundle", "game");
    // The digests are taken while b still holds its first bytes; the next line changes the file,
    // so b alone disagrees with the manifest. In the tests above no manifest is installed and the
    // images load without one.
    harness_.WriteData("Bundles/assetinfo.bundle", Manifest(harness_, {"a", "b", "hybridscripts"}));
    harness_.WriteData("Bundles/b.bundle", "image b, altered");
    harness_.WriteData("Bundles/hybrid.bundle", "a:b");
    harness_.movie().StartGame();

    EXPECT_EQ(Metadata(), std::vector<std::string>{"image a"});
    EXPECT_TRUE(log_->Contains(LogLevel::Error, "refused Bundles/b.bundle: its SHA-1"));
    EXPECT_EQ(runtime_.started, std::vector<std::string>{"game"});
}

TEST_F(HandOffTest, NoHandOffShowsTheErrorBoxThatQuits) {
    struct Case {
        const char* name;
        std::optional<std::string> assembly;  // nothing: no file
        bool tampered;                        // the file differs from the manifest's digest
        std::string reason;                   // what the command line hears, from its start
    };
    // The cases follow the steps of the hand-off: read the file, compare its digest, load it, find
    // the type, find the method, call it. Each fails at one step with those before it passing.
    const Case cases[] = {
        {"missing", std::nullopt, false,
         "cannot read Bundles/hybridscripts.bundle: it is missing or unreadable"},
        {"tampered", "game", true, "refused Bundles/hybridscripts.bundle: its SHA-1 "},
        {"not loadable", "throw", false, "the game assembly does not load: not an assembly image"},
        {"no type", "no type", false,
         "the game assembly Bundles/hybridscripts.bundle has no type QX.Launch"},
        {"no method", "no start", false,
         "the type QX.Launch of Bundles/hybridscripts.bundle has no method Start"},
        {"start fails", "start fails", false,
         "QX.Launch.Start failed: attempt to call a nil value"},
    };
    for (const Case& c : cases) {
        // Each case has a log, runtime and harness of its own, so an open box or a quit request
        // left by one cannot satisfy the checks of the next.
        engine::ScopedMemoryLog log;
        FakeRuntime runtime;
        LauncherHarness harness(TestPlayerOptions{.runtime = &runtime});
        OpenMovie& movie = harness.Build();
        if (c.assembly) {
            harness.WriteData("Bundles/hybridscripts.bundle", *c.assembly);
            // Listing the digest of even an unloadable image lets it pass the comparison, so the
            // failure comes from the later step that the case names.
            harness.WriteData("Bundles/assetinfo.bundle", Manifest(harness, {"hybridscripts"}));
            if (c.tampered) {
                harness.WriteData("Bundles/hybridscripts.bundle", "game, altered");
            }
        }
        movie.StartGame();

        EXPECT_TRUE(runtime.started.empty()) << c.name;
        EXPECT_FALSE(harness.test().settings().HasKey(kHandOffKey)) << c.name;
        EXPECT_EQ(log->Count(LogLevel::Error), 1u) << c.name;
        ASSERT_TRUE(movie.goMessageBox->activeSelf()) << c.name;
        EXPECT_TRUE(movie.goOK->activeSelf()) << c.name;
        EXPECT_EQ(movie.lbTitle->text, "提示");
        EXPECT_EQ(movie.lbContent->text, "游戏内容无法启动，请稍后重启游戏重试。");
        EXPECT_TRUE(movie.endReason().starts_with(c.reason)) << c.name << ": " << movie.endReason();
        EXPECT_TRUE(log->Contains(LogLevel::Error, c.reason)) << c.name;
        movie.OnClickConfirm();
        EXPECT_TRUE(harness.player().quitRequested()) << c.name;
        EXPECT_EQ(harness.player().exitCode(), kExitNoHandOff) << c.name;
    }
}

// A persistent folder made by hand, as a content update leaves it: an installed manifest, a
// metadata image and a Lua game assembly that calls back into the app.
TEST(LuaHandOffTest, LauncherReachesTheGameEntryPoint) {
    engine::ScopedMemoryLog log;
    engine::LuaRuntime runtime;
    LauncherHarness harness(TestPlayerOptions{.runtime = &runtime});
    // Greeting is defined in the metadata image alone, so the line logged by Start shows that the
    // image ran first and in the same Lua state as the game.
    harness.WriteData("Bundles/shared.bundle", "function Greeting() return 'from metadata' end\n");
    harness.WriteData("Bundles/hybridscripts.bundle",
                      "QX = QX or {}\n"
                      "QX.Launch = {}\n"
                      "function QX.Launch.Start()\n"
                      "  tavelo.log('QX.Launch.Start ' .. Greeting())\n"
                      "  tavelo.quit(0)\n"
                      "end\n");
    harness.WriteData("Bundles/hybrid.bundle", "shared");
    harness.WriteData("Bundles/assetinfo.bundle", Manifest(harness, {"shared", "hybridscripts"}));

    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return movie.txLogo->alpha == 1.0f; }));
    movie.StartGame();

    EXPECT_TRUE(log->Contains(LogLevel::Info, "QX.Launch.Start from metadata"));
    EXPECT_EQ(log->Count(LogLevel::Error), 0u);
    EXPECT_TRUE(harness.player().quitRequested());
    EXPECT_EQ(harness.player().exitCode(), 0);
    EXPECT_TRUE(harness.test().settings().HasKey(kHandOffKey));
}

// The error of a game that raises names the bundle's file, where its developer looks, and not
// the runtime's name of the source.
TEST(LuaHandOffTest, AStartThatRaisesIsToldWithTheBundlesFileName) {
    engine::ScopedMemoryLog log;
    engine::LuaRuntime runtime;
    LauncherHarness harness(TestPlayerOptions{.runtime = &runtime});
    // The error is raised on the third line of this script, which is where the 3 in the expected
    // message comes from.
    harness.WriteData("Bundles/hybridscripts.bundle",
                      "QX = {Launch = {}}\n"
                      "function QX.Launch.Start()\n"
                      "  error('no table')\n"
                      "end\n");
    OpenMovie& movie = harness.Build();
    movie.StartGame();

    EXPECT_FALSE(movie.handedOff());
    EXPECT_EQ(movie.lbContent->text, "游戏内容无法启动，请稍后重启游戏重试。");
    EXPECT_THAT(movie.endReason(),
                ::testing::HasSubstr("Bundles/hybridscripts.bundle:3: no table"));
    EXPECT_EQ(movie.endReason().find("assembly:"), std::string::npos) << movie.endReason();
    EXPECT_TRUE(log->Contains(LogLevel::Error, "Bundles/hybridscripts.bundle:3: no table"));
}

}  // namespace
}  // namespace tavelo
