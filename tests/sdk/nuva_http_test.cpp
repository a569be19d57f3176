/*
 * Checks the cipher and the form exchange between the facade and the account server. The cipher is
 * compared with fixed vectors, after which the tests use it in both directions, to build replies
 * and to read requests. The exchange runs first on a fake client, where the clock, the replies and
 * the failures are set by the test, and then on the curl client against a local server, to see the
 * bytes on the wire and the time limit. Post gives its result at once, while HttpPost is a task
 * that needs frames to pass. Each kind of failure ends the same way, as an empty optional.
 */
#include "sdk/nuva_http.h"

#include <gtest/gtest.h>

#include "common/utility.h"
#include "engine/component.h"
#include "platform/desktop/curl_http_client.h"
#include "support/fakes.h"
#include "support/local_http_server.h"
#include "support/test_player.h"

namespace qx::sdk {
namespace {

using tavelo::testing::FakeHttpClient;
using tavelo::testing::LocalHttpServer;
using tavelo::testing::TestPlayer;

constexpr const char* kUrl = "http://account.tavelo.test/plat";

// Enciphered texts contain control characters and other unprintable units, so the expected values
// are given as numbers.
std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// A reply body as the account server sends it: "c", the answer enciphered under `ek`, and "ek".
std::string Reply(const NUVAHttp& http, const std::string& answer, int ek = 4242) {
    JsonObject reply;
    reply["c"] = qx::Utf16ToUtf8(http.Encrypt(qx::Utf8ToUtf16(answer), ek));
    reply["ek"] = std::to_string(ek);
    return reply.dump();
}

// Vectors from `python3 tests/sdk/cipher_vectors.py`, under the built-in constants.
TEST(NUVAHttp, EncryptMatchesTheVectorsAndIsItsOwnInverse) {
    // A default-constructed configuration supplies the constants that the vectors were computed
    // with; changing a default breaks them.
    const tavelo::engine::Config::Sdk sdk;
    const NUVAHttp http(sdk);
    struct Case {
        std::u16string text;
        int ek;
        std::u16string cipher;
    };
    // The first unit under key 1234567 changes by the same bits in both texts: 0x41 becomes 0x51
    // and 0x7b becomes 0x6b, each an XOR with 0x10. The keys include zero, a negative one and both
    // ends of the int range. The lowest is written as -2147483647 - 1 because 2147483648 does not
    // fit an int before the sign is applied.
    for (const Case& c : {
             Case{u"", 1234567, u""},
             Case{u"A", 1234567, Units({0x0051})},
             Case{u"{\"uri\":\"plat\"}", 1234567,
                  Units({0x006b, 0x00e8, 0x0049, 0x0016, 0x0035, 0x00ae, 0x00cc, 0x0094, 0x0008,
                         0x000c, 0x0007, 0x00f2, 0x00fe, 0x00b1})},
             // Above 255 and outside the BMP: only the low byte changes, pairs stay pairs.
             Case{u"牌局😀é", -5, Units({0x72e2, 0x5cce, 0xd879, 0xde84, 0x0039})},
             Case{u"abc", 0, Units({0x00bd, 0x0066, 0x0007})},
             Case{u"xyz", -2147483647 - 1, Units({0x0040, 0x00ff, 0x0024})},
             Case{u"Ā ÿ", 2147483647, Units({0x01dc, 0x0024, 0x009b})},
         }) {
        EXPECT_EQ(http.Encrypt(c.text, c.ek), c.cipher) << c.ek;
        // The other tests rely on this property: they decipher by calling Encrypt with the same
        // key.
        EXPECT_EQ(http.Encrypt(http.Encrypt(c.text, c.ek), c.ek), c.text) << c.ek;
    }
}

TEST(NUVAHttp, EncryptUsesTheConfiguredConstants) {
    tavelo::engine::Config::Sdk sdk;
    // A negative modulus and multiplier pin down how signs are handled, and all four constants
    // differ from the call's own key.
    sdk.transport_modulus = -1000003;
    sdk.transport_multiplier = -7;
    sdk.transport_addend = 3;
    sdk.transport_key_shift = 0;
    EXPECT_EQ(NUVAHttp(sdk).Encrypt(u"abc", 99), Units({0x0081, 0x00be, 0x009d}));
}

class NUVAHttpExchange : public ::testing::Test {
protected:
    std::string Reply(const std::string& answer, int ek = 4242) {
        // The qualified name is needed because this member hides the namespace function of the
        // same name.
        return sdk::Reply(http(), answer, ek);
    }
    // A new object is made for each call, so a change that a test makes to the configuration
    // applies from the next call on.
    NUVAHttp http() { return NUVAHttp(test.config().sdk); }

