// The kit's requests end to end: libcurl against a server on 127.0.0.1, which records the bytes
// each request arrived with.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/desktop/curl_http_client.h"
#include "requestkit/app_config.h"
#include "requestkit/async_request_string.h"
#include "requestkit/component_factory.h"
#include "requestkit/duvo_push.h"
#include "sdk/sdk_const_value.h"
#include "support/local_http_server.h"
#include "support/statics.h"
#include "support/test_player.h"

namespace duvosdk::Plexa {
namespace {

using tavelo::engine::HttpRequest;
using tavelo::engine::Uri;
using Route = tavelo::testing::LocalHttpServer::Route;

// The members are built in the order they are declared, and that order matters: the server picks
// its port first, the map below needs that port, the client needs the map, and the player holds a
// pointer to the client. They are destroyed in reverse, so the player goes before the client it
// points to.
class AsyncRequestOverHttpTest : public ::testing::Test {
protected:
    AsyncRequestOverHttpTest() {
        tavelo::testing::ResetStatics();
        server.On("/q", Route::Answer("answer"));
        server.On("/push/save", Route::Answer("{}"));
    }
    ~AsyncRequestOverHttpTest() override { tavelo::testing::ResetStatics(); }

    // Steps frames until `count` callbacks have run, giving the transfers real time.
    bool StepUntilAnswered(const int& answered, int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The count is taken by reference, so the increments that callbacks make inside Step are
        // seen here. The deadline ends the wait when an answer doesn't come.
        while (answered < count && std::chrono::steady_clock::now() < deadline) {
            test.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Equality rather than "at least" makes a callback that ran too often fail as well.
        return answered == count;
    }

    tavelo::testing::LocalHttpServer server;
    std::map<std::string, std::string> resolve = {
        {"nuva-card.test", "127.0.0.1:" + std::to_string(server.port())}};
    tavelo::engine::CurlHttpClient http{resolve};
    tavelo::testing::TestPlayer test{{&http}};
};

TEST_F(AsyncRequestOverHttpTest, EachKindOfRequestArrivesWithExactlyItsBytes) {
    int answered = 0;
    std::vector<std::string> answers;
    const auto count = [&](const HttpRequest& r) {
        answers.push_back(r.Text());
        ++answered;
    };
    // The length is passed because a plain C string would end at the zero byte. The five bytes are
    // 'x', '=', 0x01, 0x00 and 0xfe.
    const std::string bytes("x=\x01\0\xfe", 5);
    // One after the other, so the server sees them in this order.
    const std::vector<std::function<void()>> requests = {
        [&] {
            AsyncRequestString::Get(Uri(server.Url("/q")),
                                    StringDictionary{{"a", "1"}, {"b", "x y"}}, count);
        },
        [&] {
            AsyncRequestString::Get(Uri(server.Url("/q?z=0")), StringDictionary{{"a", "1"}}, count);
        },
        [&] { AsyncRequestString::Get(Uri(server.Url("/q")), std::nullopt, count); },
        [&] { AsyncRequestString::Post(Uri(server.Url("/q")), bytes, count); },
        [&] { AsyncRequestString::Post(Uri(server.Url("/q")), std::nullopt, count); },
        [&] {
            AsyncRequestString::Request(Uri(server.Url("/q")), HttpMethod::DELETE,
                                        StringDictionary{{"id", "7"}, {"why", "a b&c"}}, count);
        },
    };
    // Request i is finished once i + 1 callbacks have run in total. A timeout ends the test here,
    // because a missing request would shift every later comparison.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i]();
        ASSERT_TRUE(StepUntilAnswered(answered, static_cast<int>(i) + 1)) << "request " << i;
    }
    EXPECT_EQ(answers, std::vector<std::string>(requests.size(), "answer"));

    struct Expected {
        std::string method, target, contentType, body;
    };
    const std::string form = "application/x-www-form-urlencoded";
    // In an address each field is followed by "&" and a space becomes %20. In a form body the
    // fields are only separated by "&" and a space becomes "+", so "a b&c" is sent as "a+b%26c".
    // The DELETE request arrives as a POST.
    const std::vector<Expected> expected = {
        {"GET", "/q?a=1&b=x%20y&", "", ""},
        {"GET", "/q?z=0&a=1&", "", ""},
        {"GET", "/q?", "", ""},
        {"POST", "/q", form, bytes},
        {"POST", "/q", form, ""},
        {"POST", "/q", form, "id=7&why=a+b%26c"},
    };
    const auto received = server.received();
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(received[i].method, expected[i].method) << i;
        EXPECT_EQ(received[i].target, expected[i].target) << i;
        EXPECT_EQ(received[i].contentType, expected[i].contentType) << i;
        EXPECT_EQ(received[i].body, expected[i].body) << i;
        // An empty value rules out a chunked body, also for the POST that has no content.
        EXPECT_EQ(received[i].transferEncoding, "") << i;
    }
}

TEST_F(AsyncRequestOverHttpTest, PushRegistrationPostsUidThenClientIdToTheKitsService) {
    // The domain is appended to "nuva-card.", which gives the one host name that the resolve map
    // knows.
    tavelo::SDKConstValue::domain = "test";
    auto& push = ComponentFactory::AddComponent<DuvoPush>();
    // The client id alone sends nothing. The user id completes the pair and triggers the single
    // POST expected below.
    push.RecuveClientId("client/1");
    push.ReciveUid("user 7");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // No callback is at hand to count here, so the loop waits for what the server has recorded.
    while (server.received().empty() && std::chrono::steady_clock::now() < deadline) {
        test.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    // The server still sees the name from the address, although the connection went to 127.0.0.1.
    EXPECT_EQ(received[0].host, "nuva-card.test");
    EXPECT_EQ(received[0].target, "/push/save");
    EXPECT_EQ(received[0].contentType, "application/x-www-form-urlencoded");
    // The user id comes first although it was set last, and both values are escaped: the space as
    // "+" and the slash as %2F.
    EXPECT_EQ(received[0].body, "uid=user+7&clientId=client%2F1");
}

}  // namespace
}  // namespace duvosdk::Plexa
