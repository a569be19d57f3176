/*
 * Sends one ICMP echo request per call and times the matching reply. Send runs EchoTo on a thread
 * of its own and completes the shared request on a reply, while SendBlocking runs it on the
 * caller's thread. EchoTo turns the address into a socket address, through the resolver if it is a
 * name, opens a socket for that one echo and polls until a reply, the deadline or a stop.
 * Concurrent echoes share the resolver, the sequence counter and the flags that limit logging, but
 * no socket.
 */
#include "platform/desktop/socket_icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/log.h"

namespace tavelo::engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kHeaderBytes = 8;  // type, code, checksum, identifier, sequence
constexpr std::size_t kTokenBytes = 8;   // our mark in the payload, echoed back by the peer
// Caps a single poll, because a stop request does not wake a thread that is blocked in one.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// An address of either family, with the length that sendto needs for it.
struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Parses literal addresses only and looks nothing up: a host name gives nullopt, which tells
// EchoTo to ask the resolver.
std::optional<Target> NumericTarget(const std::string& text) {
    Target target;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target.address);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        target.length = sizeof(sockaddr_in);
        target.family = AF_INET;
        return target;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        target.length = sizeof(sockaddr_in6);
        target.family = AF_INET6;
        return target;
    }
    return std::nullopt;
}

class Socket {
public:
    Socket() = default;
    Socket(int fd, bool raw) : fd_(fd), raw_(raw) {}
    // The source is left with -1, so the descriptor is closed once.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), raw_(other.raw_) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }
    // A raw socket sees every ICMP packet of the host (and IPv4 headers); a ping socket only
    // the replies to its own echoes.
    bool raw() const { return raw_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool raw_ = false;
};

// Opens a ping socket, else a raw one; `why` says what failed when neither opens.
Socket OpenSocket(int family, std::string& why) {
    const int protocol = family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    const int ping = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (ping >= 0) {
        return Socket(ping, false);
    }
    // Kept as text now, since the second socket call may overwrite errno.
    const std::string pingError = std::strerror(errno);
    const int raw = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (raw >= 0) {
        return Socket(raw, true);
    }
    why = "no ping socket (" + pingError +
          "; net.ipv4.ping_group_range must include this process's group) and no raw socket (" +
          std::strerror(errno) + "; that needs root or CAP_NET_RAW)";
    return {};
}

// The Internet checksum: the inverted one's complement sum of big-endian 16-bit words, an odd last
// byte counting as a high byte. Words 0xf000 and 0x2000 add up to 0x11000; folding the carry back
// in gives 0x1001, and inverting that gives 0xeffe.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 == 1) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// Network byte order, whatever the host's own order is.
void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// Whole milliseconds, rounded up: a reply, however quick, never reads as 0 ms.
std::int64_t RoundTripMs(SteadyClock::duration elapsed) {
    // 1 to 1000 us give 1 ms and 1001 us give 2; the max covers a time that truncates to 0 us.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return std::max<std::int64_t>(1, (us + 999) / 1000);
}

}  // namespace

SocketIcmpEcho::SocketIcmpEcho(Resolver& resolver) : resolver_(resolver) {}

SocketIcmpEcho::~SocketIcmpEcho() {
    std::list<Echo> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(echoes_);
    }
    // All threads are told to stop before the first is joined, so their waits overlap. The stop
    // does not reach into a running lookup, which is waited out.
    for (auto& echo : running) {
        echo.thread.request_stop();
    }
    // Destroying the list joins the threads; each notices the stop within kStopCheck.
}

std::shared_ptr<EchoRequest> SocketIcmpEcho::Send(const std::string& address) {
    auto request = std::make_shared<EchoRequest>();
    std::lock_guard lock(mutex_);
    // Removing an entry joins its thread, which is brief because `finished` is the last thing a
    // thread sets. The lock is held until the new thread is stored, so no other call can remove an
    // entry that is half set up.
    echoes_.remove_if([](const Echo& echo) { return echo.finished.load(); });
    Echo& echo = echoes_.emplace_back();
    // The reference to `echo` stays good because a list never moves its elements.
    echo.thread = std::jthread([this, &echo, request, address](std::stop_token stop) {
        try {
            if (const auto rtt = EchoTo(address, kGiveUpSeconds * 1000, stop)) {
                request->Complete(*rtt);
            }
        } catch (const ResolveError&) {
            // A name without an address gets no reply, like a host that does not answer.
        }
        echo.finished = true;
    });
    return request;
}