    FakeHttpClient fake;
    TestPlayer test{{.http = &fake}};
    const JsonObject request = JsonObject::parse(R"({"uri":"loginByMobileNums","pwd":"x"})");
};

TEST_F(NUVAHttpExchange, TheFormCarriesTheRequestUnderTheKeyOfTheFileTime) {
    // The fake clock stands at Unix second 1,700,000,000: file time 133444736000000000.
    fake.On(kUrl, FakeHttpClient::Ok(Reply(R"({"rs":"20001"})")));
    // This must be set before http() is called, as the object is built from the configuration at
    // that moment.
    test.config().sdk.request_timeout_s = 7;
    ASSERT_TRUE(http().Post(kUrl, request));
    ASSERT_EQ(fake.sent().size(), 1u);
    const auto& sent = fake.sent()[0];
    EXPECT_EQ(sent.method, "POST");
    ASSERT_EQ(sent.fields.size(), 2u);
    EXPECT_EQ(sent.fields[0].first, "c");
    // The file time starts with the digits 1334447, and the key sent is one more than that,
    // 1334448. The reply was enciphered under 4242, so each direction carries a key of its own.
    EXPECT_EQ(sent.fields[1], (std::pair<std::string, std::string>{"ek", "1334448"}));
    EXPECT_EQ(qx::Utf16ToUtf8(http().Encrypt(qx::Utf8ToUtf16(sent.fields[0].second), 1334448)),
              request.dump());
    EXPECT_EQ(sent.options.timeoutSeconds, 7);

    // 2.8 hours later the seventh digit has moved on.
    test.clock().AdvanceSeconds(10'000);
    http().Post(kUrl, request);
    EXPECT_EQ(fake.sent().back().fields[1].second, "1334449");
}

TEST_F(NUVAHttpExchange, EveryReplyThatDoesNotDecodeIsNoAnswer) {
    struct Case {
        std::string name;
        FakeHttpClient::Response response;
        std::optional<std::string> answer;  // its JSON text
    };
    const std::string good = R"({"rs":"20001","uid":"7","name":"牌局 😀"})";
    // The dump adds the quotes and escapes, so the cases can splice the enciphered text into a
    // hand-written body. Its key is 55.
    const std::string cipher =
        JsonObject(qx::Utf16ToUtf8(http().Encrypt(qx::Utf8ToUtf16(good), 55))).dump();
    // The body decides, not the HTTP status: a 500 with a proper reply is still an answer. "ek"
    // must be a text that is entirely a number and fits 32 bits, so "+55" is read as 55, while
    // "55a" and "2147483648", one above the largest int, are refused. "c" must decipher to a JSON
    // object; a list is not enough.
    for (const Case& c : {
             Case{"good", FakeHttpClient::Ok(Reply(good)), good},
             Case{"a signed key", FakeHttpClient::Ok(R"({"ek":"+55","c":)" + cipher + "}"), good},
             Case{"an error status with an answer", FakeHttpClient::Status(500, Reply(good)), good},
             Case{"c deciphers to a list", FakeHttpClient::Ok(Reply(R"([{"rs":"20001"}])")), {}},
             Case{"c deciphers to no JSON", FakeHttpClient::Ok(Reply("rs=20001")), {}},
             Case{"ek a number", FakeHttpClient::Ok(R"({"c":)" + cipher + R"(,"ek":1234567})"), {}},
             Case{"ek null", FakeHttpClient::Ok(R"({"c":)" + cipher + R"(,"ek":null})"), {}},
             Case{"ek not a number",
                  FakeHttpClient::Ok(R"({"c":)" + cipher + R"(,"ek":"55a"})"),
                  {}},
             Case{"ek past 32 bits",
                  FakeHttpClient::Ok(R"({"c":)" + cipher + R"(,"ek":"2147483648"})"),
                  {}},
             Case{"no ek", FakeHttpClient::Ok(R"({"c":)" + cipher + "}"), {}},
             Case{"c a number", FakeHttpClient::Ok(R"({"c":5,"ek":"55"})"), {}},
             Case{"no c", FakeHttpClient::Ok(R"({"ek":"55"})"), {}},
             Case{"a list", FakeHttpClient::Ok(R"([1,2])"), {}},
             Case{"an empty body", FakeHttpClient::Ok(""), {}},
             Case{"an error status", FakeHttpClient::Status(502, "<html>Bad gateway</html>"), {}},
             Case{"an error status, empty", FakeHttpClient::Status(404), {}},
             Case{"no connection", FakeHttpClient::Unreachable(), {}},
         }) {
        fake.On(kUrl, c.response);
        const std::optional<JsonObject> answer = http().Post(kUrl, request);
        if (c.answer) {
            ASSERT_TRUE(answer) << c.name;
            EXPECT_EQ(answer->dump(), *c.answer) << c.name << ": keys in the server's order";
        } else {
            EXPECT_FALSE(answer) << c.name;
        }
    }
}

TEST_F(NUVAHttpExchange, ARequestThatCannotBeSentIsNoAnswer) {
    fake.Throw(kUrl, "no transport");
    EXPECT_FALSE(http().Post(kUrl, request));
    // A text that is not UTF-8 has no JSON text.
    fake.On(kUrl, FakeHttpClient::Ok(Reply("{}")));
    // The byte 0xC3 opens a two-byte sequence that is not continued. The server is set to answer
    // properly, so the missing answer comes from the request itself.
    EXPECT_FALSE(http().Post(kUrl, JsonObject{{"name", "\xC3"}}));
}

// HttpPost is a task and needs a component to run it. The cipher object and the result are
// members, so they stay alive while the task waits between frames.
class Poster : public tavelo::engine::Component {
public:
    explicit Poster(const tavelo::engine::Config::Sdk& sdk) : http(sdk) {}
    void Post(const JsonObject& data) { StartTask(http.HttpPost(kUrl, data, answer)); }

    NUVAHttp http;
    std::optional<JsonObject> answer;
};

TEST_F(NUVAHttpExchange, HttpPostWaitsForTheAnswerAcrossFrames) {
    auto response = FakeHttpClient::Ok(Reply(R"({"rs":"20001"})"));
    response.afterSeconds = 0.5;
    fake.On(kUrl, response);
    auto& poster = test.player().CreateObject("poster").AddComponent<Poster>(test.config().sdk);
    poster.Post(request);
    test.Step();
    EXPECT_FALSE(poster.answer);
    // The reply takes half a second, so one frame is too early; the limit of 120 frames keeps a
    // lost reply from hanging the test.
    ASSERT_TRUE(test.StepUntil([&] { return poster.answer.has_value(); }, 120));
    EXPECT_EQ((*poster.answer)["rs"], "20001");
    EXPECT_EQ(fake.sent().size(), 1u);
}

// The real transport: what a server on 127.0.0.1 receives, and the bound on the wait.
class NUVAHttpOverCurl : public ::testing::Test {
protected:
    // The player holds the client's address, so the client is declared first and outlives it.
    tavelo::engine::CurlHttpClient curl;
    TestPlayer test{{.http = &curl}};
    LocalHttpServer server;
};

TEST_F(NUVAHttpOverCurl, TheServerReceivesTheFormCThenEk) {
    const NUVAHttp http(test.config().sdk);
    JsonObject data;
    data["uri"] = "plat";
    data["mobile"] = "13800138000";
    // The name covers units above 255 and a surrogate pair. 牌 (U+724C) is enciphered to U+72F0 and
    // travels as %E7%8B%B0; the emoji's pair remains a pair and travels as one four-byte sequence.
    data["name"] = "牌局 😀";
    server.On("/plat", LocalHttpServer::Route::Answer(""));
    // The empty reply gives no answer, but the request has reached the server by then.
    EXPECT_FALSE(http.Post(server.Url("/plat"), data));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].contentType, "application/x-www-form-urlencoded");
    // From `python3 tests/sdk/cipher_vectors.py` (the "form" line).
    EXPECT_EQ(received[0].body,
              "c=-H%C2%AF4%C3%85%C2%B2P%C2%92x%02c%C2%82%0C%C3%9C2I%C3%A1l1%185%C3%88%C3%90%C2%"
              "98%17%C2%9F%C3%BE%C2%98%C3%BA%2Fy%C3%BCj6T%12td%1Cs%13%C3%93%C3%9A%C3%92d%E7%8B%B0%"
              "E5%B1%8AP%F0%92%BA%B2P%11&ek=1334448");
}

TEST_F(NUVAHttpOverCurl, AServerThatAnswersTooLateGivesNoAnswer) {
    test.config().sdk.request_timeout_s = 1;
    const NUVAHttp http(test.config().sdk);
    // A whole answer, but only after the bound.
    const std::string reply = Reply(http, R"({"rs":"20001"})");
    // The reply is complete and valid but comes after three seconds against a limit of one. The
    // second half sends the same reply without the delay, so the lateness alone explains the
    // missing answer.
    server.On("/plat", LocalHttpServer::Route::Answer(reply).Delay(3));
    EXPECT_FALSE(http.Post(server.Url("/plat"), JsonObject{{"uri", "plat"}}));
    server.On("/plat", LocalHttpServer::Route::Answer(reply));
    EXPECT_TRUE(http.Post(server.Url("/plat"), JsonObject{{"uri", "plat"}}))
        << "the same answer in time";
}

}  // namespace
}  // namespace qx::sdk
