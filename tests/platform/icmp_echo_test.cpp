/*
 * Sends ICMP echoes to loopback addresses through a real socket, once blocking and once polled,
 * and expects a round trip time of at least 1 ms. A machine that can't send echoes is told apart
 * from a failure by the log: a test skips only when no answer came and the memory log holds the
 * line saying so. The log is therefore created before the echo object, so that it also captures
 * what construction writes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "engine/log.h"
#include "platform/desktop/socket_icmp_echo.h"
#include "platform/desktop/system_resolver.h"

namespace tavelo::engine {
namespace {

using Overrides = std::map<std::string, std::string>;

// The line that says why this machine sends no echoes, or "" when it does.
std::string Unavailable(ScopedMemoryLog& log) {
    for (const auto& line : log->Lines()) {
        if (line.text.find("ICMP echo is unavailable") != std::string::npos) {
            return line.text;
        }
    }
    return "";
}

TEST(IcmpEcho, ABlockingEchoToTheLoopbackAnswers) {
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        // A fresh log for each address keeps a line logged for the first from excusing a failure
        // of the second.
        ScopedMemoryLog log;
        SystemResolver resolver;
        SocketIcmpEcho icmp(resolver);
        const auto rtt = icmp.SendBlocking(address, 1000);
        // Both conditions matter: a missing answer without the log line goes on to fail at the
        // assertion below. The skip returns from the whole test, so later addresses are not tried.
        if (!rtt && !Unavailable(log).empty()) {
            GTEST_SKIP() << Unavailable(log);
        }
        ASSERT_TRUE(rtt.has_value());
        EXPECT_GE(*rtt, 1);  // whole milliseconds, rounded up
        EXPECT_LT(*rtt, 1000);
    }
}

TEST(IcmpEcho, AnEchoToANameGoesThroughTheOverrides) {
    ScopedMemoryLog log;
    // The entry carries a port, which an ICMP echo has no use for; the echo must still reach
    // 127.0.0.1.
    SystemResolver resolver(Overrides{{"gate.tavelo-a.test", "127.0.0.1:8080"}});
    SocketIcmpEcho icmp(resolver);
    const auto echo = icmp.Send("gate.tavelo-a.test");
    // The deadline bounds the polling, so an echo that never completes ends in a skip or a
    // failure, not a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!echo->IsDone() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!echo->IsDone() && !Unavailable(log).empty()) {
        GTEST_SKIP() << Unavailable(log);
    }
    ASSERT_TRUE(echo->IsDone());
    EXPECT_GE(echo->RoundTripMs(), 1);
}

TEST(IcmpEcho, ABlockingEchoToANameWithoutAddressRaisesAResolveError) {
    SystemResolver resolver;
    SocketIcmpEcho icmp(resolver);
    EXPECT_THROW(icmp.SendBlocking("", 1000), ResolveError);
}

}  // namespace
}  // namespace tavelo::engine
