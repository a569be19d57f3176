// Signed releases against hostile version and content servers: each row is one launch, what the
// device had accepted before it, what the servers answer, how the launch goes on (hand-off, or
// the failure loop's next domain with one line naming the reason) and what is stored after it.
#include "support/signed_release.h"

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
#include "tools/content/release_statement.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::kFakeClockStartUnix;
using testing::LauncherHarness;
using testing::TestRelease;
using Json = nlohmann::ordered_json;
using Key = ContentSignature::KeyPair;

constexpr std::int64_t kNow = kFakeClockStartUnix;
constexpr std::int64_t kDay = 24 * 3600;
const std::vector<LauncherHarness::Bundle> kContent{{"hybridscripts", 223, "game"}};

struct Row {
    const char* name;
    ReleaseState before;  // what the device had accepted
    TestRelease release;  // the statement that the record carries
    const Key* signer;    // nullptr: the record carries no statement
    const char* refusal;  // the reason the launch goes on to the next domain; nullptr: hands over
    ReleaseState after;
    std::optional<Json> served = std::nullopt;           // the record's members, if not the signed
    std::optional<std::string> manifest = std::nullopt;  // served, if not the signed one
    std::int64_t clock = kNow;                           // the device's clock
};

ReleaseState Stored(std::int64_t counter, std::int64_t signedAt,
                    std::vector<TrustedKey> keys = {}) {
    return {counter, signedAt, signedAt, std::move(keys)};
}
// A configured key that handed over from `until`, and a key handed over to from `from`.
TrustedKey Ended(const ContentSignature::KeyPair& key, std::int64_t until) {
    return {key.publicKey, 0, until, ""};
}
TrustedKey HandedTo(const ContentSignature::KeyPair& key, std::int64_t from,
                    const ContentSignature::KeyPair& by) {
    return {key.publicKey, from, std::nullopt, by.publicKey};
}

class SignedReleaseTest : public ::testing::Test {
protected:
    // The record every row signs: its enciphered members are compared in the clear.
    static TestRelease Release(std::int64_t counter, std::vector<SignedText> handOvers = {}) {
        TestRelease release;
        release.record = {{"major", 77},
                          {"minor", "1.14.223"},
                          {"download", "https://dl.test/app.apk"},
                          {"domains", {{"official", "https://site.test"}}},
                          {"updateDomainSwitch", "0"},
                          {"updateTime", "0"}};
        release.counter = counter;
        release.manifest = LauncherHarness::ManifestText(kContent);
        release.handOvers = std::move(handOvers);
        return release;
    }
    // Release `counter` staged to `percent` % of the devices, the rest offered 1.14.222.
    static TestRelease Staged(std::int64_t counter, int percent) {
        TestRelease release = Release(counter);
        release.record["rollout"] = {
            {"percent", percent},
            {"previous", {{"minor", "1.14.222"}, {"manifest_sha256", std::string(64, 'a')}}}};
        return release;
    }
    static Json With(const TestRelease& release, const char* member, Json value) {
        Json record = release.record;
        record[member] = std::move(value);
        return record;
    }

    // One launch of `row` with `keys` configured.
    void Launch(const Row& row, const std::vector<std::string>& keys) {
        SCOPED_TRACE(row.name);
        engine::ScopedMemoryLog log;
        FakeRuntime runtime;
        LauncherHarness h(testing::TestPlayerOptions{.runtime = &runtime});
        auto& config = h.test().config();
        config.content.public_key = keys;
        h.test().clock().SetUtcTicks(engine::kUnixEpochTicks + row.clock * engine::kTicksPerSecond);
        row.before.Save(h.test().settings());
        // The failure loop's next domain, where the launch is watched going on.
        h.resolver().Set(config.domains.probe_host, {"10.1.2.3"});
        h.icmp().Reply("10.1.2.3", 12);
        const std::string next = h.VersionUrl(config.domains.primary[1]);
        FakeHttpClient::Response held;
        held.hold = true;
        h.http().On(next, held);

        h.ServeVersion(
            h.domain(),
            testing::ServedRecord(row.release, row.signer ? row.signer->privateKey : "",
                                  config.keys.server_values, row.served ? &*row.served : nullptr));
        const std::string content = h.ContentUrl(h.domain(), "1.14.223");
        const std::string manifest = row.manifest.value_or(row.release.manifest);
        h.ServeRelease(content, kContent);
        h.http().On(content + "assetinfo.bundle", FakeHttpClient::Ok(manifest));
        if (row.signer) {
            h.http().On(content + "assetinfo.bundle.sig", FakeHttpClient::Ok(ContentSignature::Sign(
                                                              manifest, row.signer->privateKey)));
        }

        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] {
            return movie.handedOff() || movie.goMessageBox->activeSelf() ||
                   !h.http().SentTo(next).empty();
        }));
        if (row.refusal == nullptr) {
            EXPECT_TRUE(movie.handedOff()) << movie.endReason();
            EXPECT_EQ(runtime.started, std::vector<std::string>{"game"});
        } else {
            EXPECT_FALSE(movie.handedOff());
            EXPECT_FALSE(movie.goMessageBox->activeSelf());
            EXPECT_FALSE(h.http().SentTo(next).empty()) << "the next domain was not checked";
            // One line for each answer refused (a manifest comes from both content roots),
            // and nothing else in error.
            EXPECT_TRUE(log->Contains(LogLevel::Error, row.refusal));
            for (const auto& line : log->Lines()) {
                EXPECT_TRUE(line.level != LogLevel::Error ||
                            line.text.find(row.refusal) != std::string::npos)
                    << line.text;
            }
        }
        EXPECT_EQ(ReleaseState::Load(h.test().settings()), row.after);
    }

    const Key k1 = ContentSignature::GenerateKeyPair();  // configured
    const Key k2 = ContentSignature::GenerateKeyPair();
    const Key k3 = ContentSignature::GenerateKeyPair();
    const Key thief = ContentSignature::GenerateKeyPair();
    const SignedText toK2 = tools::SignHandOver(k1.privateKey, k2.publicKey, 2);
    const SignedText toK3 = tools::SignHandOver(k2.privateKey, k3.publicKey, 3);
};