std::optional<std::int64_t> SocketIcmpEcho::SendBlocking(const std::string& address,
                                                         int timeoutMs) {
    // An empty stop token never asks for a stop, so a reply, the timeout or a failure ends the
    // wait. A ResolveError passes on to the caller here, unlike in Send.
    return EchoTo(address, timeoutMs, std::stop_token());
}

std::optional<std::int64_t> SocketIcmpEcho::EchoTo(const std::string& address, int timeoutMs,
                                                   std::stop_token stop) {
    std::optional<Target> target = NumericTarget(address);
    if (!target) {
        const auto addresses = resolver_.Resolve(address);  // throws ResolveError
        // Only the first address is tried, even when the name has several.
        target = NumericTarget(addresses.front());
        if (!target) {
            return std::nullopt;
        }
    }
    const bool v4 = target->family == AF_INET;
    std::string why;
    const Socket socket = OpenSocket(target->family, why);
    if (!socket.valid()) {
        // The exchange returns the old value, so just one of several concurrent echoes logs for a
        // family.
        if (!(v4 ? reportedV4_ : reportedV6_).exchange(true)) {
            Log::Warning(std::string("ICMP echo is unavailable for ") + (v4 ? "IPv4" : "IPv6") +
                         ": " + why);
        }
        return std::nullopt;
    }

    // One generator per thread, so concurrent echoes need no lock around it.
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t token = random();
    const auto identifier = static_cast<std::uint16_t>(random());
    // Wraps from 65535 to 0; the random token still tells echoes with equal numbers apart.
    const std::uint16_t sequence = ++sequence_;
    std::array<std::uint8_t, kHeaderBytes + kTokenBytes> packet{};
    packet[0] = v4 ? 8 : 128;  // echo request
    Put16(&packet[4], identifier);
    Put16(&packet[6], sequence);
    std::memcpy(&packet[kHeaderBytes], &token, kTokenBytes);
    // The checksum is taken last, over the finished packet with its own field still zero.
    if (v4) {
        // The kernel fills in the ICMPv6 checksum itself; the IPv4 one is ours to give.
        Put16(&packet[2], Checksum(packet.data(), packet.size()));
    }

    // The clock starts after the lookup, so a slow resolver counts neither towards the round trip
    // nor towards the timeout.
    const auto sent = SteadyClock::now();
    if (::sendto(socket.fd(), packet.data(), packet.size(), 0,
                 reinterpret_cast<const sockaddr*>(&target->address), target->length) < 0) {
        return std::nullopt;
    }
    const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> reply(2048);
    while (!stop.stop_requested()) {
        const auto now = SteadyClock::now();
        // With a timeout of 0 the request is sent, but no reply is waited for.
        if (now >= deadline) {
            break;
        }
        const auto wait = std::min<SteadyClock::duration>(deadline - now, kStopCheck);
        pollfd ready{socket.fd(), POLLIN, 0};
        // Rounded up, since a remainder under 1 ms would otherwise become 0 and make the loop spin
        // until the deadline.
        const int waitMs =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (::poll(&ready, 1, waitMs) <= 0) {
            continue;
        }
        // Reads everything that is queued, without blocking, as a raw socket may hold other
        // packets ahead of the reply.
        for (;;) {
            const ssize_t n = ::recv(socket.fd(), reply.data(), reply.size(), MSG_DONTWAIT);
            if (n < 0) {
                break;
            }
            const auto received = SteadyClock::now();
            // A raw IPv4 socket hands over the IP header too.
            const std::size_t at = socket.raw() && v4 ? (reply[0] & 0x0f) * 4u : 0;
            // A first byte of 0x45 means a header of 5 * 4 = 20 bytes, so a raw IPv4 reply needs
            // at least 20 + 16 = 36. Anything shorter cannot carry the token.
            if (static_cast<std::size_t>(n) < at + packet.size()) {
                continue;
            }
            const std::uint8_t* icmp = &reply[at];
            // Types 0 and 129 are the echo replies, which rules out our own request seen on a raw
            // socket. The identifier is compared on raw sockets only, because the kernel puts its
            // own into what a ping socket sends.
            const bool ours = icmp[0] == (v4 ? 0 : 129) && Get16(&icmp[6]) == sequence &&
                              (!socket.raw() || Get16(&icmp[4]) == identifier) &&
                              std::memcmp(&icmp[kHeaderBytes], &token, kTokenBytes) == 0;
            if (ours) {
                return RoundTripMs(received - sent);
            }
        }
    }
    return std::nullopt;
}

}  // namespace tavelo::engine
