/*
 * Runs a CurlHttpClient against a local server to show how a shared HttpQueue holds requests back.
 * Requests whose options carry the same queue share its limit, and the tests poll IsStarted and
 * IsDone to see which of them run. Outcomes are checked through the results and, where order or
 * absence matters, through the targets the server received. The delays on the server's routes keep
 * a transfer busy long enough for the waiting state of the others to be observed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/curl_http_client.h"
#include "engine/http_client.h"
#include "support/local_http_server.h"

namespace tavelo::engine {
namespace {

using Route = testing::LocalHttpServer::Route;
using Requests = std::vector<std::shared_ptr<HttpRequest>>;

// The condition is tested before the deadline, so it runs at least once, and one that already
// holds costs no sleep.
bool Eventually(const std::function<bool()>& condition, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<bool> Started(const Requests& requests) {
    std::vector<bool> started;
    for (const auto& r : requests) {
        started.push_back(r->IsStarted());
    }
    return started;
}

TEST(HttpQueueTest, RunsAtMostItsLimitAtOnceInTheOrderMade) {
    testing::LocalHttpServer server;
    server.On("/slow", Route::Answer("done").Delay(0.4));
    CurlHttpClient http;
    HttpOptions options;
    options.queue = std::make_shared<HttpQueue>(2);
    Requests requests;
    for (int i = 0; i < 4; ++i) {
        requests.push_back(http.Get(server.Url("/slow?n=" + std::to_string(i)), options));
    }

    ASSERT_TRUE(Eventually([&] { return requests[0]->IsStarted() && requests[1]->IsStarted(); }));
    // With a limit of 2, requests 0 and 1 hold both places during the 0.4 s delay, so 2 and 3 must
    // still be waiting.
    EXPECT_EQ(Started(requests), (std::vector<bool>{true, true, false, false}));
    ASSERT_TRUE(Eventually([&] { return requests[2]->IsStarted(); }));
    EXPECT_TRUE(requests[0]->IsDone() || requests[1]->IsDone());
    ASSERT_TRUE(Eventually([&] { return requests[3]->IsDone(); }));
    for (const auto& r : requests) {
        EXPECT_EQ(r->Result(), HttpResult::Success) << r->url() << ": " << r->Error();
    }
    const auto received = server.received();
    ASSERT_EQ(received.size(), 4u);
    // The first two run together and may arrive in either order, so only the positions of the
    // later two are fixed.
    EXPECT_EQ(received[2].target, "/slow?n=2");
    EXPECT_EQ(received[3].target, "/slow?n=3");
}

TEST(HttpQueueTest, AWaitingRequestsTimeOutAndStallClocksStartWithItsTransfer) {
    testing::LocalHttpServer server;
    server.On("/long", Route::Answer(std::string(400, 'x')).Trickle(100, 0.4));  // about 1.6 s
    server.On("/quick", Route::Answer("quick"));
    CurlHttpClient http;
    HttpOptions options;
    options.queue = std::make_shared<HttpQueue>(1);
    options.timeoutSeconds = 1;
    options.stallSeconds = 1;
    HttpOptions longOptions = options;
    // The long transfer takes more than a second in all, so it gives up the total timeout. It
    // keeps the stall limit, which pieces 0.4 s apart do not reach.
    longOptions.timeoutSeconds.reset();
    const auto first = http.Get(server.Url("/long"), longOptions);
    const auto second = http.Get(server.Url("/quick"), options);

    // The second request waits about 1.6 s for the only place, longer than its own 1 s limits, so
    // it would fail if they counted the wait.
    ASSERT_TRUE(Eventually([&] { return second->IsDone(); }));
    EXPECT_EQ(first->Result(), HttpResult::Success) << first->Error();
    EXPECT_EQ(second->Result(), HttpResult::Success) << second->Error();
    EXPECT_EQ(second->Text(), "quick");
}

TEST(HttpQueueTest, ADroppedRequestGivesItsPlaceToTheNext) {
    testing::LocalHttpServer server;
    server.On("/slow", Route::Answer("done").Delay(0.3));
    CurlHttpClient http;
    HttpOptions options;
    options.queue = std::make_shared<HttpQueue>(1);
    auto running = http.Get(server.Url("/slow?n=0"), options);
    auto dropped = http.Get(server.Url("/slow?n=1"), options);
    const auto last = http.Get(server.Url("/slow?n=2"), options);
    ASSERT_TRUE(Eventually([&] { return running->IsStarted(); }));
    // The test lets go of the request while it still waits. Abort then frees the single place,
    // which must pass to the last request.
    dropped.reset();
    running->Abort();

    ASSERT_TRUE(Eventually([&] { return last->IsDone(); }));
    EXPECT_EQ(last->Result(), HttpResult::Success) << last->Error();
    for (const auto& r : server.received()) {
        EXPECT_NE(r.target, "/slow?n=1");
    }
}

}  // namespace
}  // namespace tavelo::engine
