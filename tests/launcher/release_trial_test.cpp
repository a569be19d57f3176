#include "launcher/release_trial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/utility.h"
#include "engine/log.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "support/launcher_harness.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::TestPlayerOptions;
using Bundle = LauncherHarness::Bundle;
namespace fs = std::filesystem;

constexpr const char* kGood = "1.14.223";  // the last good release, installed and confirmed
constexpr const char* kNew = "1.14.224";   // the new release the server offers
const Bundle kCards{"cards", 1, "cards of 1.14.223"};  // the same in both releases
const Bundle kGoodGame{"hybridscripts", 1, "game 1.14.223"};
constexpr const char* kNewGame = "game 1.14.224";

// How one run of the app goes once the launcher is done.
enum class Ending {
    Raises,            // the new release's entry point fails: the launcher ends without the game
    Killed,            // the game runs and the process is killed
    Quits,             // the game runs and quits cleanly (status 0)
    Confirms,          // the game confirms its release and quits
    RunsLong,          // the game runs past content.trial_seconds and quits
    HidesAndRunsLong,  // the same, with the launcher's objects hidden by the game
    Errs,              // the game logic's callback raises, then it quits
    ConfirmsThenErrs,  // the game confirms, then a callback of it raises
};

// An app with the last good release installed, offered a new release whose game assembly is
// `game` (FakeRuntime's images) and whose "cards" bundle is unchanged; started again and again.
class TrialWorld {
public:
    TrialWorld(const std::string& game, int trialSeconds) {
        h.test().config().content.trial_seconds = trialSeconds;
        h.WriteData("Bundles/cards.bundle", kCards.bytes);
        h.WriteData("Bundles/hybridscripts.bundle", kGoodGame.bytes);
        h.WriteData("Bundles/assetinfo.bundle",
                    LauncherHarness::ManifestText({kCards, kGoodGame}, kGood));
        const std::string& key = h.test().config().keys.server_values;
        h.ServeVersion(h.domain(), std::string(R"({"minor": ")") + kNew +
                                       R"(", "domains": {"clientResource": ")" +
                                       qx::Utility::EncryptServerValue("http://cdn1.test", key) +
                                       R"("}})");
        h.ServeRelease(std::string("http://cdn1.test/release/") + kNew + "/android/",
                       {kCards, {"hybridscripts", 2, game}}, kNew);
    }

    // One start of the app, until the launcher hands off or shows its box, then `run`.
    void Launch(Ending run) {
        OpenMovie& movie = launches_++ == 0 ? h.Build() : h.Relaunch(killed_);
        h.player().SetDeviceUniqueIdentifier("device-7");
        ASSERT_TRUE(
            h.StepUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));
        // The reports it started are given the frames to be sent.
        h.StepUntil([&] { return !movie.IsTaskRunning("SubmitNetWorkError"); });
        switch (run) {
            case Ending::Confirms:
                movie.ConfirmRelease();
                break;
            case Ending::HidesAndRunsLong:
                h.player().Find("OpenMovie")->SetActive(false);
                [[fallthrough]];
            case Ending::RunsLong:
                for (int second = 0; second <= h.test().config().content.trial_seconds; ++second) {
                    h.test().Step(1.0);
                }
                break;
            case Ending::Errs:
                h.player().GameLogicFailed("tavelo.NUVA.OnLogin failed: assembly:12: boom");
                break;
            case Ending::ConfirmsThenErrs:
                movie.ConfirmRelease();
                h.player().GameLogicFailed("tavelo.NUVA.OnLogin failed: assembly:12: boom");
                break;
            default:
                break;
        }
        h.StepUntil([&] { return !movie.IsTaskRunning("SubmitNetWorkError"); });
        killed_ = run == Ending::Killed;
    }

    std::optional<std::string> Read(const std::string& relative) {
        return engine::Files::ReadAll(h.test().Path(relative));
    }
    std::string Installed() {
        const auto manifest = engine::Files::ReadAll(h.test().Path("Bundles/assetinfo.bundle"));
        return manifest ? std::string(qx::ManifestContentVersion(*manifest)) : "";
    }
    bool Kept() { return fs::exists(h.test().Path("KeptBundles/assetinfo.bundle")); }
    ReleaseTrial Trial() { return ReleaseTrial(h.test().settings(), h.test().dataDir()); }

    // What the reports of the new release's life said, in order: "installed", "failed",
    // "confirmed", "rolled back".
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        const std::string release = std::string("release ") + kNew + " ";
        for (const auto& sent : h.http().SentTo(h.test().config().report.url)) {
            const std::string& uri = sent.fields.front().second;
            const std::size_t at = uri.find(release);
            if (at != std::string::npos) {
                const std::size_t from = at + release.size();
                events.push_back(uri.substr(from, uri.find(" on ", from) - from));
            }
        }
        return events;
    }

    FakeRuntime runtime;

