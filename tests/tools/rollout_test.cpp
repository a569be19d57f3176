// Staged rollouts as the operator runs them: a release built for a share of the devices, raised,
// halted, revoked and offered to all, signed anew each time; and what cannot be staged, refused
// with the reason and the record left as it was.
#include "tools/content/rollout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::testing {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Whole seconds of wall-clock time, the unit in which a statement's signing and expiry times are
// counted. CheckVersionRecordText is given it as the moment of reading.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each test gets a fresh fixture, so its own folder, source, root and signing key. The helpers run
// the real command as a process and then read back the version.json it left, so a test sees both
// what was said and what was written.
class RolloutCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("src/hybridscripts.bundle", "return {}");
        const ProcessResult keygen = RunTavelo({"keygen", "--out", key()});
        // A fatal failure here makes googletest skip the test body, so no test runs without a key.
        ASSERT_EQ(keygen.status, 0) << keygen.err;
        // The label "public key: " is 12 characters long, so adding 12 to where it starts lands on
        // the first character of the key.
        publicKey = keygen.out.substr(keygen.out.find("public key: ") + 12, 44);
    }

    // The result is returned unchecked, because some tests expect a refusal. Without --sign-key in
    // `more` the release is built unsigned.
    ProcessResult Build(const std::string& version, std::vector<std::string> more = {}) {
        // Each release's own game logic, so that each has a manifest of its own.
        dir.Write("src/hybridscripts.bundle", "return '" + version + "'");
        std::vector<std::string> args = {"content",   "build", dir.path() + "/src", "--out", root(),
                                         "--version", version};
        args.insert(args.end(), more.begin(), more.end());
        return RunTavelo(args);
    }
    ProcessResult Content(std::vector<std::string> args) {
        args.insert(args.begin(), "content");
        return RunTavelo(args);
    }
    ProcessResult Rollout(std::vector<std::string> more) {
        // Both words go in front, and Content then puts its own before them: {"50"} is run as
        // content rollout ROOT 50.
        more.insert(more.begin(), {"rollout", root()});
        return Content(more);
    }
    Json Record() {
        // A record that cannot be read parses as JSON null instead of throwing, so the failure
        // shows in the caller's expectation.
        return Json::parse(engine::Files::ReadAll(root() + "/version.json").value_or("null"));
    }
    std::string ManifestSha256(const std::string& version) {
        return Sha256Hex(
            engine::Files::ReadAll(tools::ReleaseFolder(root(), version) + "assetinfo.bundle")
                .value_or(""));
    }
    // The record as a launcher that trusts the key reads it: the members its statement signs.
    ReleaseVerdict Check() {
        // The record is parsed and written out again before the check, so the verdict depends on
        // its members and not on the layout of the file. The empty third argument stands for a
        // launcher that has accepted nothing yet, so no earlier counter is held against the
        // record.
        return tools::CheckVersionRecordText(Record().dump(), {publicKey}, "", Now());
    }
    std::string root() { return dir.path() + "/root"; }
    std::string key() { return dir.path() + "/release.key"; }

    TempDir dir;
    std::string publicKey;
};

