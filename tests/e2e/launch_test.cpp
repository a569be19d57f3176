// `tavelo launch` against `tavelo serve`: the real binaries, over loopback only. The server's
// injected faults stand for servers that are down, and SIGKILL for an app killed mid-update.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "common/utility.h"
#include "e2e/launch_world.h"
#include "support/other_user.h"
#include "support/process.h"
#include "support/random_bytes.h"
#include "support/small_disk.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Faults that take down the version service of every domain of `lists`.
std::vector<std::string> VersionServicesDown(const std::vector<std::vector<std::string>>& lists) {
    std::vector<std::string> faults;
    for (const auto& list : lists) {
        for (const std::string& domain : list) {
            faults.push_back("gm." + domain + "/v=status:503");
        }
    }
    return faults;
}

std::string Setting(const LaunchWorld& world, const std::string& key) {
    ProcessResult result = RunTavelo({"settings", "get", key, "--data-dir", world.dataDir()});
    return result.status == 0 ? result.out : "(absent: " + result.err + ")";
}

#define SKIP_WITHOUT_ICMP()                                                                      \
    if (!IcmpAvailable()) {                                                                      \
        GTEST_SKIP() << "the launcher's reachability probe needs ICMP echoes, and this process " \
                        "may open neither a ping socket (net.ipv4.ping_group_range) nor a raw "  \
                        "socket";                                                                \
    }

TEST(Launch, ForcedUpdateExitsFourAndPrintsTheLink) {
    LaunchWorld world;
    world.Publish("1.14.223", LaunchWorld::kAppBuild + 1);
    world.Serve();
    ProcessResult result = world.Launch();
    EXPECT_EQ(result.status, 4) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr(LaunchWorld::kDownloadLink));
    EXPECT_FALSE(fs::exists(world.bundlesDir() + "/hybridscripts.bundle"));

    // The link comes from the server: it reaches the terminal with its control characters
    // escaped, never as a sequence that the terminal would act on.
    auto record = nlohmann::ordered_json::parse(
        engine::Files::ReadAll(world.servedDir() + "/version.json").value_or("{}"));
    record["download"] = "http://www.e2e.test/\x1b]0;owned\x07tavelo.apk";
    world.ServeRecord(record);
    ProcessResult hostile = world.Launch();
    EXPECT_EQ(hostile.status, 4) << hostile.out << hostile.err;
    EXPECT_THAT(hostile.out, HasSubstr("http://www.e2e.test/\\x1b]0;owned\\x07tavelo.apk"));
    EXPECT_EQ(hostile.out.find('\x1b'), std::string::npos);
}

struct FailoverCase {
    const char* name;
    std::vector<std::string> faults;
    std::string fallbackList;  // served as the fallback host's list, when not empty
    std::string domainUsed;    // the domain whose services the launch ends on
};

void PrintTo(const FailoverCase& c, std::ostream* os) { *os << c.name; }

class Failover : public ::testing::TestWithParam<FailoverCase> {};

