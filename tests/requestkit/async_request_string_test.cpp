/*
 * Sends requests through the static calls and the chained setters to a fake HTTP client, then
 * checks what was handed over and how long each request lives. A call puts a request component on
 * the shared host object, and nothing is sent until the player steps a frame. The callback runs in
 * a later frame, after which the component leaves the host. The tests therefore step the player
 * before they look at the sent list, and count frames where the timing itself matters.
 */
#include "requestkit/async_request_string.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "request_kit_fixture.h"
#include "requestkit/component_factory.h"

namespace duvosdk::Plexa {
namespace {

using tavelo::engine::HttpRequest;
using tavelo::engine::Uri;
using tavelo::testing::FakeHttpClient;

// A GET adds "?" even without fields, so answers for GETs are registered under kUrl + "?", while a
// POST uses kUrl unchanged.
const std::string kUrl = "http://kit.test/q";

class AsyncRequestStringTest : public RequestKitTest {
protected:
    // Needs an existing host, so call it only after a request or a factory call has made one. The
    // cast picks out the requests, since a host can hold components of other types.
    std::size_t RequestsOnHost() {
        std::size_t n = 0;
        for (const auto& c : Host()->components()) {
            n += dynamic_cast<const AsyncRequestString*>(c.get()) != nullptr ? 1 : 0;
        }
        return n;
    }
};

// The fields follow a "?", or a "&" when the address already has a query, and each field ends in
// "&". So "?z=0" with a=1 becomes "?z=0&a=1&", and with no fields it becomes "?z=0&".
TEST_F(AsyncRequestStringTest, GetAppendsTheEscapedFieldsToTheDisplayTextOfTheAddress) {
    struct Case {
        std::string url;
        std::optional<StringDictionary> fields;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {kUrl, StringDictionary{{"a", "1"}, {"b", "x y"}}, kUrl + "?a=1&b=x%20y&"},
        {kUrl + "?z=0", StringDictionary{{"a", "1"}}, kUrl + "?z=0&a=1&"},
        {kUrl, std::nullopt, kUrl + "?"},
        {kUrl + "?z=0", std::nullopt, kUrl + "?z=0&"},
        {kUrl, StringDictionary{}, kUrl + "?"},
        // Every byte outside the unreserved set is escaped, keys too.
        {kUrl, StringDictionary{{"a&b", "=?/+"}, {"k", "\xC3\xA9~"}},
         kUrl + "?a%26b=%3D%3F%2F%2B&k=%C3%A9~&"},
        // The display text decodes escapes that need none and keeps the others.
        {"http://KIT.test/%7euser/a%2Fb c", std::nullopt, "http://kit.test/~user/a%2Fb%20c?"},
    };
    // All the requests are queued before the single step below and go out in call order. The
    // comparison by index relies on that.
    for (const auto& c : cases) {
        AsyncRequestString::Get(Uri(c.url), c.fields, nullptr);
    }
    test.Step();
    ASSERT_EQ(http.sent().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(http.sent()[i].method, "GET") << cases[i].url;
        EXPECT_EQ(http.sent()[i].url, cases[i].sent) << cases[i].url;
    }
}

TEST_F(AsyncRequestStringTest, PostsSendRawBytesOrAFormAndDeletePostsTheFormToo) {
    // Five bytes with a zero among them, so the length has to be given. A body cut at the zero
    // would be three bytes long.
    const std::string bytes("a=1\0\xff", 5);
    AsyncRequestString::Post(Uri(kUrl), bytes, nullptr);
    AsyncRequestString::Post(Uri(kUrl), StringDictionary{{"b", "2"}, {"a", "1"}}, nullptr);
    AsyncRequestString::Post(Uri(kUrl), std::nullopt, nullptr);
    // The fake client sees this as a POST, and the dictionary travels as form fields rather than
    // in the address.
    AsyncRequestString::Request(Uri(kUrl), HttpMethod::DELETE, StringDictionary{{"id", "7"}},
                                nullptr);
    tavelo::engine::HttpHtmlForm form;
    form.AddField("f", "v");
    AsyncRequestString::Request(Uri(kUrl), HttpMethod::POST, form, nullptr);
    test.Step();

    const auto& sent = http.sent();
    ASSERT_EQ(sent.size(), 5u);
    // These checks hold for the raw bytes, the POST without content and the DELETE alike.
    for (const auto& s : sent) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.url, kUrl);
        EXPECT_EQ(s.contentType, "application/x-www-form-urlencoded");
    }
    // Raw bytes are recorded as the body and leave the field list empty, while dictionaries and
    // forms are recorded as fields.
    EXPECT_EQ(sent[0].body, bytes);
    EXPECT_TRUE(sent[0].fields.empty());
    // The fields keep the order in which they were given, "b" before "a". They are not sorted.
    EXPECT_EQ(sent[1].fields, (tavelo::engine::HttpFields{{"b", "2"}, {"a", "1"}}));
    EXPECT_TRUE(sent[2].fields.empty());
    EXPECT_EQ(sent[3].fields, (tavelo::engine::HttpFields{{"id", "7"}}));
    EXPECT_EQ(sent[4].fields, (tavelo::engine::HttpFields{{"f", "v"}}));
}

