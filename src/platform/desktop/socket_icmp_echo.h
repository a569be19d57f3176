#pragma once
// ICMP echo over the system's sockets: a ping socket where the system grants one to this
// process's group (net.ipv4.ping_group_range), else a raw socket (root), else none, in which
// case echoes never complete and one log line per address family says why.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tavelo/icmp_echo.h"
#include "tavelo/resolver.h"

namespace tavelo::engine {

class SocketIcmpEcho : public IcmpEcho {
public:
    // Host names are looked up through `resolver` (which must outlive this object and be safe
    // to call from another thread), so the configuration's overrides apply to echoes too.
    explicit SocketIcmpEcho(Resolver& resolver);
    // Echoes still waiting are given up.
    ~SocketIcmpEcho() override;
    SocketIcmpEcho(const SocketIcmpEcho&) = delete;
    SocketIcmpEcho& operator=(const SocketIcmpEcho&) = delete;

    // The lookup and the wait run on a thread of their own; an echo without a reply is given
    // up after kGiveUpSeconds and never completes.
    std::shared_ptr<EchoRequest> Send(const std::string& address) override;
    std::optional<std::int64_t> SendBlocking(const std::string& address, int timeoutMs) override;

    static constexpr int kGiveUpSeconds = 10;

private:
    struct Echo {
        std::atomic<bool> finished{false};
        std::jthread thread;
    };

    std::optional<std::int64_t> EchoTo(const std::string& address, int timeoutMs,
                                       std::stop_token stop);

    Resolver& resolver_;
    std::atomic<std::uint16_t> sequence_{0};
    std::atomic<bool> reportedV4_{false};
    std::atomic<bool> reportedV6_{false};
    std::mutex mutex_;
    std::list<Echo> echoes_;
};

}  // namespace tavelo::engine