TEST_F(SignedReleaseTest, HostileServersAreRefusedAndWhatWasAcceptedIsKept) {
    const std::int64_t signedAt = Release(1).signedAt;
    const std::vector<TrustedKey> rotated = {Ended(k1, 2), HandedTo(k2, 2, k1)};
    TestRelease expired = Release(1);
    expired.expires = kNow - 1;
    // Signed and expired long ago, but not yet on a clock set back a month.
    TestRelease old = Release(2);
    old.signedAt = kNow - 40 * kDay;
    old.expires = kNow - 20 * kDay;

    const Row rows[] = {
        {"a release signed by the configured key",
         {},
         Release(1),
         &k1,
         nullptr,
         Stored(1, signedAt)},
        {"the same release again: nothing new", Stored(1, signedAt), Release(1), &k1, nullptr,
         Stored(1, signedAt)},
        {"a replayed older release", Stored(5, signedAt), Release(3), &k1,
         "its release 3 is older than release 5, accepted before: a replay", Stored(5, signedAt)},
        {"an expired release",
         {},
         expired,
         &k1,
         "its release statement expired at 2023-11-14T22:13:19Z",
         {}},
        {"a clock moved back past the expiry", Stored(1, kNow), old, &k1,
         "(the clock reads 2023-11-14T22:13:20Z)", Stored(1, kNow), std::nullopt, std::nullopt,
         kNow - 30 * kDay},
        {"an unsigned record while a key is set",
         {},
         Release(1),
         nullptr,
         "it has no signed release statement",
         {}},
        {"a staged release signed with its share",
         {},
         Staged(1, 100),
         &k1,
         nullptr,
         Stored(1, signedAt)},
        {"a staged record whose share a server raised",
         {},
         Staged(1, 10),
         &k1,
         "its \"rollout\" is not the one its release statement signs",
         {},
         With(Staged(1, 10), "rollout", Staged(1, 100).record["rollout"])},
        {"a staged record whose share a server took away",
         {},
         Staged(1, 10),
         &k1,
         "it lacks \"rollout\", which its release statement signs",
         {},
         Release(1).record},
        {"a record whose download link differs",
         {},
         Release(1),
         &k1,
         "its \"download\" is not the one its release statement signs",
         {},
         With(Release(1), "download", "https://evil.test/app.apk")},
        {"a record whose content version differs",
         {},
         Release(1),
         &k1,
         "its \"minor\" is not the one its release statement signs",
         {},
         With(Release(1), "minor", "1.14.299")},
        {"a record whose enciphered domain settings differ",
         {},
         Release(1),
         &k1,
         "its \"domains\" is not the one its release statement signs",
         {},
         With(Release(1), "domains", {{"official", "https://evil.test"}})},
        {"a record signed by a key nobody trusts",
         {},
         Release(1),
         &thief,
         "no key this app trusts signs its release statement",
         {}},
        {"a manifest that is not the signed one",
         {},
         Release(1),
         &k1,
         "it is not the manifest that the release statement signs",
         Stored(1, signedAt),
         std::nullopt,
         LauncherHarness::ManifestText({{"hybridscripts", 223, "evil"}})},
        {"a hand-over chain of two rotations",
         {},
         Release(3, {toK2, toK3}),
         &k3,
         nullptr,
         // Of the chain, the configured key stays handed over and the last key signs.
         Stored(3, signedAt, {Ended(k1, 2), HandedTo(k3, 3, k1)})},
        {"the old key above the hand-over's counter", Stored(2, signedAt, rotated), Release(4), &k1,
         "its key was handed over to another before release 4", Stored(2, signedAt, rotated)},
        {"an older release of the key since handed over from", Stored(2, signedAt, rotated),
         Release(1), &k1, "its release 1 is older than release 2, accepted before: a replay",
         Stored(2, signedAt, rotated)},
        {"the leaked old key handing over to a key of its own", Stored(2, signedAt, rotated),
         Release(5, {tools::SignHandOver(k1.privateKey, thief.publicKey, 5)}), &thief,
         "no key this app trusts signs its release statement", Stored(2, signedAt, rotated)},
        {"a hand-over that no trusted key signs",
         {},
         Release(3, {toK3}),
         &k3,
         "no key this app trusts signs its release statement",
         {}},
        // A wiped store has forgotten the counter and the hand-over: the configured key is
        // trusted again, for any release that has not expired.
        {"a wiped settings store", {}, Release(4), &k1, nullptr, Stored(4, signedAt)},
    };
    for (const Row& row : rows) {
        Launch(row, {k1.publicKey});
    }
}

TEST_F(SignedReleaseTest, AnyOfSeveralConfiguredKeysSignsAndWithoutAKeyNothingIsChecked) {
    const std::int64_t signedAt = Release(1).signedAt;
    Launch({"the second configured key", {}, Release(1), &k2, nullptr, Stored(1, signedAt)},
           {k1.publicKey, k2.publicKey});
    // Without a key an unsigned server launches as ever, and nothing is stored.
    Launch({"no key, an unsigned record", {}, Release(1), nullptr, nullptr, {}}, {});
}

}  // namespace
}  // namespace tavelo
