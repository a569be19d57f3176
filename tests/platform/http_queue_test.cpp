#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/curl_http_client.h"
#include "support/local_http_server.h"
#include "tavelo/http_client.h"

namespace tavelo::engine {
namespace {

using Route = testing::LocalHttpServer::Route;
using Requests = std::vector<std::shared_ptr<HttpRequest>>;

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

// How many requests run at once and whether they started in the order made. The started flags
// are read last to first and before the done flags: a request starts only after the earlier
// ones started and after the one whose place it takes was done, so a snapshot read this way
// never sees more running than really ran.
struct Snapshot {
    int running = 0;
    bool inOrder = true;
    bool allDone = true;
};

Snapshot Take(const Requests& requests) {
    std::vector<bool> started(requests.size());
    for (std::size_t i = requests.size(); i-- > 0;) {
        started[i] = requests[i]->IsStarted();
    }
    Snapshot snapshot;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const bool done = requests[i]->IsDone();
        snapshot.running += started[i] && !done;
        snapshot.inOrder = snapshot.inOrder && (i == 0 || started[i - 1] || !started[i]);
        snapshot.allDone = snapshot.allDone && done;
    }
    return snapshot;
}

TEST(HttpQueueTest, RunsAtMostItsLimitAtOnceInTheOrderMade) {
    testing::LocalHttpServer server;
    server.On("/slow", Route::Answer("done").Delay(0.2));
    CurlHttpClient http;
    HttpOptions options;
    options.queue = std::make_shared<HttpQueue>(2);
    Requests requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(http.Get(server.Url("/slow?n=" + std::to_string(i)), options));
    }

    int mostRunning = 0;
    ASSERT_TRUE(Eventually([&] {
        const Snapshot snapshot = Take(requests);
        EXPECT_LE(snapshot.running, 2);
        EXPECT_TRUE(snapshot.inOrder);
        mostRunning = std::max(mostRunning, snapshot.running);
        return snapshot.allDone;
    }));
    EXPECT_EQ(mostRunning, 2);
    for (const auto& r : requests) {
        EXPECT_EQ(r->Result(), HttpResult::Success) << r->url() << ": " << r->Error();
    }
    EXPECT_EQ(server.received().size(), 5u);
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
    // Only the waiting request's clocks are under test: the long one has neither limit, so a
    // busy machine that delays its server's pieces cannot end it.
    HttpOptions longOptions = options;
    longOptions.timeoutSeconds.reset();
    longOptions.stallSeconds.reset();
    const auto first = http.Get(server.Url("/long"), longOptions);
    const auto second = http.Get(server.Url("/quick"), options);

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