TEST_F(RolloutCommandsTest, AStagedReleaseIsRaisedHaltedRevokedAndOfferedToAllEachSignedAnew) {
    ASSERT_EQ(Build("1.14.223", {"--sign-key", key()}).status, 0);
    const ProcessResult staged = Build("1.14.224", {"--sign-key", key(), "--rollout", "10"});
    ASSERT_EQ(staged.status, 0) << staged.err;
    EXPECT_THAT(staged.out, HasSubstr("staged: 1.14.224 to 10 % of the devices and 1.14.223 to "
                                      "the others\n"));
    // Json is ordered_json, whose objects are equal only when their members stand in the same
    // order. Expected values here must therefore list members in the order the tool writes them.
    const Json previous = {{"minor", "1.14.223"}, {"manifest_sha256", ManifestSha256("1.14.223")}};
    EXPECT_EQ(Record()["rollout"], (Json{{"percent", 10}, {"previous", previous}}));

    // Each change re-signs the record with a counter of its own, and its share is signed: a
    // server that moves it is refused as the launcher refuses any member changed after signing.
    struct Step {
        std::vector<std::string> args;
        Json rollout;  // null: none
        const char* said;
    };
    // The steps build on each other: each starts from the record the one before it left. Revoking
    // keeps the share at 0 and adds a member, while 100 removes the whole rollout, the revocation
    // included.
    const Step steps[] = {
        {{"50"}, {{"percent", 50}, {"previous", previous}}, "1.14.224 to 50 % of the devices"},
        {{"0"},
         {{"percent", 0}, {"previous", previous}},
         "1.14.223 to every device (1.14.224 halted): those that have 1.14.224 on trial roll back"},
        {{"--revoke"},
         {{"percent", 0}, {"previous", previous}, {"revoked", true}},
         "1.14.223 to every device (1.14.224 revoked): the devices that installed 1.14.224 go "
         "back to it, confirmed or not"},
        {{"100"}, nullptr, "offers 1.14.224 to every device"},
    };
    // Two signed builds have used counters 1 and 2, so the four steps should sign 3, 4, 5 and 6.
    std::int64_t counter = Check().release->counter;
    for (const Step& step : steps) {
        std::vector<std::string> args = step.args;
        args.insert(args.end(), {"--sign-key", key()});
        const ProcessResult result = Rollout(args);
        ASSERT_EQ(result.status, 0) << step.said << ": " << result.err;
        EXPECT_THAT(result.out, HasSubstr(step.said));
        EXPECT_THAT(result.out, HasSubstr("release statement: counter " +
                                          std::to_string(counter + 1) + ", valid until"));
        const ReleaseVerdict verdict = Check();
        ASSERT_TRUE(verdict.release) << step.said << ": " << verdict.refusal;
        // The counter moves on here and not above, where the message is compared with counter + 1.
        EXPECT_EQ(verdict.release->counter, ++counter);
        EXPECT_EQ(verdict.release->manifestSha256, ManifestSha256("1.14.224"));
        const Json record = Record();
        // A missing member reads as null, which equals the null of the last step, so one
        // comparison covers both a staged record and one without a rollout.
        EXPECT_EQ(record.value("rollout", Json()), step.rollout) << step.said;
        // The same share must also be in the record that the verdict returns, not just in the
        // served file.
        EXPECT_EQ(verdict.release->record.value("rollout", Json()), step.rollout) << step.said;
        EXPECT_EQ(record["minor"], "1.14.224");
        if (!step.rollout.is_null()) {
            Json moved = record;
            // The steps that get here have a share of 50 or 0, so 100 is a real change each time.
            moved["rollout"]["percent"] = 100;
            Json dropped = record;
            dropped.erase("rollout");
            for (const Json& hostile : {moved, dropped}) {
                const ReleaseVerdict refused =
                    tools::CheckVersionRecordText(hostile.dump(), {publicKey}, "", Now());
                EXPECT_FALSE(refused.release) << step.said;
                EXPECT_THAT(refused.refusal, HasSubstr("\"rollout\"")) << step.said;
            }
        }
    }
    // Offered to every device already: said, and nothing is signed.
    const ProcessResult again = Rollout({"100", "--sign-key", key()});
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(again.out, HasSubstr("is unchanged: it offers 1.14.224 to every device"));
    // Signing again would have raised the counter by one, so an equal counter shows that the
    // record was left alone.
    EXPECT_EQ(Check().release->counter, counter);
}

// The release before is followed through a chain: 1.14.224 is halted, so 1.14.225 stages after
// 1.14.223; 1.14.225 is then raised to 100, so 1.14.226 stages after 1.14.225.
TEST_F(RolloutCommandsTest, TheNextBuildFollowsTheReleaseThatEveryDeviceWasOffered) {
    // Unsigned here: the record is the same but for its statement.
    ASSERT_EQ(Build("1.14.223").status, 0);
    ASSERT_EQ(Build("1.14.224", {"--rollout", "50"}).status, 0);
    // The same change is refused with a key and accepted without one just below, so the key alone
    // is the reason.
    const ProcessResult keyed = Rollout({"0", "--sign-key", key()});
    EXPECT_EQ(keyed.status, 2);
    EXPECT_THAT(keyed.err, HasSubstr("holds no signed release, so --sign-key has nothing to sign"));
    ASSERT_EQ(Rollout({"0"}).status, 0);
    EXPECT_FALSE(Record().contains("release"));

    // A halted release was never every device's: the next one stages after the one before it.
    ASSERT_EQ(Build("1.14.225", {"--rollout", "20"}).status, 0);
    EXPECT_EQ(Record()["rollout"],
              (Json{{"percent", 20},
                    {"previous",
                     {{"minor", "1.14.223"}, {"manifest_sha256", ManifestSha256("1.14.223")}}}}));
    ASSERT_EQ(Rollout({"100"}).status, 0);
    EXPECT_FALSE(Record().contains("rollout"));
    ASSERT_EQ(Build("1.14.226", {"--rollout", "5"}).status, 0);
    EXPECT_EQ(Record()["rollout"]["previous"]["minor"], "1.14.225");

    // A build for every device carries no rollout of the release before.
    ASSERT_EQ(Build("1.14.227").status, 0);
    // 1.14.226 was still at 5 % here. A build for every device may replace a release staged
    // part-way, while another staged build may not, as the next test shows.
    EXPECT_FALSE(Record().contains("rollout")) << Record().dump();
}

