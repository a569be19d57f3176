// The reachability probe, the advance along the domain chain, and gateway probing and choice.
#include "domain_name_mgr_fixture.h"

namespace tavelo {
namespace {

using engine::LogLevel;

struct Answer {
    int calls = 0;
    bool reachable = false;
    std::string address;
};

DomainNameMgr::ReachabilityCallback Record(Answer& answer) {
    return [&answer](bool reachable, const std::string& address) {
        ++answer.calls;
        answer.reachable = reachable;
        answer.address = address;
    };
}

TEST_F(DomainNameMgrTest, ProbeAnswersWithTheFirstAddressThatEchoes) {
    resolver.Set("probe.test", {"192.0.2.1", "192.0.2.2", "192.0.2.3"});
    icmp.Reply("192.0.2.2", 40);
    auto& mgr = Create();
    Answer answer;
    mgr.IsNetworkReachable(Record(answer));
    // The silent first address is given up after 32 waits of 0.1 seconds; the second echoes
    // at once, and a frame passes before the answer.
    for (int i = 0; i < 32; ++i) {
        test.Step(0.1);
    }
    EXPECT_EQ(answer.calls, 0);
    test.Step(0.1);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.reachable);
    EXPECT_EQ(answer.address, "192.0.2.2");
    EXPECT_EQ(icmp.sent(), (Strings{"192.0.2.1", "192.0.2.2"}));
}

TEST_F(DomainNameMgrTest, ProbeTriesAtMostFourAddressesAndReportsTheLast) {
    resolver.Set("probe.test",
                 {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5", "192.0.2.6"});
    auto& mgr = Create();
    Answer answer;
    mgr.IsNetworkReachable(Record(answer));
    ASSERT_TRUE(test.StepUntil([&] { return answer.calls > 0; }, 200, 0.1));
    EXPECT_FALSE(answer.reachable);
    EXPECT_EQ(answer.address, "192.0.2.4");
    EXPECT_EQ(icmp.sent().size(), 4u);
}

TEST_F(DomainNameMgrTest, UnresolvedProbeHostAnswersAtOnceWithItsName) {
    auto& mgr = Create();
    Answer answer;
    mgr.IsNetworkReachable(Record(answer));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.reachable);
    EXPECT_EQ(answer.address, "probe.test");
    EXPECT_TRUE(log->Contains(LogLevel::Error, "probe host"));
}

TEST_F(DomainNameMgrTest, AnswerIsReusedForFiveSecondsAndTheEarlierCallerIsDropped) {
    resolver.Set("probe.test", {"192.0.2.1", "192.0.2.2"});
    auto& mgr = Create();
    Answer first, second;
    mgr.IsNetworkReachable(Record(first));
    test.Step(2.0);
    mgr.IsNetworkReachable(Record(second));
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(second.reachable);
    EXPECT_EQ(second.address, "");
    // The first probe was stopped: it neither answers nor moves on to the second address.
    for (int i = 0; i < 100; ++i) {
        test.Step(0.1);
    }
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(icmp.sent(), Strings{"192.0.2.1"});

    // Past the window a new probe runs; its success is then reused.
    icmp.Reply("192.0.2.1", 12);
    Answer third, fourth;
    mgr.IsNetworkReachable(Record(third));
    EXPECT_EQ(third.calls, 0);  // a frame passes before the answer
    test.Step();
    EXPECT_EQ(third.calls, 1);
    EXPECT_TRUE(third.reachable);
    EXPECT_EQ(third.address, "192.0.2.1");
    test.Step(4.0);
    mgr.IsNetworkReachable(Record(fourth));
    EXPECT_EQ(fourth.calls, 1);
    EXPECT_TRUE(fourth.reachable);
    EXPECT_EQ(fourth.address, "");

    // A new probe clears the last answer as soon as it has looked up the probe host.
    resolver.Set("probe.test", {"192.0.2.9"});
    test.Step(6.0);
    Answer fifth, sixth;
    mgr.IsNetworkReachable(Record(fifth));
    test.Step(1.0);
    mgr.IsNetworkReachable(Record(sixth));
    EXPECT_EQ(sixth.calls, 1);
    EXPECT_FALSE(sixth.reachable);
    EXPECT_EQ(fifth.calls, 0);
}

// The window is strict: a probe runs again only once more than 50,000,000 ticks have passed
// since the last one started. The probe host does not resolve here, so a probe answers at once
// with its name, and the window with "".
TEST_F(DomainNameMgrTest, TheReachabilityWindowEndsOneTickPastFiveSeconds) {
    struct Case {
        std::int64_t since;  // ticks since the last probe started
        bool probed;
    };
    const Case cases[] = {{49'999'999, false}, {50'000'000, false}, {50'000'001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        auto& mgr = Create();
        Answer first, second;
        const std::int64_t start = test.clock().UtcNowTicks();
        mgr.IsNetworkReachable(Record(first));
        ASSERT_EQ(first.address, "probe.test");
        test.clock().SetUtcTicks(start + c.since);
        mgr.IsNetworkReachable(Record(second));
        EXPECT_EQ(second.calls, 1);
        EXPECT_EQ(second.address, c.probed ? "probe.test" : "");
        Destroy(mgr);
    }
}

TEST_F(DomainNameMgrTest, CallbackMayAskAgainAtOnce) {
    resolver.Set("probe.test", {"192.0.2.1"});
    icmp.Reply("192.0.2.1", 5);
    auto& mgr = Create();
    Answer inner;
    int outer = 0;
    mgr.IsNetworkReachable([&](bool, const std::string&) {
        ++outer;
        mgr.IsNetworkReachable(Record(inner));
    });
    test.Step();
    test.Step();
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner.calls, 1);
    EXPECT_TRUE(inner.reachable);
}

struct ChainCase {
    std::string from;
    bool moved;
    std::string to;
};

TEST_F(DomainNameMgrTest, DomainChainRunsThroughTheListThenTheOverseasDomains) {
    const ChainCase cases[] = {{"b.test", true, "c.test"},
                               {"d.test", true, "sea1.test"},
                               {"sea1.test", true, "sea2.test"},
                               {"sea2.test", false, "sea2.test"},
                               {"other.test", false, "other.test"}};
    for (const auto& c : cases) {
        test.settings().SetString("QX_FAST_DOMAIN", c.from);
        auto& mgr = Create();
        EXPECT_EQ(mgr.UpdateCurDoainName(), c.moved) << c.from;
        EXPECT_EQ(mgr.GetDomainName(), c.to) << c.from;
        EXPECT_EQ(PokerDomain(mgr), c.to) << c.from;
    }
}

TEST_F(DomainNameMgrTest, DomainChainWithRepeatsEndsEachCandidateVisitedOnce) {
    // A list from a list host may repeat domains, the overseas ones too; the walk must still end.
    auto& mgr = Create();
    SetDomainList(mgr, {"a.test", "b.test", "a.test", "sea1.test", "c.test", "b.test"});
    Strings visited;
    for (int moves = 0; moves < 10 && mgr.UpdateCurDoainName(); ++moves) {
        visited.push_back(mgr.GetDomainName());
    }
    EXPECT_EQ(visited, (Strings{"b.test", "sea1.test", "c.test", "sea2.test"}));
}

TEST_F(DomainNameMgrTest, OverseasChainEndsAtTheSecondOverseasDomain) {
    resolver.Set("switch.test", {"203.0.113.77"});
    auto& mgr = Create();
    mgr.CheckSdkSwitch();
    EXPECT_TRUE(mgr.UpdateCurDoainName());
    EXPECT_EQ(mgr.GetDomainName(), "sea2.test");
    EXPECT_FALSE(mgr.UpdateCurDoainName());
    EXPECT_EQ(mgr.GetDomainName(), "sea2.test");
}

TEST_F(DomainNameMgrTest, ClassificationBounds) {
    WriteFile("UpdateNames.txt", DomainFile({"a.test", "b.test"}));
    WriteFile("UpdateNames2.txt", DomainFile({"x.test", "y.test"}));
    icmp.Reply("gate.a.test", 300);
    icmp.Reply("gate.b.test", 301);
    icmp.Reply("gate.x.test", 1500);
    icmp.Reply("gate.y.test", 0);
    auto& mgr = Create();
    mgr.SetGateList();
    EXPECT_EQ(Results(mgr).size(), 4u);
    EXPECT_TRUE(FastGates(mgr).empty());  // sorted in the next frame
    test.Step();
    EXPECT_EQ(FastGates(mgr), Strings{"gate.a.test"});
    EXPECT_EQ(SlowGates(mgr), Strings{"gate.x.test"});
}

// A gateway is a fast link when its name contains a fast link anywhere: "gate.ba.test" holds the
// fast link "a.test", so the public domain ba.test is held to the fast bound and dropped at 400 ms.
TEST_F(DomainNameMgrTest, AGatewayWhoseNameOnlyContainsAFastLinkIsOne) {
    WriteFile("UpdateNames.txt", DomainFile({"a.test"}));
    WriteFile("UpdateNames2.txt", DomainFile({"ba.test", "c.test"}));
    icmp.Reply("gate.a.test", 300);
    icmp.Reply("gate.ba.test", 400);
    icmp.Reply("gate.c.test", 400);
    auto& mgr = Create();
    mgr.SetGateList();
    test.Step();
    EXPECT_EQ(FastGates(mgr), Strings{"gate.a.test"});
    EXPECT_EQ(SlowGates(mgr), Strings{"gate.c.test"});
}

TEST_F(DomainNameMgrTest, SilentGatewayIsGivenUpAfterOneSecondAndDropped) {
    icmp.Reply("gate.a.test", 20);
    icmp.Reply("gate.c.test", 301);
    icmp.Reply("gate.d.test", 250);
    auto& mgr = Create();
    mgr.SetGateList();
    // Ten waits of 0.1 seconds, and the sorting waits for every result.
    for (int i = 0; i < 9; ++i) {
        test.Step(0.1);
    }
    EXPECT_EQ(Results(mgr).size(), 3u);
    EXPECT_TRUE(FastGates(mgr).empty());
    test.Step(0.1);
    ASSERT_EQ(Results(mgr).size(), 4u);
    EXPECT_EQ(Results(mgr).back().strUrl, "gate.b.test");
    EXPECT_EQ(Results(mgr).back().iValue, 999999999);
    test.Step();
    EXPECT_EQ(FastGates(mgr), (Strings{"gate.a.test", "gate.d.test"}));
    EXPECT_TRUE(SlowGates(mgr).empty());
}

TEST_F(DomainNameMgrTest, PingIPAddsAResultThatCompletesTheCycle) {
    icmp.Reply("gate.a.test", 10);
    icmp.Reply("gate.b.test", 11);
    icmp.Reply("gate.c.test", 12);
    resolver.Set("game.example.net", {"198.51.100.9", "198.51.100.10"});
    icmp.Reply("198.51.100.9", 100);
    auto& mgr = Create();
    mgr.SetGateList();
    mgr.PingIP("game.example.net");
    mgr.PingIP("unknown.example.net");
    ASSERT_EQ(Results(mgr).size(), 5u);
    EXPECT_EQ(Results(mgr)[3].strUrl, "game.example.net");
    EXPECT_EQ(Results(mgr)[3].iValue, 100);
    EXPECT_EQ(Results(mgr)[4].iValue, 999999999);
    // More results than domains: this cycle is never sorted.
    test.Step(2.0);
    EXPECT_TRUE(FastGates(mgr).empty());

    mgr.SetGateList();
    mgr.PingIP("game.example.net");
    test.Step();
    EXPECT_EQ(FastGates(mgr), (Strings{"gate.a.test", "gate.b.test", "gate.c.test"}));
    EXPECT_EQ(SlowGates(mgr), Strings{"game.example.net"});
}

// PingIP waits one second for its echo: a reply in 1000 ms counts, one in 1001 ms does not.
TEST_F(DomainNameMgrTest, PingIPWaitsOneSecondForTheEcho) {
    struct Case {
        std::int64_t rttMs;
        std::int64_t value;
    };
    const Case cases[] = {{1, 1}, {1000, 1000}, {1001, 999999999}};
    resolver.Set("game.example.net", {"198.51.100.9"});
    auto& mgr = Create();
    for (const Case& c : cases) {
        icmp.Reply("198.51.100.9", c.rttMs);
        mgr.PingIP("game.example.net");
        EXPECT_EQ(Results(mgr).back().iValue, c.value) << c.rttMs << " ms";
    }
}

struct PickCase {
    const char* name;
    Strings fast, slow;
    std::deque<int> draws;
    std::string gateway;
    int position;
    int attempts;  // the counter starts at 7
};

TEST_F(DomainNameMgrTest, GetGateURlDraws) {
    const Strings f = {"f0", "f1", "f2"};
    const Strings l = {"l0", "l1", "l2"};
    const PickCase cases[] = {
        {"NoGateways", {}, {}, {}, "gate.a.test", -1, 7},
        {"FastDraw", f, l, {2}, "f2", 2, 0},
        {"ZeroThenSlowDraw", f, l, {0, 1}, "l1", 4, 0},
        {"ZeroTwice", f, l, {0, 0}, "f0", 0, 0},
        {"ZeroThenTheOnlySlowGateway", f, {"l0"}, {0, 0}, "f0", 0, 0},
        {"ZeroWithoutSlowGateways", f, {}, {0}, "f0", 0, 0},
        {"OnlySlow", {}, l, {2}, "l2", 2, 7},
        {"OnlySlowZero", {}, l, {0}, "l0", 0, 7},
    };
    for (const auto& c : cases) {
        auto& mgr = Create();
        FastGates(mgr) = c.fast;
        SlowGates(mgr) = c.slow;
        mgr.iCurTyeNum = 7;
        draws = c.draws;
        EXPECT_EQ(mgr.GetGateURl(), c.gateway) << c.name;
        EXPECT_EQ(mgr.iCurPortIdx, c.position) << c.name;
        EXPECT_EQ(mgr.iCurTyeNum, c.attempts) << c.name;
        EXPECT_TRUE(draws.empty()) << c.name;
    }
}

TEST_F(DomainNameMgrTest, GetNewGateUrlStepsThroughFastThenSlowGateways) {
    auto& mgr = Create();
    FastGates(mgr) = {"f0", "f1", "f2"};
    SlowGates(mgr) = {"l0", "l1"};
    EXPECT_EQ(mgr.GetNewGateUrl(), "");  // nothing handed out yet

    draws = {1};
    ASSERT_EQ(mgr.GetGateURl(), "f1");
    const Strings expected = {"f2", "f1", "f1", "", "l0", "", ""};
    Strings got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        got.push_back(mgr.GetNewGateUrl());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(mgr.iCurPortIdx, 3);
}

}  // namespace
}  // namespace tavelo
