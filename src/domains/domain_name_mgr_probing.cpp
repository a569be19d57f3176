// DomainNameMgr: the reachability probe, the walk to the next domain, and the gateway probes with
// the choice of a gateway.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domains/domain_name_mgr.h"
#include "domains/domain_name_mgr_internal.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/player.h"
#include "tavelo/config.h"
#include "tavelo/icmp_echo.h"
#include "tavelo/resolver.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace domains;

// Far above both limits in Update (300 and 1500 ms), so a silent gateway joins neither list while
// its entry still counts towards the expected number of results.
constexpr std::int64_t kNoAnswer = 999999999;
// A reachability answer is reused for 5 seconds.
constexpr std::int64_t kJudgeWindowTicks = 50'000'000;
constexpr std::size_t kMaxProbeAddresses = 4;
constexpr double kWaitStep = 0.1;
// Counted in steps of kWaitStep: 32 steps are about 3.2 seconds for each probed address, and the
// 10 below about 1 second for a gateway.
constexpr int kMaxProbeWaits = 32;
constexpr int kMaxGatewayWaits = 10;
constexpr int kPingTimeoutMs = 1000;

}  // namespace

// A new call stops the running probe and drops its callback uncalled. Inside the window the
// callback runs at once, before this method returns, with the last known state and an empty
// address.
void DomainNameMgr::IsNetworkReachable(ReachabilityCallback callback) {
    StopTask(kProbeTask);
    PingCallback = nullptr;
    const std::int64_t now = engine::Clock::Current().LocalNowTicks();
    if (now - lLasJudgeTime > kJudgeWindowTicks) {
        // Stamped at the start of the probe, so the 5 seconds run from here and not from the
        // answer.
        lLasJudgeTime = now;
        PingCallback = std::move(callback);
        StartTask(kProbeTask, ProbeNetwork());
    } else if (callback) {
        callback(bNormalNetwork, "");
    }
}

engine::Task DomainNameMgr::ProbeNetwork() {
    // The callback is taken out before it runs: it may start the next probe at once.
    auto answer = [this](bool reachable, const std::string& address) {
        auto callback = std::exchange(PingCallback, nullptr);
        if (callback) {
            callback(reachable, address);
        }
    };

    // Holds the host name until an address is tried, so a failed lookup reports the name and a
    // failed probe reports the last address.
    std::string reported = player().config().domains.probe_host;
    std::vector<std::string> addresses;
    try {
        addresses = player().resolver().Resolve(reported);
    } catch (const std::exception& e) {
        Log::Error(std::string("DomainNameMgr: the probe host does not resolve: ") + e.what());
    }
    // Stays false while the addresses are tried in turn; the first finished echo sets it and ends
    // the walk.
    bNormalNetwork = false;
    if (addresses.empty()) {
        answer(false, reported);
        co_return;
    }
    if (addresses.size() > kMaxProbeAddresses) {
        addresses.resize(kMaxProbeAddresses);
    }
    for (const auto& address : addresses) {
        reported = address;
        const auto echo = player().icmp().Send(address);
        for (int waits = 0; !echo->IsDone() && waits < kMaxProbeWaits; ++waits) {
            co_await engine::WaitSeconds(kWaitStep);
        }
        if (echo->IsDone()) {
            bNormalNetwork = true;
            co_await engine::NextFrame();
            answer(true, reported);
            co_return;
        }
    }
    answer(bNormalNetwork, reported);
}

// Moves one step along the list, then seaDomain, then seaDomain2, and tells whether the domain
// changed. With the list a, b, a the chain is a, b, seaDomain, seaDomain2: from b it goes to
// seaDomain, and from seaDomain2 it returns false.
bool DomainNameMgr::UpdateCurDoainName() {
    if (lstDomainNames.empty()) {
        return false;
    }
    // Each candidate once, at its first place: a list with repeats (a list host may send one)
    // would otherwise lead the walk round in a circle and the failover would never end.
    std::vector<std::string> chain;
    auto addOnce = [&chain](const std::string& candidate) {
        if (std::find(chain.begin(), chain.end(), candidate) == chain.end()) {
            chain.push_back(candidate);
        }
    };
    std::for_each(lstDomainNames.begin(), lstDomainNames.end(), addOnce);
    addOnce(seaDomain);
    addOnce(seaDomain2);
    const std::string before = strCurUseDomainName;
    if (before == chain.back()) {
        return false;
    }
    // The search leaves out the last entry, so found + 1 is a valid place. A current domain that
    // is not in the chain stays as it is.
    const auto found = std::find(chain.begin(), chain.end() - 1, before);
    if (found != chain.end() - 1) {
        SetCurrentDomain(*(found + 1));
    }
    return strCurUseDomainName != before;
}

