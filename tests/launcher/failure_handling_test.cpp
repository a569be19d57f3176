#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "common/server_time.h"
#include "common/utility.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "tavelo/config.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using testing::FakeHttpClient;
using testing::LauncherHarness;

// The report's signature as a collector that knows the token computes it.
std::string Signature(const engine::HttpFields& fields, const std::string& token) {
    // Joins the values in field order, without their names, and puts the token after them: uri "u"
    // and code "77" with token "t" give the MD5 of "u77t", in lower case.
    std::string joined;
    for (const auto& [name, value] : fields) {
        if (name != "sign") {
            joined += value;
        }
    }
    std::string sign = qx::Utility::MD5Str(joined + token);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(sign.begin(), sign.end(), sign.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return sign;
}

class FailureHandlingTest : public ::testing::Test {
protected:
    FailureHandlingTest() {
        auto& domains = harness_.test().config().domains;
        // Domains are tried in the order a.test, b.test, sea1.test, sea2.test; x.test is in
        // neither list and can only come from the fallback list.
        domains.primary = {"a.test", "b.test"};
        domains.overseas = {"sea1.test", "sea2.test"};
        // Every version service is down unless a test gives it an answer.
        for (const char* domain : {"a.test", "b.test", "sea1.test", "sea2.test", "x.test"}) {
            harness_.http().On(harness_.VersionUrl(domain), FakeHttpClient::Unreachable());
        }
        // The probe's host resolves but no echo is scripted, so the network looks down unless a
        // test adds a reply.
        harness_.resolver().Set(domains.probe_host, {"10.1.2.3"});
    }

    engine::Config& config() { return harness_.test().config(); }
    std::vector<FakeHttpClient::Sent> Reports() {
        return harness_.http().SentTo(config().report.url);
    }
    bool BoxShown() { return harness_.movie().goMessageBox->activeSelf(); }

    // Declared before the harness, so it is capturing before the harness is built and until after
    // it is destroyed.
    engine::ScopedMemoryLog log_;
    LauncherHarness harness_;
};

TEST_F(FailureHandlingTest, WithoutNetworkTheBoxShowsAndAReportOfType3CarriesTheProbesAddress) {
    OpenMovie& movie = harness_.Build();  // the probe's echo gets no reply
    ASSERT_TRUE(harness_.StepUntil([&] { return BoxShown(); }));

    EXPECT_TRUE(movie.goOK->activeSelf());
    EXPECT_EQ(movie.lbTitle->text, "提示");
    EXPECT_EQ(movie.lbContent->text, "无法连接服务器，请稍后重启游戏重试。");
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    const engine::HttpFields& fields = reports[0].fields;
    // Read after the report went out, so the comparison needs the server time to still stand at
    // the same value.
    const std::string time = std::to_string(ServerTime::Instance().LocalCurrent());
    // Drops the last field, which must be the signature; the assertion on fields.back() below
    // confirms that it is.
    const engine::HttpFields withoutSign(fields.begin(), fields.end() - 1);
    // The uri joins the failed domain, the report type and a detail with underscores; here the
    // detail is the probed address.
    EXPECT_EQ(withoutSign, (engine::HttpFields{{"uri", "a.test_3_10.1.2.3"},
                                               {"code", "77"},
                                               {"channel", "android_quiver"},
                                               {"version", "1.14.222"},
                                               {"time", time}}));
    ASSERT_EQ(fields.back().first, "sign");
    EXPECT_EQ(fields.back().second, Signature(fields, config().keys.report_token));
    // A token that differs in its first character must give another signature, which shows that
    // the token really enters it. This needs a configured token that is not empty and does not
    // start with "0".
    EXPECT_NE(fields.back().second, Signature(fields, "0" + config().keys.report_token.substr(1)));

    // The command line hears why, whatever the box says.
    EXPECT_EQ(movie.endReason(), "the network looks down (no echo from 10.1.2.3); tried " +
                                     harness_.VersionUrl("a.test") +
                                     ": Cannot connect to destination host");

    movie.OnClickConfirm();
    EXPECT_TRUE(harness_.player().quitRequested());
    EXPECT_EQ(harness_.player().exitCode(), kExitNetworkError);
}

TEST_F(FailureHandlingTest, WithANetworkTheNextDomainIsCheckedWithoutABox) {
    // The echo reply is the only thing that sets this apart from the test above: with it, a dead
    // domain leads to the next one instead of the box.
    harness_.icmp().Reply("10.1.2.3", 12);
    FakeHttpClient::Response held;
    // A response on hold keeps the check of b.test pending, so the flow cannot run on to further
    // domains before the expectations are made.
    held.hold = true;
    harness_.http().On(harness_.VersionUrl("b.test"), held);
    harness_.Build();
    ASSERT_TRUE(harness_.StepUntil(
        [&] { return !harness_.http().SentTo(harness_.VersionUrl("b.test")).empty(); }));

    EXPECT_FALSE(BoxShown());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FailureHandlingTest, AnExhaustedChainAsksForTheFallbackListAndChecksItsFirstDomain) {
    harness_.icmp().Reply("10.1.2.3", 12);
    // The remembered domain is where the chain starts. Starting at its last one means a single
    // failure exhausts it.
    harness_.test().settings().SetString("QX_FAST_DOMAIN", "sea2.test");  // the chain's last
    // The list is served the way the launcher expects it, encrypted with the server key and
    // separated by semicolons. Its first entry, x.test, is the one to be checked next.
    harness_.http().On(
        "http://" + config().domains.fallback_host + "/domain/updateDomainFinal.text",
        FakeHttpClient::Ok(
            qx::Utility::EncryptServerValue("x.test;y.test", config().keys.server_values)));
    FakeHttpClient::Response held;
    held.hold = true;
    harness_.http().On(harness_.VersionUrl("x.test"), held);
    harness_.Build();
    ASSERT_TRUE(harness_.StepUntil(
        [&] { return !harness_.http().SentTo(harness_.VersionUrl("x.test")).empty(); }));

    EXPECT_FALSE(BoxShown());
}

TEST_F(FailureHandlingTest, AnExhaustedChainWithinTwoMinutesOfARefreshReportsType4) {
    harness_.icmp().Reply("10.1.2.3", 12);
    auto& settings = harness_.test().settings();
    settings.SetString("QX_FAST_DOMAIN", "sea2.test");
    // Sixty seconds back lies well inside the two minutes during which the fallback list is not
    // fetched again.
    const std::int64_t minuteAgo =
        engine::Clock::Current().UtcNowTicks() - 60 * engine::kTicksPerSecond;
    settings.SetString("Poker_LastRDTimeFinal", std::to_string(minuteAgo));
    harness_.Build();
    ASSERT_TRUE(harness_.StepUntil([&] { return BoxShown(); }));

    EXPECT_EQ(harness_.movie().lbContent->text, "无法连接服务器，请稍后重启游戏重试。");
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // Same layout as the type 3 report, but the detail after the last underscore is empty, since
    // no probe address is involved.
    EXPECT_EQ(reports[0].fields.front(),
              (std::pair<std::string, std::string>{"uri", "sea2.test_4_"}));
    EXPECT_EQ(harness_.movie().endReason(),
              "tried " + harness_.VersionUrl("sea2.test") +
                  ": Cannot connect to destination host; no domain list named another domain");
    // The recent refresh must stop the request itself, not just the use of its answer.
    EXPECT_TRUE(
        harness_.http()
            .SentTo("http://" + config().domains.fallback_host + "/domain/updateDomainFinal.text")
            .empty());
}

TEST_F(FailureHandlingTest, TheBoxQuitsWhateverTheReportsStateAndOnlyTheServerTextReports) {
    // The report never completes, so the box has to be able to quit while it is still under way.
    FakeHttpClient::Response held;
    held.hold = true;
    harness_.http().On(config().report.url, held);
    OpenMovie& movie = harness_.Build();
    // This text blames the player's own network, and no report is sent for it.
    movie.ShowNetworkError(kNetworkUnreachable, kFailureNoServer, "");
    EXPECT_EQ(movie.lbContent->text, "无法连接网络，请检查设置后重新进入游戏");
    EXPECT_TRUE(Reports().empty());

    movie.ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
    // The task is still waiting for the held reply, which makes the click below a quit in
    // mid-report.
    EXPECT_TRUE(movie.IsTaskRunning("SubmitNetWorkError"));
    movie.OnClickConfirm();
    EXPECT_TRUE(harness_.player().quitRequested());
    EXPECT_EQ(harness_.player().exitCode(), kExitNetworkError);
}

TEST_F(FailureHandlingTest, AContentRootThatIsNoWebAddressMakesTheRecordUnusable) {
    const std::string& key = config().keys.server_values;
    struct Case {
        const char* member;
        const char* root;
    };
    // Both members that can name a content root are covered, and a scheme other than http is
    // refused even when the host looks like one of the launcher's own.
    const Case cases[] = {
        {"clientResource", "file:///etc"},
        {"clientResource1", "file:///data/local"},
        {"clientResource", "ftp://update.a.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // Every case gets its own log and harness, so that errors and requests left by one case
        // cannot satisfy the expectations of the next.
        engine::ScopedMemoryLog log;
        LauncherHarness h;
        h.test().config().domains.primary = {"a.test", "b.test"};
        h.resolver().Set(h.test().config().domains.probe_host, {"10.1.2.3"});
        h.icmp().Reply("10.1.2.3", 12);
        // The record is well formed and the root properly encrypted, so the decrypted address is
        // the only reason to reject it.
        h.ServeVersion("a.test", std::string(R"({"minor": "1.14.223", "domains": {")") + c.member +
                                     R"(": ")" + qx::Utility::EncryptServerValue(c.root, key) +
                                     R"("}})");
        FakeHttpClient::Response held;
        held.hold = true;
        // A request to b.test is the sign that a.test's record was dropped as a whole and the
        // chain moved on.
        h.http().On(h.VersionUrl("b.test"), held);
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] { return !h.http().SentTo(h.VersionUrl("b.test")).empty(); }));

        EXPECT_FALSE(movie.goMessageBox->activeSelf());
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                                  std::string("named the content root ") + c.root));
        // Covers every request made, so a root that was logged as refused but fetched all the same
        // would be caught.
        for (const auto& sent : h.http().sent()) {
            EXPECT_TRUE(sent.url.starts_with("http://")) << sent.url;
        }
    }
}

