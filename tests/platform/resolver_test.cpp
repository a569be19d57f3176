/*
 * Checks the table of host overrides by itself and then the resolver that consults it. The table
 * tests cover how an entry's text splits into address and port, which entry wins for a host, and
 * which entries the constructor refuses. The resolver tests then show that a lookup returns the
 * override's address without its port, and that names with no entry, as well as a host name given
 * as an override, are resolved by the system.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/host_override.h"
#include "platform/desktop/system_resolver.h"

namespace tavelo::engine {
namespace {

using Overrides = std::map<std::string, std::string>;

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(HostOverrides, EntriesGiveAnAddressAndMaybeAPort) {
    struct Case {
        std::string text;
        std::string address;
        int port;
    };
    // Port 0 stands for an entry that names no port. The colons of a bare IPv6 address are not
    // taken for a port separator, so an IPv6 address with a port needs brackets:
    // "[2001:db8::aa]:80" gives 2001:db8::aa and 80.
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1", 0},
        {"127.0.0.1:8443", "127.0.0.1", 8443},
        {"::1", "::1", 0},
        {"[::1]", "::1", 0},
        {"[2001:db8::aa]:80", "2001:db8::aa", 80},
        {"content.local:65535", "content.local", 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The name is stored and looked up in different letter case, so each case also proves that
        // matching ignores case.
        const HostOverrides table({{"Gate.Tavelo-A.test", c.text}});
        const HostOverride* entry = table.Find("gate.tavelo-a.TEST");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->address, c.address);
        EXPECT_EQ(entry->port, c.port);
    }
}

// Exact names before patterns, the longest pattern first; a pattern covers the hosts under its
// domain at any depth but not the domain itself.
TEST(HostOverrides, PatternsCoverEveryHostUnderTheirDomain) {
    const HostOverrides table({{"*.tavelo-a.test", "127.0.0.1:8080"},
                               {"*.cdn.tavelo-a.test", "127.0.0.2"},
                               {"gm.tavelo-a.test", "127.0.0.3"}});
    struct Case {
        std::string host;
        std::string address;  // "" when no entry covers the host
    };
    // cdn.tavelo-a.test isn't under its own pattern, so it falls back to the wider *.tavelo-a.test
    // and gets 127.0.0.1. xtavelo-a.test ends in the same letters but has no dot before them, so
    // nothing covers it.
    const std::vector<Case> cases = {
        {"update.tavelo-a.test", "127.0.0.1"},
        {"A.B.Tavelo-A.test", "127.0.0.1"},
        {"gm.tavelo-a.test", "127.0.0.3"},
        {"img.cdn.tavelo-a.test", "127.0.0.2"},
        {"cdn.tavelo-a.test", "127.0.0.1"},
        {"tavelo-a.test", ""},
        {"xtavelo-a.test", ""},
        {"update.tavelo-b.test", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const HostOverride* entry = table.Find(c.host);
        EXPECT_EQ(entry ? entry->address : "", c.address);
    }
}

TEST(HostOverrides, AMalformedEntryIsRefusedWithItsName) {
    // Ports run from 1 to 65535. An explicit 0 is refused, which keeps 0 free to mean that no port
    // was given.
    for (const std::string text : {"", ":80", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                                   "127.0.0.1:http", "[::1", "[::1]80", "[]:80"}) {
        SCOPED_TRACE(text);
        try {
            HostOverrides({{"version.tavelo.test", text}});
            // Reached only if the constructor did not throw; an exception of another type escapes
            // the catch and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr("\"version.tavelo.test\""));
        }
    }
    // A star is accepted only as the whole first label, followed by a dot and a domain that has no
    // further star.
    for (const std::string host : {"*", "*.", "*tavelo.test", "a.*.tavelo.test", "*.*.test"}) {
        SCOPED_TRACE(host);
        EXPECT_THROW(HostOverrides({{host, "127.0.0.1"}}), std::invalid_argument);
    }
}

TEST(SystemResolver, AnOverriddenHostAnswersItsAddressWithoutThePort) {
    SystemResolver resolver(
        {{"switch.tavelo.test", "203.0.113.77"}, {"gate.tavelo.test", "[2001:db8::aa]:8080"}});
    EXPECT_THAT(resolver.Resolve("switch.tavelo.test"), ElementsAre("203.0.113.77"));
    EXPECT_THAT(resolver.Resolve("SWITCH.tavelo.test"), ElementsAre("203.0.113.77"));
    EXPECT_THAT(resolver.Resolve("gate.tavelo.test"), ElementsAre("2001:db8::aa"));
    SystemResolver patterned(Overrides{{"*.tavelo.test", "127.0.0.9:8080"}});
    EXPECT_THAT(patterned.Resolve("update.tavelo.test"), ElementsAre("127.0.0.9"));
}

TEST(SystemResolver, OtherNamesGoToTheSystemResolver) {
    // Depending on the machine, localhost may resolve to the IPv4 loopback, the IPv6 one or both,
    // so the check on this name accepts any list that holds either.
    SystemResolver resolver(Overrides{{"probe.tavelo.test", "localhost"}});
    EXPECT_THAT(resolver.Resolve("127.0.0.1"), ElementsAre("127.0.0.1"));
    // Compressed IPv6 text, as the resolver writes it.
    EXPECT_THAT(resolver.Resolve("2001:db8:77:0:0:0:0:aa"), ElementsAre("2001:db8:77::aa"));
    // An override may name a host; the lookup follows it.
    EXPECT_THAT(resolver.Resolve("probe.tavelo.test"), Contains(AnyOf("127.0.0.1", "::1")));
    EXPECT_THROW(resolver.Resolve(""), ResolveError);
}

}  // namespace
}  // namespace tavelo::engine