private:
    LauncherHarness h{TestPlayerOptions{.runtime = &runtime}};
    int launches_ = 0;
    bool killed_ = false;
};

TEST(ReleaseTrials, EachWayATrialEndsLeavesWhatIsInstalledAndStored) {
    engine::ScopedMemoryLog log;
    struct Row {
        const char* name;
        std::string game;  // the new release's assembly
        std::vector<Ending> runs;
        int trialSeconds = 30;
        // Then, at the next start: the games started over all runs, that next start included.
        std::vector<std::string> started;
        std::string installed;
        bool failed = false;  // marked never to be installed again
        bool onTrial = false;
        bool kept = false;  // the last good release still kept
        std::vector<std::string> events;
    };
    const std::string good = kGoodGame.bytes;
    const Row rows[] = {
        {"raises at start, twice: the second start hands off the last good release",
         "start fails",
         {Ending::Raises, Ending::Raises},
         30,
         {good, good},
         kGood,
         true,
         false,
         false,
         {"installed", "failed", "rolled back"}},
        {"its entry point is missing",
         "no start",
         {Ending::Raises, Ending::Raises},
         30,
         {good, good},
         kGood,
         true,
         false,
         false,
         {"installed", "failed", "rolled back"}},
        {"killed before confirmation, twice",
         kNewGame,
         {Ending::Killed, Ending::Killed},
         30,
         {kNewGame, kNewGame, good},
         kGood,
         true,
         false,
         false,
         {"installed", "failed", "rolled back"}},
        {"killed once, then confirmed",
         kNewGame,
         {Ending::Killed, Ending::Confirms},
         30,
         {kNewGame, kNewGame, kNewGame},
         kNew,
         false,
         false,
         false,
         {"installed", "failed", "confirmed"}},
        {"confirmed by the call",
         kNewGame,
         {Ending::Confirms},
         30,
         {kNewGame, kNewGame},
         kNew,
         false,
         false,
         false,
         {"installed", "confirmed"}},
        {"confirmed by the timer",
         kNewGame,
         {Ending::RunsLong},
         30,
         {kNewGame, kNewGame},
         kNew,
         false,
         false,
         false,
         {"installed", "confirmed"}},
        {"confirmed by the timer while the launcher is hidden",
         kNewGame,
         {Ending::HidesAndRunsLong},
         30,
         {kNewGame, kNewGame},
         kNew,
         false,
         false,
         false,
         {"installed", "confirmed"}},
        {"with the timer off only the call confirms",
         kNewGame,
         {Ending::RunsLong},
         0,
         {kNewGame, kNewGame},
         kNew,
         false,
         true,
         true,
         {"installed"}},
        {"clean quits leave it on trial",
         kNewGame,
         {Ending::Quits, Ending::Quits},
         30,
         {kNewGame, kNewGame, kNewGame},
         kNew,
         false,
         true,
         true,
         {"installed"}},
        {"a runtime error after confirmation rolls nothing back",
         kNewGame,
         {Ending::ConfirmsThenErrs},
         30,
         {kNewGame, kNewGame},
         kNew,
         false,
         false,
         false,
         {"installed", "confirmed"}},
        {"runtime errors before confirmation, twice",
         kNewGame,
         {Ending::Errs, Ending::Errs},
         30,
         {kNewGame, kNewGame, good},
         kGood,
         true,
         false,
         false,
         {"installed", "failed", "rolled back"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrialWorld world(row.game, row.trialSeconds);
        for (Ending run : row.runs) {
            world.Launch(run);
        }
        world.Launch(Ending::Quits);
        EXPECT_EQ(world.runtime.started, row.started);
        EXPECT_EQ(world.Installed(), row.installed);
        EXPECT_EQ(world.Trial().IsFailed(kNew), row.failed);
        EXPECT_EQ(world.Trial().OnTrial(kNew) == kNew, row.onTrial);
        EXPECT_EQ(world.Kept(), row.kept);
        EXPECT_EQ(world.Events(), row.events);
        // The release that went back is the last good one, byte for byte.
        if (row.installed == kGood) {
            EXPECT_EQ(world.Read("Bundles/hybridscripts.bundle"), good);
        }
    }
}

// A return to the last good release that a kill cut after any of its steps is finished by the
// next launch: "Bundles" then holds the last good release byte for byte (its signature too, or
// none where it had none), and nothing is kept.
TEST(ReleaseTrials, AReturnKilledAfterAnyOfItsStepsIsFinishedByTheNextLaunch) {
    struct Variant {
        const char* name;
        bool keptSignature;  // the last good release's manifest was signed
        bool kept;           // a last good release is kept at all
    };
    for (const Variant& v : {Variant{"signed", true, true}, Variant{"unsigned", false, true},
                             Variant{"nothing kept", false, false}}) {
        for (std::size_t cut = 0;; ++cut) {
            SCOPED_TRACE(std::string(v.name) + ", killed after step " + std::to_string(cut));
            testing::TempDir dir;
            engine::MemorySettingsStore settings;
            auto write = [&](const std::string& relative, const std::string& bytes) {
                fs::create_directories(fs::path(dir.path() + "/" + relative).parent_path());
                engine::Files::WriteAtomic(dir.path() + "/" + relative, bytes);
            };
            write("Bundles/assetinfo.bundle", LauncherHarness::ManifestText({}, kNew));
            write("Bundles/assetinfo.bundle.sig", "signature of 1.14.224");
            write("Bundles/cards.bundle", "cards");
            write("Bundles/hybridscripts.bundle", "game 1.14.224");
            if (v.kept) {
                write("KeptBundles/assetinfo.bundle", LauncherHarness::ManifestText({}, kGood));
                write("KeptBundles/hybridscripts.bundle", "game 1.14.223");
                write("KeptBundles/sounds.bundle", "sounds 1.14.223");
                if (v.keptSignature) {
                    write("KeptBundles/assetinfo.bundle.sig", "signature of 1.14.223");
                }
            }
            ReleaseTrial trial(settings, dir.path());
            trial.BeginGoingBack(kNew);
            const std::vector<ReleaseTrial::Step> steps = trial.RestoreSteps();
            if (cut > steps.size()) {
                break;
            }
            for (std::size_t i = 0; i < cut; ++i) {
                ReleaseTrial::Apply(steps[i]);
            }

            ReleaseTrial next(settings, dir.path());
            EXPECT_TRUE(next.FinishInterruptedRollback());
            auto read = [&](const std::string& relative) {
                return engine::Files::ReadAll(dir.path() + "/" + relative);
            };
            using Bytes = std::optional<std::string>;
            EXPECT_EQ(read("Bundles/assetinfo.bundle"),
                      v.kept ? Bytes(LauncherHarness::ManifestText({}, kGood)) : std::nullopt);
            EXPECT_EQ(read("Bundles/assetinfo.bundle.sig"),
                      v.keptSignature ? Bytes("signature of 1.14.223") : std::nullopt);
            EXPECT_EQ(read("Bundles/hybridscripts.bundle"),
                      v.kept ? "game 1.14.223" : "game 1.14.224");
            EXPECT_EQ(read("Bundles/sounds.bundle"),
                      v.kept ? Bytes("sounds 1.14.223") : std::nullopt);
            EXPECT_EQ(read("Bundles/cards.bundle"), "cards");
            EXPECT_FALSE(fs::exists(dir.path() + "/KeptBundles"));
            EXPECT_EQ(next.Returning(), "");
            EXPECT_FALSE(ReleaseTrial(settings, dir.path()).FinishInterruptedRollback());
        }
    }
}

}  // namespace
}  // namespace tavelo
