// Signing keys handed over with the operator's own commands, against a launch that took the
// hand-over: whoever still holds the old key cannot take the app back with a hand-over of their
// own. The real keygen, content build, serve and launch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/launch_world.h"
#include "support/process.h"

namespace tavelo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ReleaseKeys, AKeyThatHandedOverCannotHandOverAgainFromALowerCounter) {
    if (!IcmpAvailable()) {
        GTEST_SKIP() << "a refused record sends the launch on to the next domain, which needs "
                        "the reachability probe's ICMP echoes";
    }
    LaunchWorld world;
    const std::string oldKey = world.path() + "/signing-key.txt";
    auto run = [](const std::vector<std::string>& args) {
        const ProcessResult result = RunTavelo(args);
        EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
        return result;
    };
    auto build = [&](const std::string& version, const std::string& key) {
        return run({"content", "build", world.sourceDir(), "--out", world.servedDir(), "--version",
                    version, "--sign-key", key});
    };

    // Release 1 with the configured key, then the operator hands over to a new key from
    // release 2, which the new key signs; the app takes both.
    world.Publish("1.14.223");
    run({"keygen", "--hand-over-from", oldKey, "--out", world.path() + "/new.key", "--from", "2"});
    EXPECT_THAT(build("1.14.224", world.path() + "/new.key").out,
                HasSubstr("release statement: counter 2"));
    world.Serve();
    const ProcessResult rotated = world.Launch();
    ASSERT_EQ(rotated.status, 0) << rotated.out << rotated.err;
    EXPECT_THAT(rotated.err, HasSubstr("version check: release 2, signed until "));

    // Whoever holds the old key hands over to a key of their own from release 1 and signs the
    // next release with it, on a server that keeps the operator's hand-over too.
    run({"keygen", "--hand-over-from", oldKey, "--out", world.path() + "/thief.key", "--from",
         "1"});
    EXPECT_THAT(build("1.14.225", world.path() + "/thief.key").out,
                HasSubstr("release statement: counter 3"));
    world.Serve();
    const ProcessResult stolen = world.Launch();
    EXPECT_EQ(stolen.status, 3) << stolen.out << stolen.err;
    EXPECT_THAT(stolen.err, HasSubstr("no key this app trusts signs its release statement"));
    EXPECT_THAT(stolen.err, Not(HasSubstr("version check: release 3")));
    const ProcessResult counter =
        RunTavelo({"settings", "get", "TAVELO_RELEASE_COUNTER", "--data-dir", world.dataDir()});
    EXPECT_EQ(counter.out, "2\n") << counter.err;
}

}  // namespace
}  // namespace tavelo::testing
