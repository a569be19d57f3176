// The operator's commands for signed releases, run as the operator runs them: releases counted
// up, never twice to one counter, an older version refused unless forced, a statement renewed, a
// key handed over, and the record checked as the launcher checks it.
#include "tools/content/release_statement.h"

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

using Json = nlohmann::ordered_json;

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ReleaseCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("src/hybridscripts.bundle", "return {}");
        record = dir.path() + "/root/version.json";
    }

    ProcessResult Build(const std::string& version, const std::string& key,
                        std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"content", "build",      dir.path() + "/src",
                                         "--out",   root(),       "--version",
                                         version,   "--sign-key", dir.path() + "/" + key};
        args.insert(args.end(), more.begin(), more.end());
        return RunTavelo(args);
    }
    std::string PublicKey(const std::string& keygenOut) {
        return keygenOut.substr(keygenOut.find("public key: ") + 12, 44);
    }
    // The served record as a launcher that has accepted nothing reads it now.
    ReleaseVerdict Check(const std::vector<std::string>& keys) {
        return tools::CheckVersionRecordText(engine::Files::ReadAll(record).value_or(""), keys, "",
                                             Now());
    }
    std::string root() { return dir.path() + "/root"; }

    TempDir dir;
    std::string record;
};

TEST_F(ReleaseCommandsTest, ReleasesCountUpRenewAndHandOverToANewKey) {
    const ProcessResult keygen = RunTavelo({"keygen", "--out", dir.path() + "/k1.key"});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    const std::string k1 = PublicKey(keygen.out);

    ProcessResult first = Build("1.14.223", "k1.key");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("release statement: counter 1, valid until "), std::string::npos)
        << first.out;
    ReleaseVerdict verdict = Check({k1});
    ASSERT_TRUE(verdict.release) << verdict.refusal;
    EXPECT_EQ(verdict.release->counter, 1);
    EXPECT_EQ(verdict.release->manifestSha256,
              Sha256Hex(engine::Files::ReadAll(tools::ReleaseFolder(root(), "1.14.223") +
                                               "assetinfo.bundle")
                            .value_or("")));
    EXPECT_EQ(verdict.release->expires - verdict.release->signedAt, 14 * 24 * 3600);

    // The same version again would be kept by the apps that hold it: said, and built only when
    // forced, as a release of its own.
    ProcessResult again = Build("1.14.223", "k1.key");
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("offers 1.14.223 already, and 1.14.223 is not newer"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("build it again as a new release"), std::string::npos);
    ASSERT_EQ(Build("1.14.223", "k1.key", {"--force"}).status, 0);
    EXPECT_EQ(Check({k1}).release->counter, 2);

    // Renewed: the same release and manifest, a later expiry, and a counter of its own, so that
    // the statement it replaces reads as a replay to the apps that take it.
    const std::string manifestDigest = Check({k1}).release->manifestSha256;
    ProcessResult resign = RunTavelo(
        {"content", "resign", root(), "--sign-key", dir.path() + "/k1.key", "--expires", "30"});
    ASSERT_EQ(resign.status, 0) << resign.err;
    EXPECT_NE(resign.out.find("release statement: counter 3, valid until "), std::string::npos)
        << resign.out;
    verdict = Check({k1});
    ASSERT_TRUE(verdict.release) << verdict.refusal;
    EXPECT_EQ(verdict.release->counter, 3);
    EXPECT_EQ(verdict.release->manifestSha256, manifestDigest);
    EXPECT_EQ(verdict.release->expires - verdict.release->signedAt, 30 * 24 * 3600);

    // A new key, handed over from the old one for release 6 on, signs the next release as
    // release 6, the first it may sign; apps that trust only the old key take it, and the
    // hand-over travels with every later release.
    const ProcessResult rotate = RunTavelo({"keygen", "--hand-over-from", dir.path() + "/k1.key",
                                            "--out", dir.path() + "/k2.key", "--from", "6"});
    ASSERT_EQ(rotate.status, 0) << rotate.err;
    const std::string k2 = PublicKey(rotate.out);
    ProcessResult handedOver = Build("1.14.224", "k2.key");
    ASSERT_EQ(handedOver.status, 0) << handedOver.err;
    EXPECT_NE(handedOver.out.find("release statement: counter 6,"), std::string::npos)
        << handedOver.out;
    ASSERT_EQ(Build("1.14.225", "k2.key").status, 0);
    verdict = Check({k1});
    ASSERT_TRUE(verdict.release) << verdict.refusal;
    EXPECT_EQ(verdict.release->counter, 7);
    EXPECT_EQ(verdict.release->signerKey, k2);
    EXPECT_EQ(verdict.state.keys,
              (std::vector<TrustedKey>{{k1, 0, 6, ""}, {k2, 6, std::nullopt, k1}}));

    // The old key signs no release past its hand-over: every app would refuse it.
    const std::string before = engine::Files::ReadAll(record).value_or("");
    ProcessResult oldKey =
        RunTavelo({"content", "resign", root(), "--sign-key", dir.path() + "/k1.key"});
    EXPECT_EQ(oldKey.status, 2);
    EXPECT_NE(oldKey.err.find("this key was handed over to " + k2 + " for release 6 on"),
              std::string::npos)
        << oldKey.err;
    EXPECT_EQ(engine::Files::ReadAll(record).value_or(""), before);

    // verify says what the launcher would: here of a record changed by hand after signing.
    Json changed = Json::parse(engine::Files::ReadAll(record).value_or(""));
    changed["major"] = 1;
    dir.Write("root/version.json", changed.dump(2));
    ProcessResult verify = RunTavelo(
        {"content", "verify", tools::ReleaseFolder(root(), "1.14.225"), "--public-key", k1});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "version record " + record +
                              ": refused, its \"major\" is not the one its release statement "
                              "signs\n");
}

