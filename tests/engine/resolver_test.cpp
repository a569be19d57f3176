/*
 * Checks host overrides, first the parser and then the resolver that uses them. The parser turns
 * host names into lower-case keys and splits each text into an address and an optional port. The
 * resolver answers an overridden name from that table, follows an override that is itself a host
 * name, and passes other names to the system.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/host_override.h"
#include "engine/system_resolver.h"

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
    // Port 0 means that none was given. Bare "::1" is all address, since its colons cannot be told
    // from a port separator; brackets are what allow a port after IPv6.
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
        const auto parsed = ParseHostOverrides({{"Gate.Tavelo-A.test", c.text}});
        // The entry was written as "Gate.Tavelo-A.test", so finding it here shows that the key was
        // folded to lower case.
        ASSERT_EQ(parsed.count("gate.tavelo-a.test"), 1u);
        EXPECT_EQ(parsed.at("gate.tavelo-a.test").address, c.address);
        EXPECT_EQ(parsed.at("gate.tavelo-a.test").port, c.port);
    }
}

TEST(HostOverrides, AMalformedEntryIsRefusedWithItsName) {
    // Port 0 is refused as text, which keeps 0 in a result unambiguous. 65536 is one past the
    // largest port.
    for (const std::string text : {"", ":80", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                                   "127.0.0.1:http", "[::1", "[::1]80", "[]:80"}) {
        SCOPED_TRACE(text);
        try {
            ParseHostOverrides({{"version.tavelo.test", text}});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr("\"version.tavelo.test\""));
        }
    }
}

TEST(SystemResolver, AnOverriddenHostAnswersItsAddressWithoutThePort) {
    SystemResolver resolver(
        {{"switch.tavelo.test", "203.0.113.77"}, {"gate.tavelo.test", "[2001:db8::aa]:8080"}});
    EXPECT_THAT(resolver.Resolve("switch.tavelo.test"), ElementsAre("203.0.113.77"));
    // Lookup ignores case as well, to match the folded keys.
    EXPECT_THAT(resolver.Resolve("SWITCH.tavelo.test"), ElementsAre("203.0.113.77"));
    EXPECT_THAT(resolver.Resolve("gate.tavelo.test"), ElementsAre("2001:db8::aa"));
}

TEST(SystemResolver, OtherNamesGoToTheSystemResolver) {
    SystemResolver resolver(Overrides{{"probe.tavelo.test", "localhost"}});
    // This name has no override, and a numeric address comes back as it is.
    EXPECT_THAT(resolver.Resolve("127.0.0.1"), ElementsAre("127.0.0.1"));
    // Compressed IPv6 text, as the resolver writes it.
    EXPECT_THAT(resolver.Resolve("2001:db8:77:0:0:0:0:aa"), ElementsAre("2001:db8:77::aa"));
    // An override may name a host; the lookup follows it.
    EXPECT_THAT(resolver.Resolve("probe.tavelo.test"), Contains(AnyOf("127.0.0.1", "::1")));
    // An empty name is reported as an error and does not give an empty list.
    EXPECT_THROW(resolver.Resolve(""), ResolveError);
}

}  // namespace
}  // namespace tavelo::engine
