// Domain list refreshes from the list hosts, the server's refresh switch, and UpdateDomains.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "domain_name_mgr_fixture.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using Http = testing::FakeHttpClient;

// An update refresh (second argument false) asks the first two addresses; a fallback refresh
// (true) asks only kFinalUrl.
const std::string kUpdateUrl = "http://list.test/domain/updateDomains.text";
const std::string kPublicUrl = "http://list.test/domain/updateDomainsPublic.text";
const std::string kFinalUrl = "http://fallback.test/domain/updateDomainFinal.text";

// `gained` keeps the value of the last answer, so a test that reuses one Outcome needs `calls` to
// tell a new answer from an old one.
struct Outcome {
    int calls = 0;
    bool gained = false;
};

// The callback holds a reference, so the Outcome must outlive every answer that can still arrive.
DomainNameMgr::RefreshCallback Record(Outcome& outcome) {
    return [&outcome](bool gained) {
        ++outcome.calls;
        outcome.gained = gained;
    };
}

class ListRefreshTest : public DomainNameMgrTest {
protected:
    bool Exists(const std::string& name) { return std::filesystem::exists(test.Path(name)); }
    // Has the same decimal form as the stored times. It reads the clock at the moment of the call,
    // so compare before the clock moves on.
    std::string Now() { return std::to_string(test.clock().UtcNowTicks()); }
};

// A fallback refresh replaces the domain list in memory and moves to its first entry, but leaves
// the fast links and both list files alone. Only the fallback request time is stored.
TEST_F(ListRefreshTest, FallbackListIsUsedForThisRunOnly) {
    http.On(kFinalUrl, Http::Ok(Server("x.test;y.test;")));
    auto& mgr = Create();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), true);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.gained);
    EXPECT_EQ(Domains(mgr), (Strings{"x.test", "y.test"}));  // the empty last piece is none
    EXPECT_EQ(FastLinks(mgr), (Strings{"a.test", "b.test", "c.test", "d.test"}));
    EXPECT_EQ(mgr.GetDomainName(), "x.test");
    EXPECT_EQ(PokerDomain(mgr), "x.test");
    EXPECT_EQ(http.sent().size(), 1u);
    EXPECT_FALSE(Exists("UpdateNames.txt"));
    EXPECT_FALSE(Exists("UpdateNames2.txt"));
    EXPECT_EQ(test.settings().GetString("Poker_LastRDTimeFinal"), Now());
    EXPECT_FALSE(test.settings().HasKey("Poker_LastRDTimeUpdate"));
}

TEST_F(ListRefreshTest, UpdateRefreshInOverseasModeOnlyWritesTheFiles) {
    // This address makes CheckSdkSwitch choose the overseas domains, and the switch has to be
    // checked before the refresh for that mode to apply.
    resolver.Set("switch.test", {"203.0.113.77"});
    http.On(kUpdateUrl, Http::Ok(Server("a2.test;b2.test")));
    http.On(kPublicUrl, Http::Ok(Server("c2.test")));
    auto& mgr = Create();
    mgr.CheckSdkSwitch();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), false);
    // The refresh counts as a gain because lists were fetched and stored, although the domains in
    // use stay sea1.test and sea2.test.
    EXPECT_TRUE(outcome.gained);
    EXPECT_EQ(Domains(mgr), (Strings{"sea1.test", "sea2.test"}));
    EXPECT_EQ(mgr.GetDomainName(), "sea1.test");
    EXPECT_EQ(ReadFile("UpdateNames.txt"), (Strings{"a2.test", "b2.test"}));
    EXPECT_EQ(ReadFile("UpdateNames2.txt"), Strings{"c2.test"});
    EXPECT_EQ(test.settings().GetString("Poker_LastRDTimeUpdate"), Now());

    // The fallback list is for this run, overseas too.
    http.On(kFinalUrl, Http::Ok(Server("f.test")));
    mgr.GetNewDomainNames(Record(outcome), true);
    EXPECT_TRUE(outcome.gained);
    EXPECT_EQ(Domains(mgr), Strings{"f.test"});
    EXPECT_EQ(mgr.GetDomainName(), "f.test");
    EXPECT_EQ(ReadFile("UpdateNames.txt"), (Strings{"a2.test", "b2.test"}));

    // A later run in the primary set starts with them.
    Destroy(mgr);
    // With this address the next manager stays in the primary set. Its domain list joins both
    // files, a2.test and b2.test and then c2.test, while its fast links come from the first file
    // alone.
    resolver.Set("switch.test", {"198.51.100.1"});
    auto& next = Create();
    next.CheckSdkSwitch();
    EXPECT_EQ(Domains(next), (Strings{"a2.test", "b2.test", "c2.test"}));
    EXPECT_EQ(FastLinks(next), (Strings{"a2.test", "b2.test"}));
    EXPECT_EQ(next.GetDomainName(), "a2.test");
}