// The counters that the counters file beside the served record lists, in its order.
std::vector<std::int64_t> Listed(const std::string& record) {
    std::vector<std::int64_t> counters;
    for (const tools::SignedCounter& line : tools::ReadSignedCounters(record)) {
        counters.push_back(line.counter);
    }
    return counters;
}

TEST_F(ReleaseCommandsTest, ACounterIsSignedOnceInARootWhateverRecordIsPutBack) {
    ASSERT_EQ(RunTavelo({"keygen", "--out", dir.path() + "/k1.key"}).status, 0);
    ASSERT_EQ(Build("1.14.223", "k1.key").status, 0);
    const std::string first = engine::Files::ReadAll(record).value_or("");
    ASSERT_EQ(Build("1.14.224", "k1.key").status, 0);

    // Release 1's record put back, as a stale mirror or the walk-through's replay does: the next
    // build signs above release 2 all the same.
    dir.Write("root/version.json", first);
    ProcessResult next = Build("1.14.225", "k1.key");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("release statement: counter 3,"), std::string::npos) << next.out;
    EXPECT_EQ(Listed(record), (std::vector<std::int64_t>{1, 2, 3}));
    const tools::SignedCounter last = tools::ReadSignedCounters(record).back();
    EXPECT_EQ(last.version, "1.14.225");
    EXPECT_EQ(last.manifestSha256,
              Sha256Hex(engine::Files::ReadAll(tools::ReleaseFolder(root(), "1.14.225") +
                                               "assetinfo.bundle")
                            .value_or("")));

    // A root signed before the counters were listed, its record put back: the next counter is
    // above the record's and above one for each signed release there (1.14.223 to 1.14.225).
    std::filesystem::remove(root() + "/" + tools::kSignedCountersFile);
    dir.Write("root/version.json", first);
    next = Build("1.14.226", "k1.key");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("release statement: counter 4,"), std::string::npos) << next.out;
    EXPECT_EQ(Listed(record), std::vector<std::int64_t>{4});

    // A damaged list is never guessed past: the build stops before it writes the record.
    dir.Write(std::string("root/") + tools::kSignedCountersFile, "4 1.14.226\n");
    const std::string before = engine::Files::ReadAll(record).value_or("");
    ProcessResult damaged = Build("1.14.227", "k1.key");
    EXPECT_EQ(damaged.status, 2);
    EXPECT_NE(damaged.err.find(std::string(tools::kSignedCountersFile) +
                               " line 1 is not \"COUNTER VERSION MANIFEST_SHA256\""),
              std::string::npos)
        << damaged.err;
    EXPECT_EQ(engine::Files::ReadAll(record).value_or(""), before);
}