TEST_P(Failover, EndsInstalledOnTheDomainThatAnswers) {
    SKIP_WITHOUT_ICMP();
    const FailoverCase& c = GetParam();
    LaunchWorld world;
    world.Publish();
    if (!c.fallbackList.empty()) {
        world.WriteServed("domain/updateDomainFinal.text", c.fallbackList);
    }
    world.Serve(c.faults);
    ProcessResult result = world.Launch();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    // The launcher stores the domain whose version service answered, to start there next time.
    EXPECT_EQ(Setting(world, "QX_FAST_DOMAIN"), c.domainUsed + "\n");
    EXPECT_THAT(world.Reports(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Launch, Failover,
    ::testing::Values(FailoverCase{"FirstDomainDownSecondAnswers",
                                   {"gm." + LaunchWorld::kPrimary[0] + "/v=status:503"},
                                   "",
                                   LaunchWorld::kPrimary[1]},
                      FailoverCase{
                          "EveryDomainDownFallbackHostAnswersANewList",
                          VersionServicesDown({LaunchWorld::kPrimary, LaunchWorld::kOverseas}),
                          LaunchWorld::kListed[0] + ";" + LaunchWorld::kListed[1],
                          LaunchWorld::kListed[0]}),
    [](const ::testing::TestParamInfo<FailoverCase>& param) {
        return std::string(param.param.name);
    });

TEST(Launch, EverythingDownExitsThreeAndPostsASignedReportOfTypeFour) {
    SKIP_WITHOUT_ICMP();
    LaunchWorld world;
    world.Publish();
    std::vector<std::string> faults =
        VersionServicesDown({LaunchWorld::kPrimary, LaunchWorld::kOverseas});
    faults.push_back(std::string(LaunchWorld::kFallbackHost) +
                     "/domain/updateDomainFinal.text=status:503");
    world.Serve(faults);
    ProcessResult result = world.Launch();
    EXPECT_EQ(result.status, 3) << result.out << result.err;

    std::vector<nlohmann::ordered_json> reports = world.Reports();
    ASSERT_EQ(reports.size(), 1u) << result.err;
    const nlohmann::ordered_json& report = reports[0];
    std::vector<std::string> fields;
    for (const auto& [key, value] : report.items()) {
        fields.push_back(key);
    }
    EXPECT_THAT(fields, ElementsAre("uri", "code", "channel", "version", "time", "sign"));
    // Type 4 with empty data, on the last domain of the chain, where the failover ended.
    EXPECT_EQ(report["uri"], LaunchWorld::kOverseas.back() + "_4_");
    EXPECT_EQ(report["code"], std::to_string(LaunchWorld::kAppBuild));
    EXPECT_EQ(report["version"], LaunchWorld::kAppVersion);
    std::string signedText;
    for (const char* key : {"uri", "code", "channel", "version", "time"}) {
        signedText += report[key].get<std::string>();
    }
    std::string sign = qx::Utility::MD5Str(signedText + LaunchWorld::kReportToken);
    std::transform(sign.begin(), sign.end(), sign.begin(), ::tolower);
    EXPECT_EQ(report["sign"], sign);
}

// content verify of a served release goes where the configuration's [resolve] points, as a
// launch does: the world's hosts exist nowhere else.
TEST(Launch, ContentVerifyOfAServedReleaseFollowsTheConfigurationsNameOverrides) {
    LaunchWorld world;
    world.Publish();
    world.Serve();
    const std::string domain = LaunchWorld::kPrimary[0];
    const ProcessResult verify =
        RunTavelo({"content", "verify", "http://update." + domain + "/release/1.14.223/android/",
                   "--record", "http://gm." + domain + "/v?channel=android_quiver&version=77",
                   "--config", world.ConfigPath()});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_THAT(verify.out, HasSubstr("release ok"));
}

TEST(Launch, LargeDownloadDeclinedExitsFiveAndWithYesProceeds) {
    LaunchWorld world;
    // 40 MiB alone already makes the download large enough to ask.
    world.AddBundle("large.bundle", std::string(40u << 20, 'L'));
    world.Publish();
    world.Serve();

    ProcessResult declined = world.Launch();
    EXPECT_EQ(declined.status, 5) << declined.out << declined.err;
    EXPECT_NE(declined.err.find("is answered with cancel; run with --yes to confirm it"),
              std::string::npos)
        << declined.err;
    EXPECT_NE(declined.out.find("tavelo launch: ended with status 5 (the content download was "
                                "declined); nothing was downloaded or copied"),
              std::string::npos)
        << declined.out;
    EXPECT_FALSE(fs::exists(world.bundlesDir() + "/large.bundle"));
    EXPECT_FALSE(fs::exists(world.bundlesDir() + "/assetinfo.bundle"));

    ProcessResult confirmed = world.Launch({"--yes"});
    EXPECT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err;
    EXPECT_NE(confirmed.out.find("ended with status 0 (the game logic ran and quit); downloaded "),
              std::string::npos)
        << confirmed.out;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
}

// The app's "Bundles" folder while a launch runs.
struct BundlesSeen {
    int whole = 0;  // bundle files under their own names
    // Files still being written, or left by a killed run: a download arrives beside its bundle.
    std::set<std::string> temporaries;
};

BundlesSeen Look(const std::string& folder) {
    BundlesSeen seen;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.ends_with(".download")) {
            seen.temporaries.insert(name);
        } else if (name.ends_with(".bundle") && name != "assetinfo.bundle") {
            ++seen.whole;
        }
    }
    return seen;
}