// An empty update list neither fails the refresh nor clears its file. The public list alone makes
// the gain and becomes the whole domain list, so old.test stays on disk but is not in the list in
// use.
TEST_F(ListRefreshTest, EmptyUpdateListKeepsTheFirstFile) {
    WriteFile("UpdateNames.txt", DomainFile({"old.test"}));
    http.On(kUpdateUrl, Http::Ok(""));
    http.On(kPublicUrl, Http::Ok(Server("c.test;d.test")));
    auto& mgr = Create();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), false);
    EXPECT_TRUE(outcome.gained);
    EXPECT_EQ(Domains(mgr), (Strings{"c.test", "d.test"}));
    EXPECT_EQ(mgr.GetDomainName(), "c.test");
    EXPECT_EQ(ReadFile("UpdateNames.txt"), Strings{"old.test"});
    EXPECT_EQ(ReadFile("UpdateNames2.txt"), (Strings{"c.test", "d.test"}));
}

// The comparison with the last texts lives in the manager object and not in the settings: the same
// manager gains nothing from equal texts, while a new one applies them again.
TEST_F(ListRefreshTest, UnchangedTextsGainNothingUntilTheNextRun) {
    http.On(kUpdateUrl, Http::Ok(Server("x.test;y.test")));
    http.On(kPublicUrl, Http::Ok(Server("z.test")));
    auto& mgr = Create();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), false);
    ASSERT_TRUE(outcome.gained);
    // Leaving the first entry makes a wrongly applied second refresh visible, as it would move
    // back to x.test.
    ASSERT_TRUE(mgr.UpdateCurDoainName());  // now on y.test

    test.clock().AdvanceSeconds(121);
    mgr.GetNewDomainNames(Record(outcome), false);
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_FALSE(outcome.gained);
    EXPECT_EQ(mgr.GetDomainName(), "y.test");
    // Two requests show that the second call was really sent and found equal texts, rather than
    // being turned away by the spacing rule.
    EXPECT_EQ(http.SentTo(kUpdateUrl).size(), 2u);

    Destroy(mgr);
    auto& next = Create();
    // The stored request time outlives the manager, so the clock has to pass the 120 seconds again
    // before the new one may ask.
    test.clock().AdvanceSeconds(121);
    next.GetNewDomainNames(Record(outcome), false);
    EXPECT_TRUE(outcome.gained);
    EXPECT_EQ(next.GetDomainName(), "x.test");
}

TEST_F(ListRefreshTest, OneRefreshOfAKindPer120SecondsAcrossRuns) {
    http.On(kFinalUrl, Http::Ok(Server("x.test")));
    auto& mgr = Create();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), true);
    ASSERT_TRUE(outcome.gained);

    // Halfway through the interval the call is turned away, yet its callback still fires, with
    // nothing gained.
    test.clock().AdvanceSeconds(60);
    mgr.GetNewDomainNames(Record(outcome), true);
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_FALSE(outcome.gained);

    // A new manager is held to the same interval, because the request time is read back from the
    // settings.
    Destroy(mgr);
    auto& next = Create();
    next.GetNewDomainNames(Record(outcome), true);
    EXPECT_EQ(outcome.calls, 3);
    EXPECT_FALSE(outcome.gained);
    EXPECT_EQ(http.SentTo(kFinalUrl).size(), 1u);

    // The other kind has its own time.
    next.GetNewDomainNames(nullptr, false);
    EXPECT_EQ(http.SentTo(kUpdateUrl).size(), 1u);

    // Now 60 + 61 = 121 seconds have passed since the only request that was sent. Had the calls
    // turned away at 60 seconds renewed the stored time, just 61 would have passed and this one
    // would be refused too.
    test.clock().AdvanceSeconds(61);
    next.GetNewDomainNames(Record(outcome), true);
    EXPECT_EQ(http.SentTo(kFinalUrl).size(), 2u);
}

