// An update refresh end to end: libcurl against a list host served on 127.0.0.1, reached through
// the configuration's name override table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "platform/desktop/curl_http_client.h"
#include "support/local_http_server.h"
#include "support/statics.h"
#include "support/test_player.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using Route = testing::LocalHttpServer::Route;

// Drives a real HTTP transfer while the player's frames are stepped by hand. The constructor
// resets the static state before it points the configuration at the local server. Each test
// registers its routes first, then starts a refresh and steps frames until the callback has fired.
class ListRefreshOverHttpTest : public ::testing::Test {
protected:
    ListRefreshOverHttpTest() {
        testing::ResetStatics();
        test.config().resolve = resolve;
        test.config().domains.list_host = "list.test";
    }

    // Gives a list in the form the list host sends it, enciphered with the configured server value
    // key. The stored files hold separately enciphered lines, which DomainFile reads.
    std::string Server(const std::string& plain) {
        return qx::Utility::EncryptServerValue(plain, test.config().keys.server_values);
    }

    // Steps frames until `done` holds, giving the transfer real time to arrive.
    template <typename Predicate>
    bool StepUntil(Predicate done) {
        // The deadline runs on real time, not on the test clock, because the socket does not
        // follow the test clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            test.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    // Each entry is one enciphered line ended by a newline, so text after the last newline is
    // ignored. A missing file fails the test and gives an empty vector.
    std::vector<std::string> DomainFile(const std::string& name) {
        std::vector<std::string> entries;
        const auto text = engine::Files::ReadAll(test.Path(name));
        EXPECT_TRUE(text.has_value()) << name;
        std::size_t start = 0;
        for (std::size_t end; text && (end = text->find('\n', start)) != std::string::npos;
             start = end + 1) {
            entries.push_back(
                qx::Utility::Decrypt(std::string_view(*text).substr(start, end - start)));
        }
        return entries;
    }

    // The order of these four members matters: `resolve` needs the server's port, `http` is built
    // from `resolve`, and `test` holds the address of `http`. Destruction runs the other way, so
    // the player goes before the client it uses.
    testing::LocalHttpServer server;
    std::map<std::string, std::string> resolve = {
        {"list.test", "127.0.0.1:" + std::to_string(server.port())}};
    engine::CurlHttpClient http{resolve};
    testing::TestPlayer test{{&http}};
};

TEST_F(ListRefreshOverHttpTest, UpdateRefreshAppliesAndStoresTheServedLists) {
    server.On("/domain/updateDomains.text", Route::Answer(Server("x.test;y.test")));
    server.On("/domain/updateDomainsPublic.text", Route::Answer(Server("z.test")));
    auto& mgr = test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();

    // Empty means no answer yet, which a plain bool could not tell from an answer of false.
    std::optional<bool> gained;
    mgr.GetNewDomainNames([&](bool g) { gained = g; }, false);
    ASSERT_TRUE(StepUntil([&] { return gained.has_value(); }));
    EXPECT_TRUE(*gained);
    EXPECT_EQ(mgr.GetDomainName(), "x.test");
    EXPECT_EQ(mgr.CheckVersionUrl(), "http://gm.x.test/v?channel=android_quiver&version=77");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/domain/updateDomains.text");
    EXPECT_EQ(received[1].target, "/domain/updateDomainsPublic.text");
    EXPECT_EQ(received[0].host, "list.test");

    EXPECT_EQ(DomainFile("UpdateNames.txt"), (std::vector<std::string>{"x.test", "y.test"}));
    EXPECT_EQ(DomainFile("UpdateNames2.txt"), std::vector<std::string>{"z.test"});
    EXPECT_EQ(test.settings().GetString("Poker_LastRDTimeUpdate"),
              std::to_string(test.clock().UtcNowTicks()));

    // The next run starts on the stored list: x.test, y.test, z.test.
    test.player().Destroy(mgr.sceneObject());
    // Starting from y.test, one step along the chain reaches z.test only if the public list was
    // stored and follows the update list.
    test.settings().SetString("QX_FAST_DOMAIN", "y.test");
    auto& next = test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();
    ASSERT_TRUE(next.UpdateCurDoainName());
    EXPECT_EQ(next.GetDomainName(), "z.test");
}

}  // namespace
}  // namespace tavelo
