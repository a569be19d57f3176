#pragma once
/// @file
/// ICMP echo, asynchronous and blocking, IPv4 and IPv6.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tavelo/export.h"

namespace tavelo::engine {

/// One asynchronous echo. It completes when a reply arrives; an echo that gets no reply, or
/// that could not be sent, never completes.
class TAVELO_API EchoRequest {
public:
    /// Whether the reply has come. Any thread.
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    /// The round-trip time in milliseconds once done, -1 before.
    std::int64_t RoundTripMs() const { return rttMs_.load(std::memory_order_relaxed); }
    /// Marks the echo done after `rttMs`: called by the implementation, from any thread.
    void Complete(std::int64_t rttMs) {
        rttMs_.store(rttMs, std::memory_order_relaxed);
        done_.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> rttMs_{-1};
};

/// The ICMP echo service.
class TAVELO_API IcmpEcho {
public:
    virtual ~IcmpEcho() = default;
    /// `address` is an address text or a host name.
    virtual std::shared_ptr<EchoRequest> Send(const std::string& address) = 0;
    /// Round-trip time in milliseconds, or nothing when no reply came within the time-out.
    /// Throws ResolveError when a host name does not resolve.
    virtual std::optional<std::int64_t> SendBlocking(const std::string& address, int timeoutMs) = 0;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::EchoRequest;
using engine::IcmpEcho;
}  // namespace tavelo