// Where a kill test stops a launch: once what it counts reaches `atLeast` and, when `writing`,
// while this run is writing a bundle (a temporary file that the runs before did not leave).
struct KillPoint {
    const char* name;
    int atLeast;
    bool writing;
};

// Starts a launch and kills it at `point`, counting with `counted`: the launch must still be
// running then.
void KillLaunchAt(LaunchWorld& world, const std::function<int()>& counted, const KillPoint& point) {
    const std::set<std::string> leftOver = Look(world.bundlesDir()).temporaries;
    auto reached = [&] {
        const BundlesSeen seen = Look(world.bundlesDir());
        const bool written =
            std::any_of(seen.temporaries.begin(), seen.temporaries.end(),
                        [&](const std::string& t) { return !leftOver.contains(t); });
        return counted() >= point.atLeast && (written || !point.writing);
    };
    std::unique_ptr<ChildProcess> launch = world.StartLaunch();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!launch->Poll() && !reached() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    launch->Signal(SIGKILL);
    ASSERT_EQ(launch->Wait(10), 128 + SIGKILL)
        << "the launch ended before the point was reached: " << launch->Out() << launch->Err();
}

TEST(Launch, KilledAtSeveralPointsOfADownloadAndRunAgainEndsWithTheReleaseInstalled) {
    LaunchWorld world;
    // Large bundles, fetched first (the launcher goes from the last manifest entry to the first),
    // so that writes take long enough to be caught in the middle.
    for (int i = 1; i <= 6; ++i) {
        world.AddBundle("zz-" + std::to_string(i) + ".bundle",
                        std::string(4u << 20, static_cast<char>('0' + i)));
    }
    world.Publish();
    // One bundle after another, each answered after 0.1 s: side by side, the large ones would all
    // end at once, leaving no moment with five written and another being written.
    world.SetContent("download_concurrency", "1");
    world.Serve({"/release/*=delay:0.1"});

    const std::vector<KillPoint> points = {
        // counting the bundles written
        {"while the first bundle is written", 0, true},
        {"with three bundles written", 3, false},
        {"while a later bundle is written", 5, true},
        {"with all but two bundles written", 12, false},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        ASSERT_NO_FATAL_FAILURE(KillLaunchAt(
            world, [&] { return Look(world.bundlesDir()).whole; }, point));
        // Whatever the kill interrupted, nothing half-written stands under a bundle's name.
        EXPECT_THAT(world.ContentProblems(false), IsEmpty());
    }

    ProcessResult last = world.Launch();
    ASSERT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    // The temporary files that the killed runs left behind are cleared away.
    EXPECT_THAT(Look(world.bundlesDir()).temporaries, IsEmpty());
}

// Whether every bundle file in `folder` is the same-named file of one of `releases` (release
// folders), byte for byte: the names of those that are not.
std::vector<std::string> NotOf(const std::string& folder,
                               const std::vector<std::string>& releases) {
    std::vector<std::string> strangers;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".bundle") || name == "assetinfo.bundle") {
            continue;
        }
        const std::string digest = qx::Utility::SHA1File(entry.path().string());
        if (std::none_of(releases.begin(), releases.end(), [&](const std::string& release) {
                return fs::exists(release + "/" + name) &&
                       qx::Utility::SHA1File(release + "/" + name) == digest;
            })) {
            strangers.push_back(name);
        }
    }
    return strangers;
}