// The spacing is strict: a refresh of a kind runs only once more than 1,200,000,000 ticks have
// passed since the stored request time of that kind.
TEST_F(ListRefreshTest, TheSpacingEndsOneTickPast120Seconds) {
    struct Case {
        std::int64_t since;  // ticks since the stored request time
        bool sent;
    };
    // At 10,000,000 ticks a second the middle case is exactly 120 seconds, which is still refused;
    // one tick more is let through.
    const Case cases[] = {{1'199'999'999, false}, {1'200'000'000, false}, {1'200'000'001, true}};
    for (const bool final : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(final ? "fallback" : "update") + " refresh after " +
                         std::to_string(c.since) + " ticks");
            // Each case stores the current clock as its request time and then moves the clock on
            // from there, so the cases do not depend on each other's times.
            const std::int64_t stored = test.clock().UtcNowTicks();
            test.settings().SetString(final ? "Poker_LastRDTimeFinal" : "Poker_LastRDTimeUpdate",
                                      std::to_string(stored));
            auto& mgr = Create();
            test.clock().SetUtcTicks(stored + c.since);
            // The fake client keeps its sent requests across cases, so only the difference counts.
            const std::size_t before = http.SentTo(final ? kFinalUrl : kUpdateUrl).size();
            Outcome outcome;
            mgr.GetNewDomainNames(Record(outcome), final);
            EXPECT_EQ(http.SentTo(final ? kFinalUrl : kUpdateUrl).size() - before,
                      c.sent ? 1u : 0u);
            if (!c.sent) {  // turned away, it answers at once that nothing was gained
                EXPECT_EQ(outcome.calls, 1);
                EXPECT_FALSE(outcome.gained);
            }
            Destroy(mgr);
        }
    }
}

// The expected list also tells whether the refresh should gain: a list equal to the built-ins
// means it should not.
struct BodyCase {
    const char* name;
    Http::Response response;
    Strings domains;  // the domain list afterwards; the built-ins when nothing was gained
};

TEST_F(ListRefreshTest, WhatAFallbackAnswerGains) {
    const Strings builtIn = {"a.test", "b.test", "c.test", "d.test"};
    // Entries are judged one by one, so a bad piece is dropped without losing the list. Of the
    // eight pieces in the last case only z.test is kept; the others carry a path, a user part, a
    // port or colon, a space, a leading hyphen or an empty label. The status counts as well: a
    // readable list sent with 503 or 404 gains nothing.
    const BodyCase cases[] = {
        {"NetworkFailure", Http::Unreachable(), builtIn},
        {"EmptyBody", Http::Ok(""), builtIn},
        {"NotACipherText", Http::Ok("plain text, not enciphered"), builtIn},
        {"EmptyPlainText", Http::Ok(Server("")), builtIn},
        {"OnlyEmptyPieces", Http::Ok(Server(";;")), builtIn},
        {"ErrorStatusWithAList", Http::Status(503, Server("z.test")), builtIn},
        {"NotFoundPageWithAList", Http::Status(404, Server("z.test")), builtIn},
        {"EmptyPiecesAreNoEntries", Http::Ok(Server(";z.test;;y.test;")), {"z.test", "y.test"}},
        // Pieces that would change what host, port or path a composed address names.
        {"PiecesThatAreNoHostNames",
         Http::Ok(Server("evil.test/x?;u@evil.test;z.test;evil.test:1;file:;a b;-x.test;x..test")),
         {"z.test"}},
    };
    for (const auto& c : cases) {
        // The request time stored by the previous case would otherwise turn this one away.
        test.clock().AdvanceSeconds(121);
        http.On(kFinalUrl, c.response);
        auto& mgr = Create();
        Outcome outcome;
        mgr.GetNewDomainNames(Record(outcome), true);
        EXPECT_EQ(outcome.calls, 1) << c.name;
        EXPECT_EQ(outcome.gained, c.domains != builtIn) << c.name;
        EXPECT_EQ(Domains(mgr), c.domains) << c.name;
        EXPECT_EQ(mgr.GetDomainName(), c.domains.front()) << c.name;
        // The time is stored whatever came back.
        EXPECT_EQ(test.settings().GetString("Poker_LastRDTimeFinal"), Now()) << c.name;
        Destroy(mgr);
    }
    // The log gathers lines over all cases, so these checks come after the loop. The second shows
    // that a dropped piece is named in the log.
    EXPECT_TRUE(log->Contains(LogLevel::Error, "does not decipher"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "u@evil.test"));
}

