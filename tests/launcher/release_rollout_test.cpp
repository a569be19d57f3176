/*
 * Checks how a staged release reaches devices, first through the plain functions that draw the
 * share, tag a device and read the rollout member, then through whole launches. For a launch,
 * LaunchWith writes a device's state to disk and settings, serves a version record and both
 * releases, and steps the launcher until it hands off or shows its box. It returns which game
 * started, which release is installed and whether the previous one was fetched. The last test
 * compares these with a table of device states and rollouts.
 */
#include "launcher/release_rollout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_keys.h"
#include "common/utility.h"
#include "engine/log.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "launcher/release_trial.h"
#include "support/launcher_harness.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::TestPlayerOptions;
using Bundle = LauncherHarness::Bundle;
using Json = nlohmann::ordered_json;

// The share of `ids` in a rollout of `percent` % of release `minor`.
double Share(const std::vector<std::string>& ids, const std::string& minor, int percent) {
    int in = 0;
    for (const std::string& id : ids) {
        in += InRolloutShare(minor, id, percent);
    }
    // The 100.0 keeps the division in floating point: 104 of 1000 ids give 10.4. `ids` must not be
    // empty, since 0 / 0 gives NaN, which no EXPECT_NEAR accepts.
    return 100.0 * in / static_cast<double>(ids.size());
}

TEST(ReleaseRollout, AThousandDevicesFallIntoTheShareWithinAFewPointsAndStayInAsItGrows) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        ids.push_back("device-" + std::to_string(i));
    }
    for (int percent : {0, 10, 50, 100}) {
        SCOPED_TRACE(percent);
        // The tolerance is in percentage points, not relative: at 10 % it admits 70 to 130 of the
        // 1000 devices.
        EXPECT_NEAR(Share(ids, "1.14.224", percent), percent, 3.0);
    }
    // Another release draws the devices anew: not the same tenth each time.
    int sameTenth = 0;
    for (const std::string& id : ids) {
        sameTenth += InRolloutShare("1.14.224", id, 10) && InRolloutShare("1.14.225", id, 10);
    }
    // Two independent draws of a tenth share about 10 of 1000 devices (10 % of 10 %), while one
    // draw reused for both releases would share about 100. A limit of 30 tells the two apart.
    EXPECT_LT(sameTenth, 30);
    for (const std::string& id : ids) {
        // Comparing neighbouring percentages is enough: a device in at 10 must be in at 11, then
        // at 12, and so on up to 100. The loop ends at 99 because the check looks one step ahead.
        for (int percent = 0; percent < 100; ++percent) {
            if (InRolloutShare("1.14.224", id, percent)) {
                ASSERT_TRUE(InRolloutShare("1.14.224", id, percent + 1)) << id << " at " << percent;
            }
        }
    }
}

TEST(ReleaseRollout, ReportsNameADeviceByADigestOfItsIdentifier) {
    const std::string tag = DeviceTag("device-7");
    EXPECT_EQ(tag.size(), 16u);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(tag, DeviceTag("device-7"));
    EXPECT_NE(tag, DeviceTag("device-8"));
}

