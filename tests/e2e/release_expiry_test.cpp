// A release statement whose renewal was forgotten, with the real binaries: the operator is
// warned by serve, its page and content verify from three days before it expires, and an app
// that plays the release plays on once it has expired and tells the collector so. Times are
// moved by signing the statements earlier, never by moving a clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/content_signature.h"
#include "e2e/child_process.h"
#include "e2e/launch_world.h"
#include "engine/json_text.h"
#include "launcher/release_statement.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"
#include "tools/content/release_statement.h"

namespace tavelo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

constexpr std::int64_t kDay = 24 * 3600;

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ReleaseExpiry, ServeItsPageAndVerifyWarnFromThreeDaysBeforeTheStatementExpires) {
    struct Row {
        int daysLeft;         // when the statement of the served release expires
        const char* warning;  // what the warning says of it; nullptr: no warning
    };
    const Row rows[] = {
        {4, nullptr},
        {2, "the release statement of release 1 expires in "},
        {-1, "the release statement of release 1 expired 1 day ago"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.daysLeft);
        TempDir dir;
        const std::string root = dir.path() + "/root";
        const ContentSignature::KeyPair key = ContentSignature::GenerateKeyPair();
        dir.Write("src/hybridscripts.bundle", "return {}");
        tools::BuildRelease(dir.path() + "/src", root, "1.14.223", key.privateKey);
        // A statement of 14 days signed so long ago that `daysLeft` of them are left.
        const std::int64_t signedAt = Now() - (14 - row.daysLeft) * kDay;
        tools::SignVersionRecord(root, engine::Config{}.keys.server_values,
                                 tools::VersionRecordText("1.14.223", {77, ""}), "",
                                 {key.privateKey, std::nullopt}, {signedAt, 14});
        const std::string expires = "(" + UtcText(signedAt + 14 * kDay) + "): ";
        const std::string renew =
            "renew it now with tavelo content resign " + root + " --sign-key KEY_FILE";

        ChildProcess server(TAVELO_BINARY, {"serve", "--root", root, "--port", "0"}, dir.path(),
                            "serve");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.Out().find('\n') == std::string::npos) {
            ASSERT_FALSE(server.Poll() || std::chrono::steady_clock::now() > deadline)
                << server.Err();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        httplib::Client page("127.0.0.1", std::stoi(server.Out()));
        const httplib::Result view = page.Get("/_tavelo/api/releases");
        const httplib::Result html = page.Get("/_tavelo/");
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(10), 0) << server.Err();
        ASSERT_TRUE(view && html);
        const std::string shown = Json::parse(view->body)["expiryWarning"];

        const ProcessResult verify =
            RunTavelo({"content", "verify", root + "/release/1.14.223/android/", "--public-key",
                       key.publicKey});
        if (row.warning == nullptr) {
            EXPECT_THAT(server.Err(), Not(HasSubstr("warning")));
            EXPECT_EQ(shown, "");
            EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
            EXPECT_THAT(verify.out, Not(HasSubstr("warning")));
            continue;
        }
        EXPECT_THAT(server.Err(), HasSubstr("tavelo serve: warning: " + std::string(row.warning)));
        EXPECT_THAT(server.Err(), HasSubstr(expires));
        EXPECT_THAT(server.Err(), HasSubstr(renew));
        EXPECT_THAT(shown, HasSubstr(row.warning));
        EXPECT_THAT(shown, HasSubstr(expires));
        EXPECT_THAT(shown, HasSubstr(renew));
        EXPECT_THAT(html->body, HasSubstr(row.warning));
        // The release is whole: only the warning, with its own status.
        EXPECT_EQ(verify.status, 9) << verify.out << verify.err;
        EXPECT_THAT(verify.out,
                    HasSubstr("warning: version record " + root + "/version.json: " + row.warning));
        EXPECT_THAT(verify.out, HasSubstr(renew));
        EXPECT_THAT(verify.out, HasSubstr("release ok: 1 bundles"));
    }
}

TEST(ReleaseExpiry, AnAppPlaysOnTheReleaseItHasOnceItsStatementExpiredAndTellsTheCollector) {
    LaunchWorld world;
    world.Publish("1.14.223");
    world.Serve();
    const ProcessResult first = world.Launch();
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    // The statement of release 1 as it reads once its time is up: the counter, signing time and
    // manifest that the app took, and an expiry that has passed (its signing time). No
    // operator's command signs a counter twice; this stands for the days going by.
    Json record = engine::ParseJson<Json>(world.RecordText());
    const Json statement = Json::parse(record["release"]["statement"].get<std::string>());
    const std::int64_t signedAt = statement["signed"];
    record.erase("release");
    Json release = tools::ReleaseMember(
        record, 1, signedAt, signedAt, statement["manifest_sha256"], {},
        tools::ReadSigningKeyFile(world.path() + "/signing-key.txt").privateKey);
    record["release"] = std::move(release);
    world.WriteServed("version.json", record.dump(2));

    const ProcessResult expired = world.Launch();
    EXPECT_EQ(expired.status, 0) << expired.out << expired.err;
    EXPECT_THAT(expired.err,
                HasSubstr("offers release 1, which this device plays, but its release statement "
                          "expired at " +
                          UtcText(signedAt)));
    EXPECT_THAT(expired.err, HasSubstr("demo: logged in (login) as uid "));
    EXPECT_THAT(expired.out, Not(HasSubstr("Downloading")));
    std::vector<std::string> uris;
    for (const Json& report : world.Reports()) {
        uris.push_back(report["uri"]);
    }
    EXPECT_EQ(uris, std::vector<std::string>{LaunchWorld::kPrimary[0] + "_5_release 1 expired at " +
                                             UtcText(signedAt)});
}

}  // namespace
}  // namespace tavelo::testing