// The two lists succeed or fail separately. The 404 public answer adds neither p.test nor the
// stored kept.test to the list in use, and the update list alone makes the gain.
TEST_F(ListRefreshTest, AnUpdateListWithEmptyPiecesAndAFailedPublicList) {
    WriteFile("UpdateNames2.txt", DomainFile({"kept.test"}));
    http.On(kUpdateUrl, Http::Ok(Server("x.test;;y.test")));
    http.On(kPublicUrl, Http::Status(404, Server("p.test")));
    auto& mgr = Create();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), false);
    EXPECT_TRUE(outcome.gained);
    EXPECT_EQ(Domains(mgr), (Strings{"x.test", "y.test"}));
    EXPECT_EQ(ReadFile("UpdateNames.txt"), (Strings{"x.test", "y.test"}));
    // A list that was not answered leaves its file as it was.
    EXPECT_EQ(ReadFile("UpdateNames2.txt"), Strings{"kept.test"});
}

TEST_F(ListRefreshTest, ANewerRefreshReplacesThePendingCallback) {
    // The last field, true, holds this answer back until Release, which keeps the first refresh
    // running while the second one starts.
    http.On(kFinalUrl, {engine::HttpResult::Success, 200, Server("x.test"), "", 0, true});
    http.On(kUpdateUrl, Http::Ok(Server("u.test")));
    http.On(kPublicUrl, Http::Ok(""));
    auto& mgr = Create();
    Outcome first, second;
    mgr.GetNewDomainNames(Record(first), true);
    EXPECT_EQ(first.calls, 0);
    // This call is of the other kind, so the fallback request just sent does not turn it away.
    mgr.GetNewDomainNames(Record(second), false);
    EXPECT_TRUE(second.gained);
    // Releasing the old answer gives it the chance to do harm: the first callback must stay silent
    // and x.test must not replace u.test.
    http.Release(kFinalUrl);
    test.Step();
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(mgr.GetDomainName(), "u.test");
}

// The kind belongs to the manager and not to the single refresh, so a later call changes how a
// running refresh goes on after its first answer, even when that call is itself turned away.
TEST_F(ListRefreshTest, ARunningRefreshFollowsTheKindOfTheLatestCall) {
    http.On(kFinalUrl, Http::Ok(Server("f.test")));
    http.On(kUpdateUrl, {engine::HttpResult::Success, 200, Server("u.test"), "", 0, true});
    auto& mgr = Create();
    // Stores a fallback request time, which is what turns the second fallback call away below.
    mgr.GetNewDomainNames(nullptr, true);
    ASSERT_EQ(mgr.GetDomainName(), "f.test");

    Outcome update, turnedAway;
    mgr.GetNewDomainNames(Record(update), false);
    // Turned away by the spacing rule, yet it makes the running refresh a fallback one.
    mgr.GetNewDomainNames(Record(turnedAway), true);
    EXPECT_EQ(turnedAway.calls, 1);
    EXPECT_FALSE(turnedAway.gained);
    // Moves the clock off the time stored by the first refresh, so the later match with Now()
    // proves that the running refresh stored its time again, under the fallback key.
    test.clock().AdvanceSeconds(5);
    http.Release(kUpdateUrl);
    test.Step();
    EXPECT_EQ(update.calls, 1);
    EXPECT_TRUE(update.gained);
    // As a fallback refresh it ends after one list, so the public list is never requested and no
    // second file is written. The first callback still gets the gain from u.test.
    EXPECT_TRUE(http.SentTo(kPublicUrl).empty());
    EXPECT_EQ(mgr.GetDomainName(), "u.test");
    EXPECT_FALSE(test.settings().HasKey("Poker_LastRDTimeUpdate"));
    EXPECT_EQ(test.settings().GetString("Poker_LastRDTimeFinal"), Now());
    EXPECT_FALSE(std::filesystem::exists(test.Path("UpdateNames2.txt")));
}

// The first two fields are text, as UpdateDoinaList takes them, so the cases can include malformed
// numbers. An empty `lastRequestSeconds` means that no request time is stored.
struct SwitchCase {
    const char* strSwitch;
    const char* strTime;
    std::optional<double> lastRequestSeconds;  // Unix seconds of the stored update request
    bool requested;
};