// The command line hears the last few servers that failed; it points to the log for the others
// only when there is a log that keeps them.
TEST(FailureReasonTest, TheEarlierFailuresArePointedToInTheLogOnlyWhenALogKeepsThem) {
    for (const bool logged : {true, false}) {
        SCOPED_TRACE(logged ? "with a log" : "without a log");
        std::optional<engine::ScopedMemoryLog> log;
        if (logged) {
            log.emplace();
        }
        LauncherHarness h;
        auto& domains = h.test().config().domains;
        domains.primary = {"a.test", "b.test", "c.test", "d.test", "e.test", "f.test", "g.test"};
        domains.overseas = {"sea1.test", "sea2.test"};
        for (const auto* set : {&domains.primary, &domains.overseas}) {
            for (const std::string& domain : *set) {
                h.http().On(h.VersionUrl(domain), FakeHttpClient::Unreachable());
            }
        }
        h.resolver().Set(domains.probe_host, {"10.1.2.3"});
        h.icmp().Reply("10.1.2.3", 12);
        h.test().settings().SetString(
            "Poker_LastRDTimeFinal",
            std::to_string(engine::Clock::Current().UtcNowTicks() - 60 * engine::kTicksPerSecond));
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] { return movie.goMessageBox->activeSelf(); }));

        EXPECT_THAT(movie.endReason(), ::testing::HasSubstr(logged ? " earlier failures in the log)"
                                                                   : " earlier failures)"));
    }
}

