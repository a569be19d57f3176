#pragma once
// NUVAHttp: the transport of the in-process SDK. A request object goes to the account server as
// the form "c" (its JSON text under the keyed cipher Encrypt) and "ek" (the key, the first seven
// digits of the current Windows file time plus 1); the answer comes back as a JSON object with
// the same two members, both texts, under a key of the server's choosing. Any failure of the
// exchange or of the answer's decoding is no answer (std::nullopt): nothing is logged, nothing
// is thrown. The cipher's constants are the configuration's [sdk] transport_* values.
#include <optional>
#include <string>
#include <string_view>

#include "engine/task.h"
#include "requestkit/dictionaries.h"
#include "tavelo/config.h"

namespace qx::sdk {

using JsonObject = duvosdk::Plexa::JsonObject;

class NUVAHttp {
public:
    // `sdk` must outlive the object.
    explicit NUVAHttp(const tavelo::engine::Config::Sdk& sdk) : sdk_(sdk) {}

    // Posts `data` to `url` through the running player's HTTP client and holds the calling
    // thread until the answer is in: at most sdk.request_timeout_s, after which the exchange is
    // aborted. No frame runs meanwhile.
    std::optional<JsonObject> Post(const std::string& url, const JsonObject& data) const;

    // The same exchange as a task, which waits for the answer across frames and leaves it in
    // `answer` when it ends. The object and `answer` must outlive the task. (A member, as
    // clang's fuzzing instrumentation cannot compile a free or static coroutine.)
    tavelo::engine::Task HttpPost(std::string url, JsonObject data,
                                  std::optional<JsonObject>& answer) const;

    // The keyed XOR stream over UTF-16 code units; its own inverse. Only the low byte of a code
    // unit changes, so surrogate pairs stay pairs.
    std::u16string Encrypt(std::u16string_view c, int ek) const;

private:
    const tavelo::engine::Config::Sdk& sdk_;
};

}  // namespace qx::sdk