TEST_F(AsyncRequestStringTest, TheBuilderSetsWhatTheRequestSends) {
    tavelo::engine::HttpHtmlForm form;
    form.AddField("first", "1");
    std::string answer;
    http.On(kUrl, FakeHttpClient::Ok("done"));
    // The component is already on the host when the setters run. That works because it sends
    // nothing before the next frame, when all five settings are in place.
    ComponentFactory::AddComponent<AsyncRequestString>()
        .SetUrl(Uri(kUrl))
        .SetMethod(HttpMethod::POST)
        .SetQuery(form)
        .SetFormData(StringDictionary{{"second", "2"}})
        .SetCallback([&](const HttpRequest& r) { answer = r.Text(); });
    ASSERT_TRUE(test.StepUntil([&] { return !answer.empty(); }, 5));
    EXPECT_EQ(answer, "done");
    ASSERT_EQ(http.sent().size(), 1u);
    // The form's own fields first, then the form data's.
    EXPECT_EQ(http.sent()[0].fields, (tavelo::engine::HttpFields{{"first", "1"}, {"second", "2"}}));
}

TEST_F(AsyncRequestStringTest, TheCallbackRunsInTheFirstFrameAfterTheTransferThenTheRequestGoes) {
    struct Case {
        const char* name;
        bool hold;
        int releaseBeforeFrame;  // when held: released just before this frame (1: the next one)
        long long callbackFrame;
    };
    const std::vector<Case> cases = {
        {"answered at once", false, 0, 2},  // never in the frame that sent it
        {"answered before the fourth frame", true, 4, 4},
    };
    for (const auto& c : cases) {
        // A 404 is used to show that the callback also runs for an error status, with the status
        // line as the error text.
        FakeHttpClient::Response response = FakeHttpClient::Status(404, "missing");
        response.hold = c.hold;
        http.On(kUrl + "?", response);
        const std::size_t sentBefore = http.sent().size();
        // Both cases share one player, so its frame count doesn't start at zero for the second.
        // Frames are counted from here.
        const long long start = test.player().frameCount();
        std::vector<long long> calls;
        std::string error;
        AsyncRequestString::Get(Uri(kUrl), std::nullopt, [&](const HttpRequest& r) {
            calls.push_back(test.player().frameCount() - start);
            error = r.Error();
        });
        EXPECT_EQ(http.sent().size(), sentBefore) << c.name << ": sent during the call";
        // Five frames go past the later of the two expected callbacks, in frame 4, so a second
        // call or a component left behind would show up.
        for (int frame = 1; frame <= 5; ++frame) {
            if (c.hold && frame == c.releaseBeforeFrame) {
                http.Release(kUrl + "?");
            }
            test.Step();
        }
        // Comparing the whole list checks two things at once: the callback ran exactly once, and
        // it ran in the expected frame.
        EXPECT_EQ(calls, std::vector<long long>{c.callbackFrame}) << c.name;
        // An error status reaches the callback like a success.
        EXPECT_EQ(error, "HTTP/1.1 404") << c.name;
        ASSERT_NE(Host(), nullptr);
        // The host object outlives its requests; only the component is removed.
        EXPECT_TRUE(Host()->components().empty()) << c.name;
        EXPECT_EQ(test.player().RunningTaskCount(), 0u) << c.name;
    }
}

