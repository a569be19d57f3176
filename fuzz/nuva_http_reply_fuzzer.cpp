// A reply body of the account server through NUVAHttp::Post, on a player whose HTTP client
// answers every request with it. The first byte picks the form: even, the rest is an answer's
// text that the target enciphers as the server does, and the answer must be exactly the JSON
// object that text holds (none when it holds no object); odd, the rest is the body as it is,
// and an answer needs a body of an object with the texts "c" and "ek".
#include <memory>
#include <string>

#include "common/utility.h"
#include "engine/json_text.h"
#include "engine/player.h"
#include "fuzz_targets.h"
#include "sdk/nuva_http.h"
#include "tavelo/config.h"
#include "tavelo/http_client.h"

namespace tavelo::fuzz {
namespace {

using qx::sdk::JsonObject;

class ReplyClient : public engine::HttpClient {
public:
    explicit ReplyClient(std::string body) : body_(std::move(body)) {}
    std::shared_ptr<engine::HttpRequest> Get(const std::string& url,
                                             const engine::HttpOptions&) override {
        return Answer(url);
    }
    std::shared_ptr<engine::HttpRequest> PostForm(const std::string& url, const engine::HttpFields&,
                                                  const engine::HttpOptions&) override {
        return Answer(url);
    }
    std::shared_ptr<engine::HttpRequest> PostRaw(const std::string& url, std::string,
                                                 const std::string&,
                                                 const engine::HttpOptions&) override {
        return Answer(url);
    }

private:
    std::shared_ptr<engine::HttpRequest> Answer(const std::string& url) {
        auto request = std::make_shared<engine::HttpRequest>(url);
        request->Complete(engine::HttpResult::Success, 200, body_, "", {});
        return request;
    }
    std::string body_;
};

}  // namespace

void NuvaHttpReply(std::string_view input) {
    static const engine::Config config;
    const qx::sdk::NUVAHttp http(config.sdk);
    const bool enciphered = !input.empty() && static_cast<unsigned char>(input[0]) % 2 == 0;
    const std::string_view rest = input.empty() ? input : input.substr(1);

    std::string body(rest);
    if (enciphered) {
        JsonObject reply;
        reply["c"] = qx::Utf16ToUtf8(
            http.Encrypt(qx::Utf8ToUtf16(rest), static_cast<int>(rest.size()) * 7919));
        reply["ek"] = std::to_string(static_cast<int>(rest.size()) * 7919);
        body = reply.dump();
    }
    ReplyClient client(body);
    engine::Player player({.config = &config, .http = &client});
    const std::optional<JsonObject> answer = http.Post("http://account.tavelo.test/plat", {});

    if (enciphered) {
        const JsonObject text =
            tavelo::engine::ParseJson<JsonObject>(qx::Utf16ToUtf8(qx::Utf8ToUtf16(rest)));
        Require(answer.has_value() == text.is_object(), "an answer without an object, or none");
        Require(!answer || *answer == text, "the answer is not the object the server sent");
    } else if (answer) {
        const JsonObject reply = tavelo::engine::ParseJson<JsonObject>(body);
        Require(reply.is_object() && reply.contains("c") && reply["c"].is_string() &&
                    reply.contains("ek") && reply["ek"].is_string(),
                "an answer from a body without the texts c and ek");
    }
}

}  // namespace tavelo::fuzz