// An update keeps the bundles it replaces, with their manifest, beside "Bundles" until the new
// release is confirmed: wherever a kill cuts it, both folders hold only whole files of the two
// releases, and what is kept is the last good release's.
TEST(Launch, KilledAtSeveralPointsOfAnUpdateKeepsTheLastGoodReleaseWhole) {
    LaunchWorld world;
    for (int i = 1; i <= 6; ++i) {
        world.AddBundle("zz-" + std::to_string(i) + ".bundle",
                        std::string(4u << 20, static_cast<char>('0' + i)));
    }
    world.Publish("1.14.223");
    world.Serve();
    ASSERT_EQ(world.Launch().status, 0);
    const std::string good = world.releaseDir();
    // Content that no patch can make from the old: each bundle is downloaded whole, so that its
    // writing lasts long enough to be caught (a patch of a repeated byte is written in an instant).
    for (int i = 1; i <= 6; ++i) {
        world.AddBundle("zz-" + std::to_string(i) + ".bundle",
                        RandomBytes(4u << 20, static_cast<unsigned>(i)));
    }
    world.Publish("1.14.224");
    // One bundle after another, each answered after 0.1 s, so that every point lies well inside
    // the update rather than in its last milliseconds, which a launch that ends at its hand-off
    // may not leave.
    world.SetContent("download_concurrency", "1");
    world.Serve({"/release/*=delay:0.1"});
    const std::string kept = world.dataDir() + "/KeptBundles";
    auto keptBundles = [&] {
        std::error_code ec;
        int count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(kept, ec)) {
            count += entry.path().filename().string().starts_with("zz-");
        }
        return count;
    };

    const std::vector<KillPoint> points = {
        // counting the replaced bundles kept
        {"while the first new bundle is written", 0, true},
        {"with one bundle kept", 1, false},
        {"while a later bundle is written", 3, true},
        {"with all but one replaced bundle kept", 5, false},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        ASSERT_NO_FATAL_FAILURE(KillLaunchAt(world, keptBundles, point));
        EXPECT_THAT(NotOf(world.bundlesDir(), {good, world.releaseDir()}), IsEmpty());
        EXPECT_THAT(NotOf(kept, {good}), IsEmpty());
        if (fs::exists(kept + "/assetinfo.bundle")) {
            EXPECT_EQ(engine::Files::ReadAll(kept + "/assetinfo.bundle"),
                      engine::Files::ReadAll(good + "/assetinfo.bundle"));
        }
    }

    ProcessResult last = world.Launch();
    ASSERT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    // Kept: the replaced bundles, each the last good release's, and its manifest; nothing else.
    EXPECT_EQ(keptBundles(), 6);
    EXPECT_THAT(NotOf(kept, {good}), IsEmpty());
    EXPECT_EQ(engine::Files::ReadAll(kept + "/assetinfo.bundle"),
              engine::Files::ReadAll(good + "/assetinfo.bundle"));
    EXPECT_THAT(Look(world.bundlesDir()).temporaries, IsEmpty());
}