// An error that nothing in the flow catches ends it with the box of a launch that cannot hand
// off, whichever task it escapes from, and nothing of the flow runs on behind the box.
TEST_F(FailureHandlingTest, AnErrorEscapingALauncherTaskEndsTheFlowWithTheNoHandOffBox) {
    struct Case {
        const char* task;
        std::string faultyUrl;  // relative to the content folder unless it is the version check
    };
    LauncherHarness probe;
    const Case cases[] = {
        {"DownloadVersionInfo", probe.VersionUrl(probe.domain())},
        {"DownloadAssetBundleInfo", "assetinfo.bundle"},
        {"DownloadAssetBundle", "b.bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        engine::ScopedMemoryLog log;
        LauncherHarness h;
        const std::string content = h.ContentUrl(h.domain(), "1.14.223");
        h.ServeVersion(h.domain(), R"({"minor": "1.14.223"})");
        h.ServeRelease(content, {{"a", 2, "bundle a"}, {"b", 2, "bundle b"}});
        const std::string faulty =
            c.faultyUrl.starts_with("http") ? c.faultyUrl : content + c.faultyUrl;
        h.http().Throw(faulty, "the store went away");
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] { return movie.goMessageBox->activeSelf(); }, 600));
        const std::size_t requests = h.http().sent().size();
        for (int i = 0; i < 60; ++i) {
            h.test().Step();
        }

        EXPECT_TRUE(movie.goOK->activeSelf());
        EXPECT_EQ(movie.lbContent->text, "游戏内容无法启动，请稍后重启游戏重试。");
        EXPECT_EQ(log->Count(engine::LogLevel::Error), 1u);
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error,
                                  std::string("task ") + c.task + " failed: the store went away"));
        EXPECT_EQ(h.http().sent().size(), requests);
        EXPECT_FALSE(engine::Files::IsRegularFile(h.test().Path("Bundles/a.bundle")));
        movie.OnClickConfirm();
        EXPECT_TRUE(h.player().quitRequested());
        EXPECT_EQ(h.player().exitCode(), kExitNoHandOff);
    }
}

}  // namespace
}  // namespace tavelo
