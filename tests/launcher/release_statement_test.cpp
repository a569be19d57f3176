// The release check on its own, one version record after another: what a key may hand over,
// what is read of a statement before its signature verifies, how the clock floor and the
// accepted signing time move, and what the device keeps of a chain of hand-overs.
#include "launcher/release_statement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/content_signature.h"
#include "support/signed_release.h"
#include "tavelo/settings_store.h"
#include "tools/content/release_statement.h"

namespace tavelo {
namespace {

using testing::kFakeClockStartUnix;
using testing::TestRelease;
using Json = nlohmann::ordered_json;
using Key = ContentSignature::KeyPair;

constexpr std::int64_t kNow = kFakeClockStartUnix;
constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kYear = 365 * kDay;

class ReleaseCheckTest : public ::testing::Test {
protected:
    struct Signed {
        std::int64_t counter = 1;
        std::vector<SignedText> handOvers = {};
        std::int64_t signedAt = kNow - 3600;
        std::string download = "https://dl.test/app.apk";
    };
    // Release `s.counter`, signed by `signer`, as the version service answers it.
    static Json Record(const Key& signer, const Signed& s) {
        TestRelease release;
        release.record = {{"major", 77}, {"minor", "1.14.223"}, {"download", s.download}};
        release.counter = s.counter;
        release.signedAt = s.signedAt;
        release.expires = s.signedAt + 14 * kDay;
        release.manifest = "JWGame Version = 1.14.223|android|0\n";
        release.handOvers = s.handOvers;
        return Json::parse(testing::ServedRecord(release, signer.privateKey, ""));
    }
    ReleaseVerdict Check(const Json& record, const ReleaseState& state, std::int64_t now = kNow) {
        return CheckRelease(record, {a.publicKey}, state, now, "");
    }
    // What the device keeps once it has taken `record`.
    ReleaseState Taken(const Json& record, const ReleaseState& state, std::int64_t now = kNow) {
        ReleaseVerdict verdict = Check(record, state, now);
        EXPECT_TRUE(verdict.release) << verdict.refusal;
        return verdict.state;
    }
    static SignedText HandOver(const Key& from, const Key& to, std::int64_t counter) {
        return tools::SignHandOver(from.privateKey, to.publicKey, counter);
    }