// The launcher waits on the answer of a refresh: a refresh that ends by an error still answers.
TEST_F(ListRefreshTest, ARefreshThatFailsByAnErrorStillAnswersWithNothingGained) {
    // The error is raised by the client itself in place of a response, unlike Unreachable, which
    // is an ordinary failed answer.
    http.Throw(kFinalUrl, "no transfer can start");
    auto& mgr = Create();
    Outcome outcome;
    mgr.GetNewDomainNames(Record(outcome), true);
    // Allows up to ten frames, since the answer need not come within the call.
    EXPECT_TRUE(test.StepUntil([&] { return outcome.calls > 0; }, 10));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.gained);
    EXPECT_EQ(Domains(mgr), (Strings{"a.test", "b.test", "c.test", "d.test"}));
}

TEST_F(ListRefreshTest, UpdateDoinaListAsksWhenTheServerListIsNewer) {
    http.On(kUpdateUrl, Http::Ok(""));
    http.On(kPublicUrl, Http::Ok(""));
    test.clock().AdvanceSeconds(1000);  // clear of the spacing rule for every stored time below
    // A request needs the switch to read as 1 and a list time later than the last request,
    // compared in whole seconds. So 1700000001 is newer than 1700000000.5, but 1700000000 is not
    // newer than 1700000000.9. Without a stored time even "0" asks. Blanks and a plus sign are
    // accepted around the 1, while "1x" and "soon" lead to no request.
    const SwitchCase cases[] = {
        {"1", "0", std::nullopt, true},           {" +1 ", "1700000001", 1700000000.5, true},
        {"1", "1700000000", 1700000000.9, false}, {"1", "1699999999", 1700000000.0, false},
        {"0", "1800000000", std::nullopt, false}, {"1x", "1800000000", std::nullopt, false},
        {"1", "soon", 1700000000.0, false},
    };
    for (const auto& c : cases) {
        if (c.lastRequestSeconds) {
            // Turns Unix seconds into clock ticks; a fraction of .5 adds 5,000,000 ticks, so it
            // survives into the stored value.
            const auto ticks =
                engine::kUnixEpochTicks +
                static_cast<std::int64_t>(*c.lastRequestSeconds * engine::kTicksPerSecond);
            test.settings().SetString("Poker_LastRDTimeUpdate", std::to_string(ticks));
        } else {
            // The settings are shared by all cases, so the key left by an earlier one has to be
            // removed.
            test.settings().DeleteKey("Poker_LastRDTimeUpdate");
        }
        auto& mgr = Create();
        const auto before = http.SentTo(kUpdateUrl).size();
        mgr.UpdateDoinaList(c.strSwitch, c.strTime);
        EXPECT_EQ(http.SentTo(kUpdateUrl).size() - before, c.requested ? 1u : 0u)
            << c.strSwitch << " " << c.strTime;
        Destroy(mgr);
    }
}

TEST_F(ListRefreshTest, UpdateDomainsAppliesTheRecordsDomainSettings) {
    using nlohmann::json;
    auto& mgr = Create();
    // The record is requested at the version check address, so the fake answers are registered
    // under the address this manager composes.
    const std::string url = mgr.CheckVersionUrl();
    // The record is an array holding one object, and its official address is enciphered like the
    // lists.
    const json record = json::array({{{"domains", {{"official", Server("https://www3.test")}}}}});

    // All of these go through one manager before the valid record does. The order matters, because
    // the landing page would keep a value once it was set and the empty check could no longer
    // hold.
    const std::pair<const char*, Http::Response> ignored[] = {
        {"ErrorStatus", Http::Status(404, record.dump())},
        {"Unreachable", Http::Unreachable()},
        {"EmptyBody", Http::Ok("")},
        {"NotJson", Http::Ok("<html>")},
        {"DomainsNotAnObject", Http::Ok(R"([{"domains": "text"}])")},
        {"NotAnArray", Http::Ok(R"({"domains": {}})")},
    };
    for (const auto& [name, response] : ignored) {
        http.On(url, response);
        mgr.UpdateDomains();
        // A frame passes before the check, so a result applied late would show too.
        test.Step();
        EXPECT_FALSE(mgr.ClubLandingPage().has_value()) << name;
    }

    http.On(url, Http::Ok(record.dump()));
    mgr.UpdateDomains();
    test.Step();
    // The one official address serves both as the share address and as the club landing page.
    EXPECT_EQ(mgr.GetShareUrl(), "https://www3.test");
    EXPECT_EQ(mgr.ClubLandingPage(), "https://www3.test");
}

}  // namespace
}  // namespace tavelo
