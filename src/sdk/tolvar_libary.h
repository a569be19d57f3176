#pragma once
// TolvarLibary: the in-process counterpart of the native SDK, for hosts that have none. It
// serves an account request envelope itself, in one blocking exchange with the account
// server's in-process entry (its base address followed by "plat", through NUVAHttp), and
// answers through the facade's "NUVAPlatformCallBack" before the call returns.
#include <string>

#include "sdk/nuva_http.h"
#include "tavelo/config.h"

namespace qx::sdk {

class TolvarLibary {
public:
    // The one instance, made on first use from the running player's [sdk] configuration.
    static TolvarLibary& Obj();
    // Forgets the instance (test fixtures).
    static void Reset();

    TolvarLibary(const TolvarLibary&) = delete;
    TolvarLibary& operator=(const TolvarLibary&) = delete;

    // Runs the operation that data["uri"] names; other names are ignored. Always answers the
    // empty text. Throws std::out_of_range naming the key when `data` lacks "uri" or a field
    // that its operation copies; nothing is then sent or answered.
    std::string NUVAPlatformRequest(const JsonObject& data);

private:
    // Keeps its own copy of `sdk`, which the transport reads.
    explicit TolvarLibary(const tavelo::engine::Config::Sdk& sdk);

    void SInit(JsonObject data);
    void SLogin(JsonObject data);
    void SLogout(JsonObject data);
    void SGetVaildNum(JsonObject data);
    void SVaildNum(JsonObject data);
    void SUpdateMima(JsonObject data);
    void SRregisterByMobileNums(JsonObject data);
    // Posts `request` and answers with the server's reply under the name `answerName`.
    void Exchange(JsonObject request, const std::string& answerName);
    // Sends the answer to the facade's object at once. Throws std::logic_error when no facade
    // object takes it.
    void InvokeCall(const JsonObject& answer);

    tavelo::engine::Config::Sdk sdk_;
    NUVAHttp http_;
    std::string url;
};

}  // namespace qx::sdk