    const Key a = ContentSignature::GenerateKeyPair();  // configured
    const Key b = ContentSignature::GenerateKeyPair();
    const Key c = ContentSignature::GenerateKeyPair();
    const Key d = ContentSignature::GenerateKeyPair();
};

TEST_F(ReleaseCheckTest, AKeyHandsOverOnceAndOnlyFromACounterAboveTheHighestAccepted) {
    // A handed over to B from release 10, which B signed and the device took.
    const ReleaseState rotated = Taken(Record(b, {10, {HandOver(a, b, 10)}}), {});
    struct Row {
        const char* name;
        ReleaseState before;
        const Key& signer;
        Signed release;
        bool taken;
    };
    const Row rows[] = {
        {"A hands over again, to C from a lower counter",
         rotated,
         c,
         {999, {HandOver(a, b, 10), HandOver(a, c, 4)}},
         false},
        {"A hands over again, to C from a higher counter",
         rotated,
         c,
         {999, {HandOver(a, c, 11)}},
         false},
        {"B hands over to D from the counter accepted",
         rotated,
         d,
         {11, {HandOver(b, d, 10)}},
         false},
        {"B hands over to D from the next counter", rotated, d, {11, {HandOver(b, d, 11)}}, true},
        {"A hands over twice in one record, the second from lower",
         {},
         c,
         {3, {HandOver(a, b, 3), HandOver(a, c, 2)}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReleaseVerdict verdict = Check(Record(row.signer, row.release), row.before);
        EXPECT_EQ(verdict.release.has_value(), row.taken) << verdict.refusal;
        if (!row.taken) {
            EXPECT_EQ(verdict.refusal, "no key this app trusts signs its release statement");
        }
    }
}

TEST_F(ReleaseCheckTest, NothingOfAStatementIsReadBeforeItsSignatureVerifies) {
    // Deep enough to cost a reading dearly; not signed, so never read.
    Json garbage = Record(a, {});
    garbage["release"]["statement"] = std::string(1 << 20, '[');
    EXPECT_EQ(Check(garbage, {}).refusal, "no key this app trusts signs its release statement");

    // Hand-overs are bounded in number and in size, whoever signs the release.
    Json many = Record(a, {});
    many["release"]["handovers"] = Json::array();
    for (int i = 0; i < 100000; ++i) {
        many["release"]["handovers"].push_back({{"statement", "{}"}, {"signature", "x"}});
    }
    EXPECT_EQ(Check(many, {}).refusal,
              "its release carries 100000 key hand-overs, more than the 256 a release may carry");
    Json large = Record(a, {});
    large["release"]["handovers"] =
        Json::array({Json{{"statement", std::string(2000, ' ') + "{}"}, {"signature", "x"}}});
    EXPECT_EQ(Check(large, {}).refusal,
              "its release carries a key hand-over of more than 1024 bytes");
    // A release with the chain it needs is taken.
    EXPECT_TRUE(Check(Record(b, {2, {HandOver(a, b, 2)}}), {}).release);
}

TEST_F(ReleaseCheckTest, AStatementSignedAheadOfTheClockLeavesTheClockFloorAtTheAppsClock) {
    // Signed with a clock three years ahead: taken, and the next release, signed and checked an
    // hour later by the right clock, is not read as expired.
    const ReleaseState ahead = Taken(Record(a, {1, {}, kNow + 3 * kYear}), {});
    EXPECT_TRUE(Check(Record(a, {2, {}, kNow + 1800}), ahead, kNow + 3600).release);
    // The floor still holds against a clock set back past an expiry.
    const ReleaseState taken = Taken(Record(a, {1}), {});
    const ReleaseVerdict setBack = Check(Record(a, {2, {}, kNow - 20 * kDay}), taken, kNow - kYear);
    EXPECT_NE(setBack.refusal.find("its release statement expired"), std::string::npos)
        << setBack.refusal;
}

TEST_F(ReleaseCheckTest, TheAcceptedCounterAgainIsTakenOnlyWhenSignedNoEarlierThanAccepted) {
    // Release 5, then renewed a day later with another download link.
    const Json first = Record(a, {5, {}, kNow - 2 * kDay, "https://dl.test/old.apk"});
    const Json renewed = Record(a, {5, {}, kNow - kDay, "https://dl.test/new.apk"});
    const ReleaseState state = Taken(renewed, Taken(first, {}));

    const ReleaseVerdict replay = Check(first, state);
    EXPECT_FALSE(replay.release);
    EXPECT_NE(replay.refusal.find("a replay"), std::string::npos) << replay.refusal;
    for (const Json& again : {renewed, Record(a, {5, {}, kNow - 60, "https://dl.test/new.apk"})}) {
        const ReleaseVerdict verdict = Check(again, state);
        ASSERT_TRUE(verdict.release) << verdict.refusal;
        EXPECT_TRUE(verdict.release->nothingNew);
        EXPECT_EQ(verdict.release->record["download"], "https://dl.test/new.apk");
    }
}

TEST_F(ReleaseCheckTest, TheDeviceKeepsOnlyTheKeysTheNextCheckNeeds) {
    // Twenty rotations in one record, the last key signing: of the chain the device keeps the
    // configured key (it must stay handed over) and the last key, and nothing of the keys between.
    std::vector<Key> chain = {a};
    std::vector<SignedText> handOvers;
    for (int i = 1; i <= 20; ++i) {
        chain.push_back(ContentSignature::GenerateKeyPair());
        handOvers.push_back(HandOver(chain[i - 1], chain[i], i));
    }
    const ReleaseState state = Taken(Record(chain.back(), {20, handOvers}), {});
    engine::MemorySettingsStore settings;
    state.Save(settings);
    std::string stored;
    for (const auto& [key, value] : settings.All()) {
        stored += key + "=" + std::get<std::string>(value) + "\n";
    }
    for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
        EXPECT_EQ(stored.find(chain[i].publicKey), std::string::npos) << "key " << i;
    }
    EXPECT_NE(stored.find(chain.back().publicKey), std::string::npos);
    // What is kept is what the next check needs: the last key signs the next release, and a
    // key of the chain can neither sign nor hand over again.
    const ReleaseState loaded = ReleaseState::Load(settings);
    EXPECT_TRUE(Check(Record(chain.back(), {21}), loaded).release);
    EXPECT_FALSE(Check(Record(chain[5], {21}), loaded).release);
    EXPECT_FALSE(Check(Record(c, {21, {HandOver(chain[5], c, 21)}}), loaded).release);
    EXPECT_FALSE(Check(Record(c, {21, {HandOver(a, c, 21)}}), loaded).release);
}

TEST_F(ReleaseCheckTest, KeysOfAChainCountWhileAConfiguredKeyBeforeThemIsConfigured) {
    const ReleaseState state = Taken(Record(b, {2, {HandOver(a, b, 2)}}), {});
    auto taken = [&](const std::vector<std::string>& configured, const Key& signer) {
        return CheckRelease(Record(signer, {3}), configured, state, kNow, "").release.has_value();
    };
    // An app updated in place to a build that lists the new key, or both, keeps trusting it;
    // one that lists neither key of the chain trusts neither.
    EXPECT_TRUE(taken({a.publicKey}, b));
    EXPECT_TRUE(taken({b.publicKey}, b));
    EXPECT_TRUE(taken({a.publicKey, b.publicKey}, b));
    EXPECT_FALSE(taken({a.publicKey, b.publicKey}, a));
    EXPECT_FALSE(taken({c.publicKey}, b));
    EXPECT_TRUE(taken({c.publicKey}, c));
}

TEST_F(ReleaseCheckTest, AHandOverFromAheadOfTheReleaseIsTakenWithTheReleaseItsNewKeySigns) {
    // Release 3 by B carries B's hand-over to C from release 10; the device keeps B as the key
    // that signs, and C takes over with release 10.
    const ReleaseState state = Taken(Record(b, {3, {HandOver(a, b, 2), HandOver(b, c, 10)}}), {});
    EXPECT_TRUE(Check(Record(b, {4}), state).release);
    EXPECT_FALSE(Check(Record(c, {10}), state).release);
    const ReleaseState handed =
        Taken(Record(c, {10, {HandOver(a, b, 2), HandOver(b, c, 10)}}), state);
    EXPECT_FALSE(Check(Record(b, {11}), handed).release);
    EXPECT_TRUE(Check(Record(c, {11}), handed).release);
}

TEST_F(ReleaseCheckTest, SettingsOfAnOlderBuildKeepTheirCounterAndKeys) {
    // An older build kept the hand-overs it took as a list, in the order it took them; one that
    // was struck took A's second hand-over too.
    auto older = [&](std::vector<SignedText> handOvers) {
        engine::MemorySettingsStore settings;
        Json list = Json::array();
        for (const SignedText& h : handOvers) {
            list.push_back({{"statement", h.statement}, {"signature", h.signature}});
        }
        settings.SetString("TAVELO_RELEASE_COUNTER", "10");
        settings.SetString("TAVELO_RELEASE_SIGNED", std::to_string(kNow - kDay));
        settings.SetString("TAVELO_RELEASE_HANDOVERS", list.dump());
        return ReleaseState::Load(settings);
    };
    for (const ReleaseState& state :
         {older({HandOver(a, b, 10)}), older({HandOver(a, b, 10), HandOver(a, c, 4)})}) {
        EXPECT_EQ(state.counter, 10);
        EXPECT_TRUE(Check(Record(b, {11}), state).release);
        const ReleaseVerdict replay = Check(Record(b, {9}), state);
        EXPECT_NE(replay.refusal.find("older than release 10"), std::string::npos)
            << replay.refusal;
        EXPECT_FALSE(Check(Record(a, {11}), state).release);
        EXPECT_FALSE(Check(Record(c, {11}), state).release);
        EXPECT_FALSE(Check(Record(c, {11, {HandOver(a, c, 11)}}), state).release);
    }
}

}  // namespace
}  // namespace tavelo