TEST_F(ReleaseCommandsTest, VerifyTellsOfTwoReleasesSignedWithOneCounter) {
    const ProcessResult keygen = RunTavelo({"keygen", "--out", dir.path() + "/k1.key"});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    ASSERT_EQ(Build("1.14.223", "k1.key").status, 0);
    // A copy of the root signs a release of its own, and its record and release reach the root.
    const std::string copy = dir.path() + "/copy";
    std::filesystem::copy(root(), copy, std::filesystem::copy_options::recursive);
    ASSERT_EQ(Build("1.14.224", "k1.key").status, 0);
    ASSERT_EQ(RunTavelo({"content", "build", dir.path() + "/src", "--out", copy, "--version",
                         "1.14.225", "--sign-key", dir.path() + "/k1.key"})
                  .status,
              0);
    std::filesystem::copy(copy + "/release/1.14.225", root() + "/release/1.14.225",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(copy + "/version.json", record,
                               std::filesystem::copy_options::overwrite_existing);

    auto manifestOf = [&](const std::string& version) {
        return Sha256Hex(engine::Files::ReadAll(tools::ReleaseFolder(root(), version) +
                                                "assetinfo.bundle")
                             .value_or(""))
            .substr(0, 12);
    };
    const std::string said = "release counter 2 signs two releases: 1.14.224 (manifest " +
                             manifestOf("1.14.224") + ") and 1.14.225 (manifest " +
                             manifestOf("1.14.225") +
                             "); an app that took one takes the other as nothing new: sign the "
                             "release to serve anew with tavelo content resign, which gives it a "
                             "counter above both\n";
    const std::vector<std::string> verify = {"content", "verify",
                                             tools::ReleaseFolder(root(), "1.14.225"),
                                             "--public-key", PublicKey(keygen.out)};
    ProcessResult result = RunTavelo(verify);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, said);

    // Signed anew, the served release has a counter of its own, and all is well again.
    ASSERT_EQ(RunTavelo({"content", "resign", root(), "--sign-key", dir.path() + "/k1.key"}).status,
              0);
    result = RunTavelo(verify);
    EXPECT_EQ(result.status, 0) << result.out;
}

TEST_F(ReleaseCommandsTest, KeyFilesAndRecordsThatCannotSignAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    ASSERT_EQ(RunTavelo({"keygen", "--out", dir.path() + "/k1.key"}).status, 0);
    dir.Write("root/version.json", R"({"minor": "1.14.223"})");
    const Case cases[] = {
        {{"keygen", "--hand-over-from", dir.path() + "/k1.key"}, "--hand-over-from needs --out"},
        {{"keygen", "--hand-over-from", dir.path() + "/k1.key", "--out", dir.path() + "/k2.key"},
         "--hand-over-from needs --from COUNTER: the counter of the next release"},
        {{"keygen", "--hand-over-from", dir.path() + "/absent.key", "--out", dir.path() + "/k2.key",
          "--from", "2"},
         "cannot read the key file"},
        {{"content", "resign", root(), "--sign-key", dir.path() + "/k1.key"},
         "holds no signed release: build one with tavelo content build --sign-key"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = RunTavelo(c.args);
        EXPECT_EQ(result.status, 2) << c.said;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    EXPECT_FALSE(engine::Files::IsRegularFile(dir.path() + "/k2.key"));
}

}  // namespace
}  // namespace tavelo::testing
