#include "sdk/nuva_http.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>

#include "common/utility.h"
#include "engine/clock.h"
#include "engine/json_text.h"
#include "engine/player.h"
#include "tavelo/http_client.h"

namespace qx::sdk {
namespace {

using tavelo::engine::Config;
using tavelo::engine::HttpRequest;
using tavelo::engine::HttpResult;

// 1601-01-01 00:00 UTC, the Windows file time's epoch, as ticks since 0001-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;

// The key of a request made now: the first seven digits of the Windows file time, plus 1.
int RequestKey() {
    const std::int64_t fileTime =
        tavelo::engine::Clock::Current().UtcNowTicks() - kFileTimeEpochTicks;
    return std::stoi(std::to_string(fileTime).substr(0, 7)) + 1;
}

// One step of the transport's generator, wrapping in 32 bits. The remainder is taken in 64
// bits, so no modulus makes it overflow.
std::int32_t Next(std::int32_t state, const Config::Sdk& sdk) {
    const std::int64_t rest = std::int64_t{state} % sdk.transport_modulus;
    const std::int64_t next = rest * sdk.transport_multiplier + sdk.transport_addend;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(next));
}

std::u16string Cipher(std::u16string_view c, int ek, const Config::Sdk& sdk) {
    std::int32_t state = Next(ek, sdk);
    std::u16string out(c);
    for (char16_t& unit : out) {
        state = Next(state, sdk);
        unit = static_cast<char16_t>(unit ^ ((state >> sdk.transport_key_shift) & 0xFE));
    }
    return out;
}

// A decimal 32-bit integer with an optional sign, and nothing else.
std::optional<int> ParseKey(std::string_view text) {
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) {
        text.remove_prefix(1);  // from_chars takes a minus sign only
    }
    int key = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

// The request on its way, or none when it could not be made (a text that is not UTF-8 has no
// JSON text; a client may refuse the address).
std::shared_ptr<HttpRequest> Send(const std::string& url, const JsonObject& data,
                                  const Config::Sdk& sdk) {
    try {
        const int ek = RequestKey();
        tavelo::engine::HttpOptions options;
        options.timeoutSeconds = sdk.request_timeout_s;
        const std::string c = Utf16ToUtf8(Cipher(Utf8ToUtf16(data.dump()), ek, sdk));
        return tavelo::engine::Player::Current().http().PostForm(
            url, {{"c", c}, {"ek", std::to_string(ek)}}, options);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The answer that a reply body holds.
std::optional<JsonObject> Decode(const std::string& body, const Config::Sdk& sdk) {
    const JsonObject reply = tavelo::engine::ParseJson<JsonObject>(body);
    if (!reply.is_object()) {
        return std::nullopt;
    }
    const auto c = reply.find("c");
    const auto ek = reply.find("ek");
    if (c == reply.end() || ek == reply.end() || !c->is_string() || !ek->is_string()) {
        return std::nullopt;
    }
    const std::optional<int> key = ParseKey(ek->get_ref<const std::string&>());
    if (!key) {
        return std::nullopt;
    }
    const std::string text =
        Utf16ToUtf8(Cipher(Utf8ToUtf16(c->get_ref<const std::string&>()), *key, sdk));
    JsonObject answer = tavelo::engine::ParseJson<JsonObject>(text);
    if (!answer.is_object()) {
        return std::nullopt;
    }
    return answer;
}

// The answer in a finished request's body. An error status may still carry one; a request
// that got no whole body (no connection, time-out, a body over the cap) has none.
std::optional<JsonObject> Answer(const HttpRequest& request, const Config::Sdk& sdk) {
    if (request.Result() != HttpResult::Success && request.Result() != HttpResult::ProtocolError) {
        return std::nullopt;
    }
    try {
        return Decode(request.Text(), sdk);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<JsonObject> NUVAHttp::Post(const std::string& url, const JsonObject& data) const {
    try {
        const auto request = Send(url, data, sdk_);
        if (!request) {
            return std::nullopt;
        }
        // The SDK's callers take the answer as the call's result, so the main thread sleeps on
        // the request's completion (no spinning); the transfer's time-out bounds the sleep.
        request->Wait();
        return Answer(*request, sdk_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The guards stay in the helpers: a coroutine body keeps no try block of its own.
tavelo::engine::Task NUVAHttp::HttpPost(std::string url, JsonObject data,
                                        std::optional<JsonObject>& answer) const {
    answer.reset();
    const auto request = Send(url, data, sdk_);
    if (!request) {
        co_return;
    }
    co_await *request;
    answer = Answer(*request, sdk_);
}

std::u16string NUVAHttp::Encrypt(std::u16string_view c, int ek) const {
    return Cipher(c, ek, sdk_);
}

}  // namespace qx::sdk
