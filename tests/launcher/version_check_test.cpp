/*
 * Plays single launches against a fake version server and checks what the launcher makes of the
 * answer: a forced app update, a content version to install, or a fall back to probing the
 * network. Each test sets up the answers first, then builds the launcher and steps it until an
 * awaited sign shows, such as a dialog, a request, a lookup, a stored setting or a log line. Tests
 * that walk a table build a fresh harness for each row, so requests, lookups and settings are
 * counted for that row alone. The content version and the domain settings are read from
 * process-wide state instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "tavelo/config.h"

namespace tavelo {
namespace {

using testing::FakeHttpClient;
using testing::LauncherHarness;

// Fixture for the launches. Its helpers look at harness_ alone, so a test that builds a harness
// for each row has to query that one directly.
class VersionCheckTest : public ::testing::Test {
protected:
    // Enciphers with the key of harness_, although the record may be served by another harness.
    // That works as long as both start from the same configured server_values.
    std::string Server(const std::string& plain) {
        return qx::Utility::EncryptServerValue(plain, harness_.test().config().keys.server_values);
    }
    // Whether the launcher asked the probe host whether the network works.
    bool Probed() {
        // Goes by name lookups, which show the probe even if the host does not resolve or answer.
        for (const auto& host : harness_.resolver().lookups()) {
            if (host == harness_.test().config().domains.probe_host) {
                return true;
            }
        }
        return false;
    }
    // A key that was not stored reads as "", so a non-empty result shows that the launcher has
    // written it.
    std::string Setting(const char* key) { return harness_.test().settings().GetString(key, ""); }

    // Declared before harness_, so it is made first and destroyed last, and outlives whatever the
    // harness does. It also receives the lines of harnesses that a test builds itself.
    engine::ScopedMemoryLog log_;
    LauncherHarness harness_;
};

TEST_F(VersionCheckTest, AMajorAboveTheBuildForcesTheAppUpdateAndAppliesNothingElse) {
    // The build's major is 77, so 77, " 77 " and 77.0 let the launch go on, while 78, "+78" and
    // 78.0 stop it.
    struct Case {
        const char* name;
        std::string record;
        bool forced;
        // nullptr expects that confirming opens nothing. The "" of the rows without a forced
        // update is not read, as the loop leaves them before the click.
        const char* opened;  // the link that confirming opens, if any
    };
    // The tail of a JSON object: it starts with a comma to follow the members of a row, which adds
    // the closing brace. Every row carries it, so a forced row shows that these settings were
    // offered and still not applied.
    const std::string domainSettings = R"(, "domains": {"official": ")" +
                                       Server("https://new-site.test") +
                                       R"("}, "updateDomainSwitch": ")" + Server("1") +
                                       R"(", "updateTime": ")" + Server("4102444800") + R"(")";
    const Case cases[] = {
        {"equal number",
         R"({"major": 77, "download": "http://dl.test/app.apk")" + domainSettings + "}", false, ""},
        {"equal text", R"({"major": " 77 ")" + domainSettings + "}", false, ""},
        {"one more", R"({"major": 78, "download": "http://dl.test/app.apk")" + domainSettings + "}",
         true, "http://dl.test/app.apk"},
        {"one more as text, no link", R"({"major": "+78")" + domainSettings + "}", true, nullptr},
        // A whole number written with a decimal part reads as that integer, as its text "78".
        {"equal, with a decimal part", R"({"major": 77.0)" + domainSettings + "}", false, ""},
        {"one more, with a decimal part",
         R"({"major": 78.0, "download": "http://dl.test/app.apk")" + domainSettings + "}", true,
         "http://dl.test/app.apk"},
        {"one more, a link that is no web address",
         R"({"major": 78, "download": "file:///sdcard/app.apk")" + domainSettings + "}", true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherHarness harness;
        const auto& config = harness.test().config();
        harness.ServeVersion(harness.domain(), c.record);
        OpenMovie& movie = harness.Build();
        // Waits for either outcome, the dialog or the domain list request. A row that goes the
        // wrong way then fails at the checks below, which say more than a wait that runs out.
        ASSERT_TRUE(harness.StepUntil([&] {
            return movie.goMessageBox->activeSelf() ||
                   !harness.http()
                        .SentTo("http://" + config.domains.list_host + "/domain/updateDomains.text")
                        .empty();
        }));

        auto& settings = harness.test().settings();
        // Holds for forced rows too: the record was usable, so its address and domain are
        // remembered even though the launch stops.
        EXPECT_EQ(settings.GetString("QX_BOSS_URL", ""), harness.VersionUrl(harness.domain()));
        EXPECT_EQ(settings.GetString("QX_FAST_DOMAIN", ""), harness.domain());
        EXPECT_EQ(movie.goMessageBox->activeSelf(), c.forced);
        // The domain settings and the list refresh switch count only without a forced update.
        EXPECT_EQ(DomainNameMgr::Instance()->GetShareUrl() == "https://new-site.test", !c.forced);
        if (!c.forced) {
            continue;
        }
        EXPECT_TRUE(movie.goOK->activeSelf());
        EXPECT_EQ(movie.lbTitle->text, "提示");
        EXPECT_EQ(movie.lbContent->text, "游戏客户端必须更新才能继续游戏!");
        // Two more frames, so that a list request sent just after the dialog opened would be
        // caught as well.
        harness.test().Step();
        harness.test().Step();
        EXPECT_TRUE(harness.http()
                        .SentTo("http://" + config.domains.list_host + "/domain/updateDomains.text")
                        .empty());
        movie.OnClickConfirm();
        EXPECT_EQ(harness.player().openedUrls(),
                  c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
        EXPECT_TRUE(harness.player().quitRequested());
        EXPECT_EQ(harness.player().exitCode(), kExitForcedUpdate);
    }
}

// A major of 70, below the build's 77, forces nothing, and the download link is kept all the same.
TEST_F(VersionCheckTest, AUsableRecordSetsTheContentVersionAndTheDownloadLink) {
    harness_.ServeVersion(
        harness_.domain(),
        R"({"major": "70", "minor": "1.14.230", "download": "http://dl.test/a"})");
    harness_.Build();
    // The stored address is the sign that the record was accepted, so the values below are read
    // after that.
    ASSERT_TRUE(harness_.StepUntil([&] { return !Setting("QX_BOSS_URL").empty(); }));

    EXPECT_EQ(qx::Values::BundleVersion, "1.14.230");
    EXPECT_EQ(qx::Values::apkUrl, "http://dl.test/a");
    EXPECT_FALSE(Probed());
}

// The offer is weighed against the packaged version, not the installed one: 1.14.200 is below
// 1.14.222, so the packaged content is installed even over 1.14.225. The installed version is
// named in brackets when it can be read and differs from the packaged one.
TEST_F(VersionCheckTest, TheLineOfTheWayTakenNamesThePackagedVersionAndWhatIsInstalled) {
    struct Case {
        const char* name;
        const char* offered;
        const char* installedHeader;  // of the installed manifest, if any
        const char* line;
    };
    const Case cases[] = {
        {"newer, nothing installed", "1.14.225", nullptr,
         "the server offers 1.14.225, newer than the app's packaged 1.14.222: comparing "
         "manifests"},
        {"newer, another installed", "1.14.225", "JWGame Version = 1.14.224|android|7",
         "the server offers 1.14.225, newer than the app's packaged 1.14.222 (1.14.224 is "
         "installed): comparing manifests"},
        {"not newer, the packaged one installed", "1.14.222", "JWGame Version = 1.14.222|android|0",
         "the server offers 1.14.222, not newer than the app's packaged 1.14.222: installing the "
         "packaged content"},
        {"not newer, a later one installed", "1.14.200", "JWGame Version = 1.14.225|android|7",
         "the server offers 1.14.200, not newer than the app's packaged 1.14.222 (1.14.225 is "
         "installed): installing the packaged content"},
        {"an installed manifest of no version", "1.14.225", "no manifest header",
         "the server offers 1.14.225, newer than the app's packaged 1.14.222: comparing "
         "manifests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all rows. Without this, the "offers" line of the row before would
        // end the wait below at once.
        log_->Clear();
        LauncherHarness harness;
        if (c.installedHeader != nullptr) {
            harness.WriteData("Bundles/assetinfo.bundle", std::string(c.installedHeader) + "\n");
        }
        // A record without "major" is enough here: no update is forced and the launch goes on to
        // the content version.
        harness.ServeVersion(harness.domain(), std::string(R"({"minor": ")") + c.offered + "\"}");
        harness.Build();
        ASSERT_TRUE(
            harness.StepUntil([&] { return log_->Contains(engine::LogLevel::Info, "offers"); }));
        EXPECT_TRUE(
            log_->Contains(engine::LogLevel::Info, std::string("version check: ") + c.line));
    }
}

// Several rows carry a record that would do by itself, so that one fault alone turns it down: the
// 500 status, the 6 second delay, the missing array or the nesting. In [1, {"major": 1}] the first
// element decides, and the good one after it is not tried.
TEST_F(VersionCheckTest, AnswersThatCannotBeUsedLeadToTheReachabilityProbe) {
    struct Case {
        const char* name;
        FakeHttpClient::Response response;
    };
    FakeHttpClient::Response late = FakeHttpClient::Ok(R"([{"major": 1}])");
    late.afterSeconds = 6;  // the check gives up after 5
    // Usable but for the nesting, which is past what any record may have.
    const std::string deep =
        R"([{"major": 1, "deep": )" + std::string(60000, '[') + std::string(60000, ']') + "}]";
    const Case cases[] = {
        {"nested 60,000 deep", FakeHttpClient::Ok(deep)},
        {"unreachable", FakeHttpClient::Unreachable()},
        {"error status", FakeHttpClient::Status(500, R"([{"major": 1}])")},
        {"empty", FakeHttpClient::Ok("")},
        {"not JSON", FakeHttpClient::Ok("<html>")},
        {"not an array", FakeHttpClient::Ok(R"({"major": 1})")},
        {"empty array", FakeHttpClient::Ok("[]")},
        {"first element not an object", FakeHttpClient::Ok(R"([1, {"major": 1}])")},
        {"major not a number", FakeHttpClient::Ok(R"([{"major": "soon"}])")},
        {"major not whole", FakeHttpClient::Ok(R"([{"major": 77.5}])")},
        {"answers after 6 s", late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherHarness harness;
        harness.http().On(harness.VersionUrl(harness.domain()), c.response);
        harness.Build();
        const std::string probe = harness.test().config().domains.probe_host;
        // Repeats the search of Probed() because that one looks at harness_, while this launch
        // runs on the row's own harness.
        ASSERT_TRUE(harness.StepUntil([&] {
            for (const auto& host : harness.resolver().lookups()) {
                if (host == probe) {
                    return true;
                }
            }
            return false;
        }));
        // Nothing of a refused answer is kept: no address is stored, and the content version stays
        // the packaged 1.14.222.
        EXPECT_FALSE(harness.test().settings().HasKey("QX_BOSS_URL"));
        EXPECT_EQ(qx::Values::BundleVersion, "1.14.222");
        const auto sent = harness.http().SentTo(harness.VersionUrl(harness.domain()));
        // One request by the time of the probe: the same address is not tried again first. Its
        // limit of 5 seconds is what makes the answer after 6 come too late.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].options.timeoutSeconds, 5);
    }
}

TEST_F(VersionCheckTest, TheFirstFrameChoosesTheDomainSetBeforeTheCheck) {
    auto& domains = harness_.test().config().domains;
    // Set before Build(), since the first lookup already decides the set. The expected answer for
    // the switch host selects the overseas domains.
    harness_.resolver().Set(domains.switch_host, {domains.switch_answer_v4});
    // Major 78 is there to stop the launch at the dialog, a clear sign that the record from the
    // overseas domain was the one read.
    harness_.ServeVersion(domains.overseas[0], R"({"major": 78})");
    OpenMovie& movie = harness_.Build();
    ASSERT_TRUE(harness_.StepUntil([&] { return movie.goMessageBox->activeSelf(); }));

    EXPECT_EQ(harness_.resolver().lookups().front(), domains.switch_host);
    EXPECT_EQ(Setting("QX_FAST_DOMAIN"), domains.overseas[0]);
    EXPECT_TRUE(harness_.http().SentTo(harness_.VersionUrl(harness_.domain())).empty());
}

}  // namespace
}  // namespace tavelo
