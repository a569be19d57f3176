#include "app/cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/statics.h"
#include "support/temp_dir.h"

namespace tavelo::app {
namespace {

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// The command run in this process as main runs it, on streams of its own.
Ran RunInProcess(std::vector<std::string> args) {
    args.insert(args.begin(), "tavelo");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    const int status = Main(argc, argv.data(), out, err);
    return {status, out.str(), err.str()};
}

class Command : public ::testing::Test {
    testing::FreshStatics statics_;
};

TEST_F(Command, WritesItsLinesToTheStreamsItIsGivenAndReturnsItsStatus) {
    testing::TempDir data;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // a part of what it writes there; "" for nothing at all
        std::string err;
    };
    for (const Case& c : {
             Case{
                 {"cipher", "encrypt", "Tavelo 牌局"}, 0, "YzqT2FWr5agc5fCVLw7d4ZRZnRcCqbKu\n", ""},
             Case{{"settings", "get", "nothing", "--data-dir", data.path()},
                  1,
                  "",
                  "tavelo: no setting nothing\n"},
             Case{{"cipher", "decrpyt", "x"}, 2, "", "did you mean decrypt?"},
             Case{{"--version"}, 0, "tavelo " TAVELO_VERSION, ""},
             Case{{"help", "digest"}, 0, "tavelo digest", ""},
         }) {
        const Ran ran = RunInProcess(c.args);
        const std::string shown = c.args.front() + " " + c.args.back();
        EXPECT_EQ(ran.status, c.status) << shown << ": " << ran.err;
        for (const auto& [written, expected] : {std::pair{ran.out, c.out}, {ran.err, c.err}}) {
            if (expected.empty()) {
                EXPECT_EQ(written, "") << shown;
            } else {
                EXPECT_NE(written.find(expected), std::string::npos) << shown << ": " << written;
            }
        }
    }
}

// -q of one run must not carry over to the next: without a configuration a launch says so,
// unless quiet, before it finds that its --trace names a folder.
TEST_F(Command, EachRunTakesItsVerbosityFromItsOwnCommandLine) {
    testing::TempDir dir;
    const Ran quiet = RunInProcess({"-q", "launch", "--trace", dir.path()});
    const Ran normal = RunInProcess({"launch", "--trace", dir.path()});
    EXPECT_EQ(quiet.status, 2) << quiet.err;
    EXPECT_EQ(normal.status, 2) << normal.err;
    EXPECT_EQ(quiet.err.find("no --config"), std::string::npos) << quiet.err;
    EXPECT_NE(normal.err.find("no --config"), std::string::npos) << normal.err;
    EXPECT_NE(normal.err.find("is a folder"), std::string::npos) << normal.err;
}

}  // namespace
}  // namespace tavelo::app
