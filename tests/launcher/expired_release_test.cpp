// A release statement that expired because its renewal was forgotten: a device keeps playing the
// release it accepted and installed, and tells the operator once a launch; it takes nothing else
// from the expired statement, neither a newer release nor another manifest.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/content_signature.h"
#include "engine/log.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "launcher/release_statement.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "support/signed_release.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::kFakeClockStartUnix;
using testing::LauncherHarness;
using testing::TestRelease;
using Bundles = std::vector<LauncherHarness::Bundle>;

constexpr std::int64_t kNow = kFakeClockStartUnix;
const Bundles kRelease1{{"hybridscripts", 223, "game 1"}};
const Bundles kRelease2{{"hybridscripts", 224, "game 2"}};

// A version record's release: its statement, and the content its server holds.
struct Offer {
    TestRelease release;
    Bundles content;
};

Offer Release(std::int64_t counter, const std::string& version, const Bundles& content,
              bool expired, const Bundles& signedContent) {
    Offer offer;
    offer.release.record = {{"major", 77}, {"minor", version}};
    offer.release.counter = counter;
    if (expired) {
        offer.release.expires = kNow - 1;
    }
    offer.release.manifest = LauncherHarness::ManifestText(signedContent);
    offer.content = content;
    return offer;
}
Offer Release(std::int64_t counter, const std::string& version, const Bundles& content,
              bool expired) {
    return Release(counter, version, content, expired, content);
}

class ExpiredReleaseTest : public ::testing::Test {
protected:
    struct Launched {
        bool handedOff = false;
        std::vector<std::string> started;      // the games handed off
        bool nextDomainAsked = false;          // the record was refused: the failure loop went on
        bool downloaded = false;               // anything was asked of a content server
        std::optional<std::string> installed;  // Bundles/hybridscripts.bundle after the launch
        std::string domain;                    // the first domain, which the launch asks
        std::vector<std::string> reports;      // the "uri" of each failure report
        ReleaseState stored;
        std::string log;  // its warning and error lines
    };

    // A device that `plays` release 1 (accepted and installed; with `damaged` its game bundle
    // is not the manifest's), or a new install, launched against `offer` on the first domain.
    // With `everywhere` every domain serves it; otherwise the second domain never answers.
    Launched Launch(const Offer& offer, bool plays, bool damaged = false, bool everywhere = false) {
        engine::ScopedMemoryLog log;
        FakeRuntime runtime;
        LauncherHarness h(testing::TestPlayerOptions{.runtime = &runtime});
        auto& config = h.test().config();
        config.content.public_key = {key.publicKey};
        h.test().clock().SetUtcTicks(engine::kUnixEpochTicks + kNow * engine::kTicksPerSecond);
        if (plays) {
            const Offer accepted = Release(1, "1.14.223", kRelease1, false);
            ReleaseState{1, accepted.release.signedAt, accepted.release.signedAt, {}}.Save(
                h.test().settings());
            h.WriteData("Bundles/assetinfo.bundle", LauncherHarness::ManifestText(kRelease1));
            h.WriteData("Bundles/hybridscripts.bundle", damaged ? "game 1, damaged" : "game 1");
        }
        h.resolver().Set(config.domains.probe_host, {"10.1.2.3"});
        h.icmp().Reply("10.1.2.3", 12);
        const std::string next = h.VersionUrl(config.domains.primary[1]);
        std::vector<std::string> domains = {h.domain()};
        if (everywhere) {
            domains = config.domains.primary;
            domains.insert(domains.end(), config.domains.overseas.begin(),
                           config.domains.overseas.end());
        } else {
            FakeHttpClient::Response held;
            held.hold = true;
            h.http().On(next, held);
        }
        const std::string served =
            testing::ServedRecord(offer.release, key.privateKey, config.keys.server_values);
        const std::string version = offer.release.record["minor"];
        const std::string manifest = LauncherHarness::ManifestText(offer.content);
        for (const std::string& domain : domains) {
            h.ServeVersion(domain, served);
            h.ServeRelease(h.ContentUrl(domain, version), offer.content);
            h.http().On(h.ContentUrl(domain, version) + "assetinfo.bundle.sig",
                        FakeHttpClient::Ok(ContentSignature::Sign(manifest, key.privateKey)));
        }

        OpenMovie& movie = h.Build();
        Launched launched;
        EXPECT_TRUE(h.StepUntil([&] {
            launched.nextDomainAsked = !everywhere && !h.http().SentTo(next).empty();
            return movie.handedOff() || movie.goMessageBox->activeSelf() ||
                   launched.nextDomainAsked;
        }));
        // A report still being posted is given the frames to be sent.
        h.StepUntil([&] { return !movie.IsTaskRunning("SubmitNetWorkError"); });
        launched.domain = h.domain();
        launched.handedOff = movie.handedOff();
        launched.started = runtime.started;
        for (const FakeHttpClient::Sent& sent : h.http().sent()) {
            launched.downloaded |= sent.url.find("/release/") != std::string::npos;
            if (sent.url == config.report.url && !testing::IsReleaseLifeReport(sent)) {
                launched.reports.push_back(sent.fields.front().second);
            }
        }
        launched.installed = engine::Files::ReadAll(h.player().files().persistentDataPath() +
                                                    "/Bundles/hybridscripts.bundle");
        launched.stored = ReleaseState::Load(h.test().settings());
        for (const auto& line : log->Lines()) {
            if (line.level >= LogLevel::Warning) {
                launched.log += line.text + "\n";
            }
        }
        return launched;
    }