TEST_F(AsyncRequestStringTest, WithoutACallbackTheRequestIsStillReleasedAndRemoved) {
    http.On(kUrl + "?", FakeHttpClient::Ok("x"));
    AsyncRequestString::Get(Uri(kUrl), std::nullopt, nullptr);
    AsyncRequestString::Get(Uri(kUrl), std::nullopt, nullptr);
    // The first step sends both requests but leaves them on the host. The second step picks up the
    // answers and removes them.
    test.Step();
    EXPECT_EQ(RequestsOnHost(), 2u);
    EXPECT_NE(ComponentFactory::GetComponent<AsyncRequestString>(
                  ComponentFactory::IfNotExist::ReturnNull),
              nullptr);
    test.Step();
    EXPECT_EQ(RequestsOnHost(), 0u);
    EXPECT_EQ(ComponentFactory::GetComponent<AsyncRequestString>(
                  ComponentFactory::IfNotExist::ReturnNull),
              nullptr);
    EXPECT_EQ(http.sent().size(), 2u);
}

TEST_F(AsyncRequestStringTest, ACallbackThatThrowsStillTakesItsRequestAway) {
    http.On(kUrl + "?", FakeHttpClient::Ok("x"));
    AsyncRequestString::Get(Uri(kUrl), std::nullopt,
                            [](const HttpRequest&) { throw std::runtime_error("bad answer"); });
    // The first step sends the request and the second runs the callback. The exception must not
    // leave Step, or the test would fail here.
    test.Step();
    test.Step();
    EXPECT_EQ(RequestsOnHost(), 0u);
}

TEST_F(AsyncRequestStringTest, ASceneChangeDropsRequestsInFlightAndTheNextUseMakesANewHost) {
    FakeHttpClient::Response held = FakeHttpClient::Ok("late");
    held.hold = true;
    http.On(kUrl + "?", held);
    int calls = 0;
    AsyncRequestString::Get(Uri(kUrl), std::nullopt, [&](const HttpRequest&) { ++calls; });
    test.Step();
    ASSERT_EQ(http.Pending(), 1u);
    // A reference can still be asked whether its object is destroyed after the scene has gone,
    // which a plain pointer can't.
    tavelo::engine::ObjectRef first = Host();

    test.player().LoadScene();
    EXPECT_TRUE(first.IsDestroyed());
    EXPECT_EQ(http.Pending(), 0u);  // the transfer was aborted
    // Answering after the abort must have no effect. The three steps that follow give a late
    // callback the chance to show itself.
    http.Release(kUrl + "?");
    for (int i = 0; i < 3; ++i) {
        test.Step();
    }
    EXPECT_EQ(calls, 0);
    // Stepping frames doesn't bring the host back. It stays absent until the kit is used again.
    EXPECT_EQ(Host(), nullptr);

    http.On(kUrl + "?", FakeHttpClient::Ok("again"));
    AsyncRequestString::Get(Uri(kUrl), std::nullopt, [&](const HttpRequest&) { ++calls; });
    // The new host exists as soon as Get returns, before any frame is stepped.
    ASSERT_NE(Host(), nullptr);
    EXPECT_NE(Host(), first.get());
    test.StepUntil([&] { return calls > 0; }, 5);
    // Exactly one call: the second request was answered and the dropped one stayed silent.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace duvosdk::Plexa