// A release whose game raises at start is tried twice, then the app goes back to the last good
// release in that same launch, tells the collector, and never takes the broken one again.
TEST(Launch, AReleaseThatCannotStartIsRolledBackAtItsSecondTrialAndNeverTakenAgain) {
    LaunchWorld world;
    world.Publish("1.14.223");
    world.Serve();
    ASSERT_EQ(world.Launch().status, 0);
    const std::string good = world.releaseDir();
    world.AddBundle("hybridscripts.bundle",
                    "QX = {Launch = {}}\n"
                    "function QX.Launch.Start()\n"
                    "  error('the table is missing')\n"
                    "end\n");
    world.Publish("1.14.224");

    const ProcessResult first = world.Launch();
    EXPECT_EQ(first.status, 6) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("游戏内容无法启动"));
    EXPECT_THAT(first.err, HasSubstr("tavelo: the game was not started: QX.Launch.Start failed: "
                                     "Bundles/hybridscripts.bundle:3: the table is missing"));

    const ProcessResult second = world.Launch();
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_THAT(second.err, HasSubstr("demo: logged in"));
    EXPECT_THAT(ContentProblems(world.bundlesDir(), good, true), IsEmpty());
    EXPECT_FALSE(fs::exists(world.dataDir() + "/KeptBundles"));

    const ProcessResult third = world.Launch();
    EXPECT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_THAT(third.out, Not(HasSubstr("Downloading")));
    EXPECT_THAT(ContentProblems(world.bundlesDir(), good, true), IsEmpty());

    std::vector<std::string> uris;
    for (const auto& report : world.Reports()) {
        uris.push_back(report["uri"]);
    }
    ASSERT_EQ(uris.size(), 1u);
    EXPECT_THAT(uris[0], HasSubstr("_6_release 1.14.224 rolled back on "));
    EXPECT_THAT(uris[0], HasSubstr(": QX.Launch.Start failed: Bundles/hybridscripts.bundle:3: "));
    std::vector<std::string> life;
    for (const auto& report : world.LifeReports()) {
        const std::string uri = report["uri"];
        life.push_back(uri.substr(uri.find("_7_") + 3, uri.find(" on ") - uri.find("_7_") - 3));
    }
    EXPECT_THAT(life, ElementsAre("release 1.14.223 installed", "release 1.14.224 installed",
                                  "release 1.14.224 failed"));
}

// A launch that ends at its hand-off still delivers the report that the hand-off posted (the
// release installed), even to a collector that takes a second to answer.
TEST(Launch, ALaunchEndingAtItsHandOffWaitsForItsReportToReachTheCollector) {
    LaunchWorld world;
    world.Publish();
    world.Serve({"collect.e2e.test/collect=delay:1"});
    const ProcessResult launch = world.Launch({"--exit-after-handoff"});
    ASSERT_EQ(launch.status, 0) << launch.out << launch.err;
    ASSERT_EQ(world.LifeReports().size(), 1u);
    EXPECT_THAT(std::string(world.LifeReports()[0]["uri"]),
                HasSubstr("_7_release 1.14.223 installed on "));
}

// A kill before the game confirms its release is forgiven once: the release is tried again,
// and only a second kill before the confirmation rolls it back.
TEST(Launch, AReleaseKilledTwiceBeforeItsConfirmationIsRolledBackAndOnceIsForgiven) {
    LaunchWorld world;
    world.Publish("1.14.223");
    world.Serve();
    ASSERT_EQ(world.Launch().status, 0);
    const std::string good = world.releaseDir();
    world.AddBundle("hybridscripts.bundle",
                    "QX = {Launch = {}}\n"
                    "function QX.Launch.Start()\n"
                    "  tavelo.log('the new release runs')\n"
                    "  while true do end\n"
                    "end\n");
    world.Publish("1.14.224");
    auto killWhenRunning = [&] {
        std::unique_ptr<ChildProcess> launch = world.StartLaunch();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!launch->Poll() && launch->Err().find("the new release runs") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        launch->Signal(SIGKILL);
        EXPECT_EQ(launch->Wait(10), 128 + SIGKILL) << launch->Out() << launch->Err();
        return launch->Err();
    };
    killWhenRunning();
    EXPECT_THAT(killWhenRunning(),
                HasSubstr("release 1.14.224 was on trial and the app ended before the game logic "
                          "confirmed the release: it is tried once more"));

    const ProcessResult third = world.Launch();
    EXPECT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_THAT(third.err, HasSubstr("release 1.14.224 failed its trial twice"));
    EXPECT_THAT(third.err, HasSubstr("demo: logged in"));
    EXPECT_THAT(ContentProblems(world.bundlesDir(), good, true), IsEmpty());
    ASSERT_EQ(world.Reports().size(), 1u);
    EXPECT_THAT(world.Reports()[0]["uri"].get<std::string>(),
                HasSubstr("_6_release 1.14.224 rolled back on "));
}