    const ContentSignature::KeyPair key = ContentSignature::GenerateKeyPair();
};

TEST_F(ExpiredReleaseTest, OnlyTheReleaseAcceptedAndInstalledIsPlayedOnAndThatIsReported) {
    const Offer expired1 = Release(1, "1.14.223", kRelease1, true);
    const Offer expired2 = Release(2, "1.14.224", kRelease2, true);
    const Offer otherManifest = Release(1, "1.14.224", kRelease2, true);
    const Offer renewed2 = Release(2, "1.14.224", kRelease2, false);
    const std::int64_t signedAt = expired1.release.signedAt;
    const ReleaseState release1{1, signedAt, signedAt, {}};
    const ReleaseState release2{2, signedAt, signedAt, {}};
    const std::string report = "_5_release 1 expired at 2023-11-14T22:13:19Z";

    struct Row {
        const char* name;
        const Offer& offer;
        bool plays;                        // the device plays release 1; else a new install
        const char* game;                  // handed off; nullptr: the record is refused
        std::optional<std::string> after;  // the installed game after the launch
        ReleaseState stored;
        std::vector<std::string> reports;  // each after the domain
    };
    const Row rows[] = {
        {"expired, the release played", expired1, true, "game 1", "game 1", release1, {report}},
        {"expired, the release played, on a new install",
         expired1,
         false,
         nullptr,
         std::nullopt,
         {},
         {}},
        {"expired, a newer release", expired2, true, nullptr, "game 1", release1, {}},
        {"expired, a newer release, on a new install",
         expired2,
         false,
         nullptr,
         std::nullopt,
         {},
         {}},
        {"expired, the release played but another manifest",
         otherManifest,
         true,
         nullptr,
         "game 1",
         release1,
         {}},
        {"expired, another manifest, on a new install",
         otherManifest,
         false,
         nullptr,
         std::nullopt,
         {},
         {}},
        {"unexpired, a newer release", renewed2, true, "game 2", "game 2", release2, {}},
        {"unexpired, a newer release, on a new install",
         renewed2,
         false,
         "game 2",
         "game 2",
         release2,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Launched launched = Launch(row.offer, row.plays);
        if (row.game != nullptr) {
            EXPECT_TRUE(launched.handedOff) << launched.log;
            EXPECT_EQ(launched.started, std::vector<std::string>{row.game});
        } else {
            EXPECT_FALSE(launched.handedOff);
            EXPECT_TRUE(launched.nextDomainAsked) << launched.log;
            EXPECT_NE(launched.log.find("its release statement expired at"), std::string::npos)
                << launched.log;
        }
        EXPECT_EQ(launched.installed, row.after);
        EXPECT_EQ(launched.stored, row.stored);
        std::vector<std::string> reports;
        for (const std::string& uri : row.reports) {
            reports.push_back(launched.domain + uri);
        }
        EXPECT_EQ(launched.reports, reports);
        // Nothing comes from the content server on the strength of an expired statement.
        EXPECT_EQ(launched.downloaded, &row.offer == &renewed2);
    }
}

TEST_F(ExpiredReleaseTest, PlayingOnSaysSoInOneWarning) {
    const Launched launched = Launch(Release(1, "1.14.223", kRelease1, true), true);
    ASSERT_TRUE(launched.handedOff);
    EXPECT_EQ(launched.log,
              "version check: http://gm." + launched.domain +
                  "/v?channel=android_quiver&version=77 offers release 1, which this device plays, "
                  "but its release statement expired at "
                  "2023-11-14T22:13:19Z (the clock reads 2023-11-14T22:13:20Z): the operator must "
                  "sign it anew; meanwhile the installed content is played and nothing is "
                  "downloaded\n");
}

// A damaged bundle could be mended only by a download: every domain offers the expired
// statement, so the launch ends at the error box, having told of the expiry once.
TEST_F(ExpiredReleaseTest, ADamagedInstallEndsAtTheBoxAndTheExpiryIsReportedOnce) {
    const Launched launched =
        Launch(Release(1, "1.14.223", kRelease1, true), true, /*damaged=*/true,
               /*everywhere=*/true);
    EXPECT_FALSE(launched.handedOff);
    EXPECT_FALSE(launched.downloaded);
    ASSERT_EQ(launched.reports.size(), 2u) << launched.log;
    EXPECT_EQ(launched.reports[0],
              launched.domain + "_5_release 1 expired at 2023-11-14T22:13:19Z");
    EXPECT_NE(launched.reports[1].find("_4_"), std::string::npos) << launched.reports[1];
    EXPECT_EQ(launched.installed, "game 1, damaged");
    EXPECT_NE(launched.log.find("1 of the 1 installed bundles are missing or damaged"),
              std::string::npos)
        << launched.log;
}

}  // namespace
}  // namespace tavelo
