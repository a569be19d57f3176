// `tavelo serve` and its operator's page: open on loopback, behind the token it prints on any
// other address or the one it is given, and absent with --no-page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

struct Served {
    int port = 0;
    std::string pageLine;  // "" when the server printed no page address
};

// Starts the server and waits for its port and, when it prints one, the page's address.
Served Start(ChildProcess& server) {
    Served served;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !server.Poll()) {
        const std::string out = server.Out();
        const std::string err = server.Err();
        if (out.find('\n') != std::string::npos &&
            err.find("stop with Ctrl-C\n") != std::string::npos) {
            served.port = std::stoi(out);
            std::smatch line;
            if (std::regex_search(err, line, std::regex("operator page: (\\S+)"))) {
                served.pageLine = line[1];
            }
            return served;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "tavelo serve did not start: " << server.Err();
    return served;
}

TEST(ServeOperatorPage, NeedsTheTokenItPrintsOffLoopbackOrTheOneItIsGiven) {
    TempDir root;
    const std::string token = "my-own-page-token-0123";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string address;  // printed, with the port written as PORT; "" for no page
        int open;             // the status of the page without a token
    };
    const std::vector<Case> cases = {
        {"loopback", {}, "http://127.0.0.1:PORT/_tavelo/", 200},
        {"every address", {"--host", "0.0.0.0"}, "http://127.0.0.1:PORT/_tavelo/?token=", 401},
        {"a token of one's own",
         {"--page-token", token},
         "http://127.0.0.1:PORT/_tavelo/?token=" + token,
         401},
        {"no page", {"--no-page", "--host", "0.0.0.0"}, "", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"serve", "--root", root.path(), "--port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess server(TAVELO_BINARY, args, root.path(), "serve");
        const Served served = Start(server);
        ASSERT_GT(served.port, 0);
        const std::string prefix =
            std::regex_replace(c.address, std::regex("PORT"), std::to_string(served.port));
        EXPECT_EQ(served.pageLine.substr(0, prefix.size()), prefix);

        httplib::Client client("127.0.0.1", served.port);
        httplib::Result bare = client.Get("/_tavelo/api/faults");
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->status, c.open);
        if (c.open == 401) {
            const std::string given = served.pageLine.substr(served.pageLine.find("?token=") + 7);
            EXPECT_GE(given.size(), 16u);
            httplib::Result res = client.Get("/_tavelo/api/faults?token=" + given);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
        }
    }
}

}  // namespace
}  // namespace tavelo::testing