TEST(ReleaseRollout, ARolloutMemberThatIsNotOneIsRefusedSayingWhy) {
    // A brace list of pairs that start with a string becomes a JSON object here, so the rows after
    // the first are objects that each break one rule. `why` is only a fragment of the message
    // expected. The quoted "10" must be refused just as 101 is: a number in a string does not
    // count as a percentage.
    const struct {
        Json rollout;
        const char* why;
    } cases[] = {
        {Json::array(), "is not an object"},
        {{{"percent", 101}, {"previous", {{"minor", "1.14.223"}}}}, "from 0 to 100"},
        {{{"percent", "10"}, {"previous", {{"minor", "1.14.223"}}}}, "from 0 to 100"},
        {{{"percent", 10}}, "names no previous release"},
        {{{"percent", 10}, {"previous", {{"minor", "1.14.223"}, {"manifest_sha256", "AB"}}}},
         "64 lower-case hex digits"},
        {{{"percent", 0}, {"previous", {{"minor", "1.14.223"}}}, {"revoked", "yes"}},
         "\"revoked\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rollout.dump());
        try {
            // Returning at all is the failure, so the line after it reports one. An exception of
            // another type passes the handler below and fails the test too.
            ReleaseRollout::Read(Json{{"minor", "1.14.224"}, {"rollout", c.rollout}});
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // A record without the member is no error: it reads as no rollout, unlike a malformed member,
    // which throws.
    EXPECT_FALSE(ReleaseRollout::Read(Json{{"minor", "1.14.224"}}).has_value());
    const auto read = ReleaseRollout::Read(Json{
        {"rollout", {{"percent", 0}, {"previous", {{"minor", "1.14.223"}}}, {"revoked", true}}}});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->percent, 0);
    EXPECT_EQ(read->previousMinor, "1.14.223");
    EXPECT_TRUE(read->revoked);
}

constexpr const char* kPrevious = "1.14.223";
constexpr const char* kNew = "1.14.224";
// Both releases carry this same bundle, so only "hybridscripts" tells them apart, on disk and in
// the requests sent.
const Bundle kCards{"cards", 1, "cards"};
const Bundle kPreviousGame{"hybridscripts", 1, "game 1.14.223"};
const Bundle kNewGame{"hybridscripts", 2, "game 1.14.224"};

// What a device has when the version record of a staged release comes.
enum class Device {
    Fresh,               // nothing installed
    HasPrevious,         // the previous release, confirmed
    HasNewConfirmed,     // the new release, confirmed
    HasNewOnTrialKept,   // the new release on trial, the previous one kept for it
    HasNewOnTrialAlone,  // the new release on trial, nothing kept (its first release)
    MarkedNewAsFailed,   // the previous release, the new one failed its trial here
};

struct Launched {
    std::string started;    // the game handed off
    std::string installed;  // the content version installed after
    // Separates a return by download from one that uses files already on the device; `started` and
    // `installed` are the same for both.
    bool previousDownloaded = false;
};

Launched LaunchWith(Device device, const Json& rollout, const std::string& id = "device-7") {
    engine::ScopedMemoryLog log;
    // Declared before the harness, which is given a pointer to it, so it is destroyed after the
    // harness.
    FakeRuntime runtime;
    LauncherHarness h(TestPlayerOptions{.runtime = &runtime});
    auto install = [&](const std::string& folder, const Bundle& game, const std::string& version) {
        h.WriteData(folder + "/cards.bundle", kCards.bytes);
        h.WriteData(folder + "/hybridscripts.bundle", game.bytes);
        h.WriteData(folder + "/assetinfo.bundle",
                    LauncherHarness::ManifestText({kCards, game}, version));
    };
    auto& settings = h.test().settings();
    switch (device) {
        case Device::Fresh:
            break;
        case Device::HasPrevious:
            install("Bundles", kPreviousGame, kPrevious);
            break;
        case Device::HasNewConfirmed:
            install("Bundles", kNewGame, kNew);
            break;
        case Device::HasNewOnTrialKept:
            install("Bundles", kNewGame, kNew);
            // Only the game bundle and the manifest are kept. The cards are the same in both
            // releases, so the copy in "Bundles" serves the previous one as well.
            h.WriteData("KeptBundles/hybridscripts.bundle", kPreviousGame.bytes);
            h.WriteData("KeptBundles/assetinfo.bundle",
                        LauncherHarness::ManifestText({kCards, kPreviousGame}, kPrevious));
            settings.SetString(settings_keys::kTrialRelease, kNew);
            break;
        case Device::HasNewOnTrialAlone:
            install("Bundles", kNewGame, kNew);
            // The same trial mark as above but with no "KeptBundles", so going back has to fetch
            // the previous release.
            settings.SetString(settings_keys::kTrialRelease, kNew);
            break;
        case Device::MarkedNewAsFailed:
            install("Bundles", kPreviousGame, kPrevious);
            ReleaseTrial(settings, h.test().dataDir()).MarkFailed(kNew, 0);
            break;
    }
    const std::string& key = h.test().config().keys.server_values;
    // The record names the new release whatever the rollout says; the previous one appears only
    // inside `rollout`. A device that ends on 1.14.223 therefore got there by the rollout or by
    // its own state.
    Json record = {
        {"minor", kNew},
        {"domains", {{"clientResource", qx::Utility::EncryptServerValue("http://cdn1.test", key)}}},
        {"rollout", rollout}};
    h.ServeVersion(h.domain(), record.dump());
    const std::string previousRoot =
        std::string("http://cdn1.test/release/") + kPrevious + "/android/";
    // Both releases can be fetched, so the outcome shows the launcher's choice and not what the
    // server happened to have.
    h.ServeRelease(previousRoot, {kCards, kPreviousGame}, kPrevious);
    h.ServeRelease(std::string("http://cdn1.test/release/") + kNew + "/android/",
                   {kCards, kNewGame}, kNew);
    OpenMovie& movie = h.Build();
    h.player().SetDeviceUniqueIdentifier(id);
    // The message box ends the wait too, so a launch that stops there does not run on until the
    // steps give out; the caller's comparison of the started game then shows it. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(h.StepUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }))
        << movie.endReason();
    Launched launched;
    // With no game started this stays empty and matches no row, since rows expect "game " and a
    // version.
    launched.started = runtime.started.empty() ? "" : runtime.started.back();
    const auto manifest = engine::Files::ReadAll(h.test().Path("Bundles/assetinfo.bundle"));
    launched.installed = manifest ? std::string(qx::ManifestContentVersion(*manifest)) : "";
    launched.previousDownloaded = !h.http().SentTo(previousRoot + "hybridscripts.bundle").empty();
    return launched;
}

TEST(ReleaseRollout, HaltedAndRevokedReleasesOnDevicesInEveryState) {
    const Json previous = {{"minor", kPrevious}};
    const Json halted = {{"percent", 0}, {"previous", previous}};
    // Differs from `halted` only for a device that confirmed the new release: halted lets it stay
    // on 1.14.224, revoked takes it back to 1.14.223.
    const Json revoked = {{"percent", 0}, {"previous", previous}, {"revoked", true}};
    // A device in a share of half, and one outside it.
    std::string in;
    std::string out;
    // Runs until both sides have an id, and later ids overwrite earlier ones: if device-0 and
    // device-1 are in and device-2 is out, `in` ends as device-1 and `out` as device-2.
    for (int i = 0; in.empty() || out.empty(); ++i) {
        const std::string id = "device-" + std::to_string(i);
        (InRolloutShare(kNew, id, 50) ? in : out) = id;
    }
    const Json half = {{"percent", 50}, {"previous", previous}};
    const struct {
        const char* name;
        Device device;
        Json rollout;
        std::string id;
        std::string plays;  // the game handed off, and the release then installed
        // False also where the previous release is already installed or kept. In the last row the
        // device is in the half, but 1.14.224 failed on it, so it plays the 1.14.223 in "Bundles"
        // and requests no game bundle for it.
        bool downloadsPrevious;
    } rows[] = {
        {"halted, never had it: the previous release", Device::Fresh, halted, "d", kPrevious, true},
        {"halted, has the previous one: keeps it", Device::HasPrevious, halted, "d", kPrevious,
         false},
        {"halted, confirmed it: keeps it", Device::HasNewConfirmed, halted, "d", kNew, false},
        {"halted, on trial with the previous kept: rolls back to it", Device::HasNewOnTrialKept,
         halted, "d", kPrevious, false},
        {"halted, on trial with nothing kept: downloads the previous", Device::HasNewOnTrialAlone,
         halted, "d", kPrevious, true},
        {"revoked, never had it", Device::Fresh, revoked, "d", kPrevious, true},
        {"revoked, confirmed it: goes back by download", Device::HasNewConfirmed, revoked, "d",
         kPrevious, true},
        {"revoked, on trial with the previous kept: goes back to it", Device::HasNewOnTrialKept,
         revoked, "d", kPrevious, false},
        {"revoked, has the previous one: keeps it", Device::HasPrevious, revoked, "d", kPrevious,
         false},
        {"half, a device in the share: the new release", Device::HasPrevious, half, in, kNew,
         false},
        {"half, a device outside: the previous", Device::Fresh, half, out, kPrevious, true},
        {"half, in the share but failed it here: the previous", Device::MarkedNewAsFailed, half, in,
         kPrevious, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // LaunchWith builds a new harness and runtime per call, so no row sees the files, settings
        // or requests of another.
        const Launched launched = LaunchWith(row.device, row.rollout, row.id);
        // The fake runtime records the bytes of the game bundle it started, and those are "game "
        // followed by the release.
        EXPECT_EQ(launched.started, "game " + row.plays);
        EXPECT_EQ(launched.installed, row.plays);
        EXPECT_EQ(launched.previousDownloaded, row.downloadsPrevious);
    }
}

}  // namespace
}  // namespace tavelo