// Starts a round: one probe per domain, whose results Update sorts once there are as many as
// domains. Clearing bCheck lets it sort again.
void DomainNameMgr::SetGateList() {
    bCheck = false;
    lstGate.clear();
    lstGate2.clear();
    lstTemp.clear();
    for (const auto& domain : lstDomainNames) {
        StartTask(ProbeGateway("gate." + domain));
    }
}

// Takes the name by value because the coroutine outlives the caller's temporary text. A timeout
// adds an entry too, or Update would wait for it without end.
engine::Task DomainNameMgr::ProbeGateway(std::string g) {
    std::int64_t value = kNoAnswer;
    const auto echo = player().icmp().Send(g);
    for (int waits = 0; !echo->IsDone() && waits < kMaxGatewayWaits; ++waits) {
        co_await engine::WaitSeconds(kWaitStep);
    }
    if (echo->IsDone()) {
        value = echo->RoundTripMs();
    }
    lstTemp.push_back({std::move(g), value});
}

// Blocks the calling thread for the lookup and the echo, unlike ProbeGateway; a failure is stored
// as kNoAnswer.
void DomainNameMgr::PingIP(const std::string& IP) {
    std::int64_t value = kNoAnswer;
    try {
        const auto addresses = player().resolver().Resolve(IP);
        if (!addresses.empty()) {
            value =
                player().icmp().SendBlocking(addresses.front(), kPingTimeoutMs).value_or(kNoAnswer);
        }
    } catch (const std::exception& e) {
        Log::Warning("DomainNameMgr: cannot ping " + IP + ": " + e.what());
    }
    lstTemp.push_back({IP, value});
}

// Sorts a complete round once. A fast link at 250 ms goes to lstGate, but at 400 ms it is dropped;
// another gateway at 400 ms goes to lstGate2.
void DomainNameMgr::Update() {
    if (bCheck || lstTemp.empty() || lstTemp.size() != lstDomainNames.size()) {
        return;
    }
    bCheck = true;
    for (const auto& result : lstTemp) {
        const bool fastLink = std::any_of(
            lstFastLinks.begin(), lstFastLinks.end(),
            [&](const auto& link) { return result.strUrl.find(link) != std::string::npos; });
        if (fastLink) {
            if (result.iValue >= 1 && result.iValue <= 300) {
                lstGate.push_back(result.strUrl);
            }
        } else if (result.iValue >= 1 && result.iValue <= 1500) {
            lstGate2.push_back(result.strUrl);
        }
    }
}

// Draws a gateway and keeps its place in iCurPortIdx, counted through lstGate and then lstGate2.
// With 3 fast and 2 slow ones, draws of 0 and then 1 give lstGate2[1] and index 4.
std::string DomainNameMgr::GetGateURl() {
    const int n = static_cast<int>(lstGate.size());
    const int m = static_cast<int>(lstGate2.size());
    if (n >= 1) {
        iCurTyeNum = 0;
        int r = random_(n);
        if (r >= 1) {
            iCurPortIdx = r;
            return lstGate[r];
        }
        if (m >= 1) {
            r = random_(m);
            if (r >= 1) {
                iCurPortIdx = n + r;
                return lstGate2[r];
            }
        }
        // With no slow gateways to draw from, the first fast gateway is the pick.
        iCurPortIdx = 0;
        return lstGate[0];
    }
    if (m == 0) {
        return "gate." + strCurUseDomainName;
    }
    const int r = random_(m);
    iCurPortIdx = r;
    return lstGate2[r];
}

std::string DomainNameMgr::GetNewGateUrl() {
    const int n = static_cast<int>(lstGate.size());
    const int m = static_cast<int>(lstGate2.size());
    std::string result;
    // The step grows with each call: from index 1 of 4 fast gateways, the first two calls give 2
    // and then 0.
    if (iCurPortIdx != -1 && n >= 2 && iCurTyeNum < n) {
        ++iCurTyeNum;
        iCurPortIdx = (iCurPortIdx + iCurTyeNum) % n;
        result = lstGate[iCurPortIdx];
    }
    if (result.empty() && iCurPortIdx != -1 && m >= 1 && iCurTyeNum < n + m) {
        ++iCurTyeNum;
        const int i = (iCurTyeNum + iCurPortIdx - 2 * n) % m;
        // In C++ the remainder of a negative number is negative or zero, so this guards the index;
        // the result then stays empty.
        if (i >= 0) {
            result = lstGate2[i];
            iCurPortIdx = n + i;
        }
    }
    return result;
}

}  // namespace tavelo