TEST_F(RolloutCommandsTest, WhatCannotBeStagedIsRefusedAndTheRecordKept) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after "content"
        // A std::string because one message is put together with root() at run time; a plain
        // pointer into that temporary would dangle.
        std::string said;
    };
    ASSERT_EQ(Build("1.14.223", {"--sign-key", key()}).status, 0);
    // Kept as raw text, so that even a record signed again with the same members would be noticed.
    const std::string unstaged = engine::Files::ReadAll(root() + "/version.json").value_or("");
    // The first case builds into a folder of its own, since the root already has a release. The
    // last passes --force to get past the refusal of a version that is not newer and reach the
    // check on staging.
    const Case first[] = {
        {"a first release",
         {"build", dir.path() + "/src", "--out", dir.path() + "/empty", "--version", "1.14.223",
          "--rollout", "10"},
         "--rollout needs a release before this one"},
        {"a release offered to every device",
         {"rollout", root(), "0", "--sign-key", key()},
         "offers 1.14.223 to every device and names no release before it"},
        {"a share above 100", {"rollout", root(), "101"}, "PERCENT"},
        {"no share", {"rollout", root()}, "content rollout needs PERCENT"},
        {"the same release again",
         {"build", dir.path() + "/src", "--out", root(), "--version", "1.14.223", "--force",
          "--rollout", "10", "--sign-key", key()},
         "stages 1.14.223 after 1.14.223, the same release"},
    };
    for (const Case& c : first) {
        const ProcessResult result = Content(c.args);
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_THAT(result.err, HasSubstr(c.said)) << c.what;
        EXPECT_EQ(engine::Files::ReadAll(root() + "/version.json").value_or(""), unstaged)
            << c.what;
    }

    // The second table needs a signed record staged part-way; its 30 is the share that the refusal
    // below names.
    ASSERT_EQ(Build("1.14.224", {"--sign-key", key(), "--rollout", "30"}).status, 0);
    const std::string staged = engine::Files::ReadAll(root() + "/version.json").value_or("");
    const Case second[] = {
        {"a signed record without the key",
         {"rollout", root(), "50"},
         "is signed: give the signing key (--sign-key KEY_FILE)"},
        {"a release over one staged half-way",
         {"build", dir.path() + "/src", "--out", root(), "--version", "1.14.225", "--rollout", "10",
          "--sign-key", key()},
         "1.14.224 is staged at 30 %, so devices hold either it or 1.14.223: raise it to 100 % "
         "(tavelo content rollout " +
             root() + " 100) or halt it"},
    };
    for (const Case& c : second) {
        const ProcessResult result = Content(c.args);
        EXPECT_EQ(result.status, 2) << c.what;
        EXPECT_THAT(result.err, HasSubstr(c.said)) << c.what;
        EXPECT_EQ(engine::Files::ReadAll(root() + "/version.json").value_or(""), staged) << c.what;
    }

    // The devices outside would be offered a release that the server no longer has.
    std::filesystem::remove_all(root() + "/release/1.14.223");
    // The key is given, so the missing folder is what stops the command and not the missing
    // signature key tested above.
    const ProcessResult gone = Rollout({"50", "--sign-key", key()});
    EXPECT_EQ(gone.status, 2);
    EXPECT_THAT(gone.err, HasSubstr("the release before, 1.14.223, is not in " + root()));
    EXPECT_EQ(engine::Files::ReadAll(root() + "/version.json").value_or(""), staged);
}

}  // namespace
}  // namespace tavelo::testing