// Launches that share a data folder would fetch into the same files: one runs, the others end
// at once with status 7, or wait for it with --wait.
TEST(Launch, EightLaunchesAtOnceOnOneDataFolderLeaveItWholeAndOneOfThemHandsOff) {
    LaunchWorld world;
    world.Publish();
    world.Serve({"/release/*=delay:2"});
    std::vector<std::unique_ptr<ChildProcess>> launches;
    for (int i = 0; i < 8; ++i) {
        launches.push_back(world.StartLaunch({"--exit-after-handoff"}));
    }
    int handedOff = 0;
    for (auto& launch : launches) {
        const int status = launch->Wait(60);
        if (status == 0) {
            ++handedOff;
        } else {
            EXPECT_EQ(status, 7) << launch->Err();
            EXPECT_THAT(launch->Err(), HasSubstr("is in use by"));
        }
    }
    EXPECT_EQ(handedOff, 1);
    const ProcessResult verify = RunTavelo({"content", "verify", world.bundlesDir()});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    // A launch with --wait starts once the one before it has ended.
    world.Publish("1.14.224");
    std::unique_ptr<ChildProcess> first = world.StartLaunch({"--exit-after-handoff"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::unique_ptr<ChildProcess> second = world.StartLaunch({"--exit-after-handoff", "--wait"});
    EXPECT_EQ(first->Wait(60), 0) << first->Err();
    EXPECT_EQ(second->Wait(60), 0) << second->Err();
    EXPECT_THAT(second->Err(), HasSubstr("waiting for it to end"));
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
}

// A phone's player switches apps for a moment: the app stands still longer than the server
// waits for it, and the server closes the connection.
TEST(Launch, ALaunchStoppedMidDownloadGoesOnFromItsKeptBytesOnceItContinues) {
    LaunchWorld world;
    world.AddBundle("zz-big.bundle", std::string(30u << 20, 'b'));
    world.Publish();
    // One download at a time: a request that had got no byte yet when the server closed its
    // connection counts as failed at once.
    world.SetContent("download_concurrency", "1");
    world.Serve();
    const std::string staging = world.bundlesDir() + "/zz-big.bundle.download";
    std::unique_ptr<ChildProcess> launch = world.StartLaunch({"--exit-after-handoff"});
    auto keptBytes = [&] {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(staging, error);
        return error ? 0 : size;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!launch->Poll() && keptBytes() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    launch->Signal(SIGSTOP);
    const std::uintmax_t kept = keptBytes();
    ASSERT_GT(kept, 0u) << "the download was not caught under way";
    ASSERT_LT(kept, 30u << 20);
    std::this_thread::sleep_for(std::chrono::seconds(12));  // past the server's wait for a reader
    launch->Signal(SIGCONT);
    ASSERT_EQ(launch->Wait(60), 0) << launch->Err();
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    // It went on from what it had kept when it stopped, or later, never from before.
    const std::string err = launch->Err();
    const std::size_t at = err.find("going on from byte ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_GE(std::stoull(err.substr(at + 19)), kept) << err;
}

TEST(Launch, WithoutSpaceForTheDownloadNothingIsInstalledHalfAndTheNextLaunchWithRoomGoesOn) {
    LaunchWorld world;
    for (int i = 1; i <= 4; ++i) {
        world.AddBundle("zz-" + std::to_string(i) + ".bundle",
                        std::string(1u << 20, static_cast<char>('0' + i)));
    }
    world.Publish();
    world.Serve({"/release/*=delay:0.5"});
    const auto disk = SmallDisk::Mount(world.dataDir(), 2 << 20);
    if (!disk) {
        GTEST_SKIP() << kNoSmallDisk;
    }

    // Too little room from the start: the pass does not begin.
    ProcessResult first = world.Launch();
    EXPECT_EQ(first.status, 3) << first.err;
    EXPECT_THAT(first.err, HasSubstr("no space for the download"));
    EXPECT_THAT(world.ContentProblems(false), IsEmpty());

    // Room at the start, filled up under the download.
    disk->Resize(6 << 20);
    std::unique_ptr<ChildProcess> second = world.StartLaunch();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!second->Poll() && !fs::exists(world.bundlesDir() + "/zz-4.bundle.download") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    disk->Fill();
    EXPECT_EQ(second->Wait(60), 3) << second->Err();
    EXPECT_THAT(second->Err(), HasSubstr("no space left to write"));
    EXPECT_THAT(world.ContentProblems(false), IsEmpty());

    disk->Unfill();
    ProcessResult last = world.Launch();
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
}

// A bundle that comes as a small patch needs room for the whole bundle it makes: without it the
// launch ends as a download without room does, and with room it arrives as the patch, which
// the summary, the log and the version line say.
TEST(Launch, APatchWithoutRoomForItsResultEndsWithNoSpaceAndArrivesOnceThereIsRoom) {
    LaunchWorld world;
    std::string big = RandomBytes(30u << 20, 7);
    world.AddBundle("zz-big.bundle", big);
    world.Publish();
    world.Serve();
    const auto disk = SmallDisk::Mount(world.dataDir(), 72 << 20);
    if (!disk) {
        GTEST_SKIP() << kNoSmallDisk;
    }
    ProcessResult installed = world.Launch();
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::string installedBig = world.bundlesDir() + "/zz-big.bundle";

    big.replace(1000, 4, "edit");
    world.AddBundle("zz-big.bundle", big);
    world.Publish("1.14.224");
    disk->Fill(16 << 20);
    ProcessResult full = world.Launch();
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_THAT(full.err, HasSubstr("no space for the download"));
    EXPECT_EQ(engine::Files::ReadAll(installedBig)->size(), 30u << 20);
    EXPECT_NE(engine::Files::ReadAll(installedBig), big);

    disk->Unfill();
    ProcessResult patched = world.Launch();
    ASSERT_EQ(patched.status, 0) << patched.err;
    EXPECT_THAT(world.ContentProblems(true), IsEmpty());
    EXPECT_THAT(patched.err, HasSubstr("the server offers 1.14.224, newer than the app's packaged "
                                       "1.14.222 (1.14.223 is installed): comparing manifests"));
    EXPECT_THAT(patched.out, HasSubstr("downloaded 1 bundle as a patch ("));
    EXPECT_THAT(patched.out, HasSubstr(": zz-big) and copied no bundle from the app's package"));
    const std::string line = "content: patched zz-big with zz-big.";
    EXPECT_THAT(patched.err, HasSubstr(line));
    EXPECT_THAT(engine::Files::ReadAll(world.dataDir() + "/launcher.log").value_or(""),
                HasSubstr(line));
}

// The world's folder open to the user whom RunAsAnotherUser runs as, and its data folder with
// `mode`, belonging to that user when `theirs`, else to this one.
void OpenToAnotherUser(const LaunchWorld& world, fs::perms mode, bool theirs) {
    fs::permissions(world.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::create_directories(world.dataDir());
    fs::permissions(world.dataDir(), mode);
    if (theirs) {
        ASSERT_EQ(::chown(world.dataDir().c_str(), AnotherUserId(), static_cast<gid_t>(-1)), 0);
    }
}

ProcessResult LaunchAsAnotherUser(const LaunchWorld& world) {
    std::optional<ProcessResult> result =
        RunAsAnotherUser(TAVELO_BINARY, {"launch", "--config", world.ConfigPath()});
    return result ? *result : ProcessResult{};
}

// A data folder of another user's, which this one may read but not write: the launch stops
// before any request with its own status and line, and no server is tried.
TEST(Launch, ADataFolderThatCannotBeWrittenEndsTheLaunchUpFrontWithStatusEight) {
    LaunchWorld world;
    world.Publish();
    world.Serve();
    OpenToAnotherUser(world,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec,
                      false);
    if (::geteuid() != 0) {
        fs::permissions(world.dataDir(), fs::perms::owner_write, fs::perm_options::remove);
    }
    const ProcessResult result = LaunchAsAnotherUser(world);
    if (result.status == -1) {
        GTEST_SKIP() << kNoOtherUser;
    }
    fs::permissions(world.dataDir(), fs::perms::owner_all, fs::perm_options::add);

    EXPECT_EQ(result.status, 8) << result.err;
    EXPECT_THAT(result.err, HasSubstr("tavelo: the app's storage cannot be used: the data folder " +
                                      world.dataDir() +
                                      " cannot be written: Permission denied; launch as the user "
                                      "whose folder it is, or give --data-dir one that this user "
                                      "may write\n"));
    EXPECT_THAT(result.out, HasSubstr("存储空间不可用，请检查设置后重新进入游戏"));
    EXPECT_THAT(result.out, HasSubstr("ended with status 8 (the data folder could not be used)"));
    EXPECT_THAT(result.err, Not(HasSubstr("could be reached")));
    EXPECT_THAT(result.err, Not(HasSubstr("earlier failures")));
    EXPECT_FALSE(fs::exists(world.bundlesDir()));
    EXPECT_THAT(world.Reports(), IsEmpty());
}

// `sudo tavelo launch` on the player's own folder leaves a lock file that only root may open;
// a launch as the player then refuses the folder, saying what to do, where it went on without
// the lock and let two such launches run on the folder at once.
TEST(Launch, ALockFileThatALaunchAsRootLeftIsRefusedNotSkipped) {
    LaunchWorld world;
    world.Publish();
    world.Serve();
    OpenToAnotherUser(world, fs::perms::owner_all, true);
    ASSERT_EQ(world.Launch({"--exit-after-handoff"}).status, 0);
    const std::string lock = world.dataDir() + "/tavelo.lock";
    if (::geteuid() != 0) {
        fs::permissions(lock, fs::perms::none);  // this user's own file, as if another's
    }
    fs::remove_all(world.bundlesDir());
    const ProcessResult result = LaunchAsAnotherUser(world);
    if (result.status == -1) {
        GTEST_SKIP() << kNoOtherUser;
    }
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(result.status, 8) << result.err;
    EXPECT_THAT(result.err, HasSubstr("tavelo: the lock file " + lock + " belongs to "));
    EXPECT_THAT(result.err, HasSubstr("give the folder back to this user (sudo chown -R "));
    EXPECT_FALSE(fs::exists(world.bundlesDir()));
}

// The promise of SIGINT and SIGTERM holds for game logic that never returns, too.
TEST(Launch, SigtermEndsGameLogicStuckInALoop) {
    LaunchWorld world;
    world.AddBundle("hybridscripts.bundle",
                    "QX = { Launch = { Start = function() tavelo.log('looping') "
                    "while true do end end } }");
    world.Publish();
    world.Serve();
    std::unique_ptr<ChildProcess> launch = world.StartLaunch();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!launch->Poll() && launch->Err().find("looping") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_THAT(launch->Err(), HasSubstr("looping"));
    launch->Signal(SIGTERM);
    EXPECT_EQ(launch->Wait(10), 130) << launch->Err();
}

}  // namespace
}  // namespace tavelo::testing
