// The gateway probe that the game logic starts, over the desktop's own ICMP echo and resolver:
// each listed domain's "gate." host is pointed at a local address, or at one that never
// answers, through the name overrides, as the demo's configuration points its hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "domains/domain_name_mgr.h"
#include "embed/game_api.h"
#include "engine/log.h"
#include "platform/desktop/socket_icmp_echo.h"
#include "platform/desktop/system_resolver.h"
#include "support/statics.h"
#include "support/test_player.h"
#include "tavelo/lua_runtime.h"

namespace tavelo {
namespace {

using ::testing::ElementsAre;

class GameApiGateways : public ::testing::Test {
protected:
    GameApiGateways() {
        test.config().domains.primary = {"a.gw.test", "b.gw.test"};
        test.config().domains.overseas = {"sea.gw.test", "sea2.gw.test"};
        test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();
        BindGameApi(runtime);
    }

    // Frames of a tenth of a second with real time between them, in which the echoes' threads
    // answer, until every gateway probe of the cycle has ended (at most ten waits each).
    void AwaitProbes() {
        for (int i = 0; i < 14; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            test.Step(0.1);
        }
    }
    // What the chunk passes to tavelo.log.
    std::vector<std::string> Logged(const std::string& chunk) {
        const std::size_t before = log->Lines().size();
        runtime.LoadAssembly(chunk);
        std::vector<std::string> lines;
        for (std::size_t i = before; i < log->Lines().size(); ++i) {
            if (log->Lines()[i].level == engine::LogLevel::Info) {
                lines.push_back(log->Lines()[i].text);
            }
        }
        return lines;
    }

    testing::FreshStatics statics;
    engine::ScopedMemoryLog log;
    // gate.b answers from the loopback (a port beside it is ignored by an echo, as the
    // demo's overrides carry one); gate.a never does: no echo may be sent to the broadcast
    // address, whatever network the machine is on.
    engine::SystemResolver resolver{std::map<std::string, std::string>{
        {"gate.a.gw.test", "255.255.255.255"}, {"gate.b.gw.test", "127.0.0.1:9000"}}};
    engine::SocketIcmpEcho icmp{resolver};
    testing::TestPlayer test{{.resolver = &resolver, .icmp = &icmp}};
    engine::LuaRuntime runtime;
};

TEST_F(GameApiGateways, TheGatewaysThatAnswerAreHandedOutAndPingIPJoinsTheProbeUnderWay) {
    if (!icmp.SendBlocking("127.0.0.1", 1000)) {
        for (const auto& line : log->Lines()) {
            if (line.text.find("ICMP echo is unavailable") != std::string::npos) {
                GTEST_SKIP() << line.text;
            }
        }
    }
    EXPECT_THAT(Logged(R"(
        local D = tavelo.DomainNameMgr
        tavelo.log(D.GetGateURl .. " " .. D.GetNewGateUrl .. "|" .. D.iCurPortIdx)
        D.SetGateList()
    )"),
                ElementsAre("gate.a.gw.test |-1"));
    AwaitProbes();
    // Only gate.b answered; both listed domains are fast links, so it is the one fast gateway.
    EXPECT_THAT(Logged(R"(
        local D = tavelo.DomainNameMgr
        tavelo.log(D.GetGateURl .. " " .. D.GetNewGateUrl .. "|" .. D.iCurPortIdx)
        D.SetGateList()
        D.PingIP("127.0.0.2")
    )"),
                ElementsAre("gate.b.gw.test |0"));
    AwaitProbes();
    // The address that PingIP probed took the place of a listed domain's result: the cycle
    // was sorted once its two results were in (the ping's and gate.b's), the slow gateway
    // being the address, which is no fast link.
    EXPECT_THAT(Logged(R"(
        local D = tavelo.DomainNameMgr
        local picked = { D.GetGateURl }
        for _ = 1, 3 do picked[#picked + 1] = D.GetNewGateUrl end
        tavelo.log(table.concat(picked, " ") .. "|" .. D.iCurPortIdx .. " " .. D.iCurTyeNum)
    )"),
                ElementsAre("gate.b.gw.test 127.0.0.2 127.0.0.2 |1 2"));
}

}  // namespace
}  // namespace tavelo
