// The operator's commands for signed releases, run as the operator runs them: releases counted
// up, an older version refused unless forced, a statement renewed, a key handed over, and the
// record checked as the launcher checks it.
#include "tools/release_statement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/content_tools.h"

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

    // Renewed: the same release and manifest, a later expiry.
    const std::string manifestDigest = Check({k1}).release->manifestSha256;
    ProcessResult resign = RunTavelo(
        {"content", "resign", root(), "--sign-key", dir.path() + "/k1.key", "--expires", "30"});
    ASSERT_EQ(resign.status, 0) << resign.err;
    verdict = Check({k1});
    ASSERT_TRUE(verdict.release) << verdict.refusal;
    EXPECT_EQ(verdict.release->counter, 2);
    EXPECT_EQ(verdict.release->manifestSha256, manifestDigest);
    EXPECT_EQ(verdict.release->expires - verdict.release->signedAt, 30 * 24 * 3600);

    // A new key, handed over from the old one, signs the next release; apps that trust only the
    // old key take it, and the hand-over travels with every later release.
    const ProcessResult rotate = RunTavelo({"keygen", "--hand-over-from", dir.path() + "/k1.key",
                                            "--out", dir.path() + "/k2.key", "--from", "3"});
    ASSERT_EQ(rotate.status, 0) << rotate.err;
    const std::string k2 = PublicKey(rotate.out);
    ASSERT_EQ(Build("1.14.224", "k2.key").status, 0);
    ASSERT_EQ(Build("1.14.225", "k2.key").status, 0);
    verdict = Check({k1});
    ASSERT_TRUE(verdict.release) << verdict.refusal;
    EXPECT_EQ(verdict.release->counter, 4);
    EXPECT_EQ(verdict.release->signerKey, k2);
    EXPECT_EQ(verdict.state.keys,
              (std::vector<TrustedKey>{{k1, 0, 3, ""}, {k2, 3, std::nullopt, k1}}));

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
