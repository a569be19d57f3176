#include "sdk/tolvar_libary.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "engine/clock.h"
#include "engine/player.h"
#include "sdk/nuva.h"
#include "sdk/sdk_envelopes.h"
#include "sdk/sdk_json.h"

namespace qx::sdk {
namespace {

std::unique_ptr<TolvarLibary>& Instance() {
    static std::unique_ptr<TolvarLibary> instance;
    return instance;
}

// The member `key` of the request; the error names the key only, as the values may be
// passwords.
const JsonObject& Field(const JsonObject& data, const std::string& key) {
    if (data.is_object()) {
        if (const auto found = data.find(key); found != data.end()) {
            return *found;
        }
    }
    throw std::out_of_range("TolvarLibary: the request has no \"" + key + "\"");
}

// A member of the server's reply that an answer copies; a reply without it gives the empty
// text, as if the server had sent that.
JsonObject Copied(const JsonObject& reply, const std::string& key) {
    const auto found = reply.find(key);
    return found != reply.end() ? *found : JsonObject("");
}

bool Succeeded(const JsonObject& reply) {
    const auto rs = reply.find("rs");
    return rs != reply.end() && JsonText(*rs) == "20001";
}

// The login answer, its keys in the order the game logic reads them. No reply, and a reply
// without a status (which tells nothing either), give the transport's failure -3; a failure
// reply gives its status as the server typed it.
JsonObject LoginAnswer(const std::optional<JsonObject>& reply, const JsonObject& type) {
    const bool succeeded = reply && Succeeded(*reply);
    const auto copied = [&](const std::string& key) {
        return succeeded ? Copied(*reply, key) : JsonObject("");
    };
    JsonObject answer;
    answer["uri"] = envelopes::sLogin.answer;
    if (succeeded) {
        answer["r"] = "200";
    } else if (reply && reply->contains("rs")) {
        answer["r"] = reply->at("rs");
    } else {
        answer["r"] = -3;
    }
    answer["uid"] = copied("uid");
    answer["token"] = copied("token");
    answer["msg"] = succeeded ? "succ" : "";
    answer["sid"] = copied("sid");
    answer["ip"] = copied("ip");
    answer["port"] = copied("port");
    answer["type"] = type;
    answer["email"] = reply ? Copied(*reply, "email") : JsonObject("");
    return answer;
}

}  // namespace

TolvarLibary& TolvarLibary::Obj() {
    std::unique_ptr<TolvarLibary>& instance = Instance();
    if (!instance) {
        instance.reset(new TolvarLibary(tavelo::engine::Player::Current().config().sdk));
    }
    return *instance;
}

void TolvarLibary::Reset() { Instance().reset(); }

TolvarLibary::TolvarLibary(const tavelo::engine::Config::Sdk& sdk)
    : sdk_(sdk), http_(sdk_), url(sdk_.inprocess_url) {}

std::string TolvarLibary::NUVAPlatformRequest(const JsonObject& data) {
    using Operation = void (TolvarLibary::*)(JsonObject);
    static const std::map<std::string, Operation> kOperations = {
        {envelopes::sInit.uri, &TolvarLibary::SInit},
        {envelopes::sLogin.uri, &TolvarLibary::SLogin},
        {envelopes::sLogout.uri, &TolvarLibary::SLogout},
        {envelopes::sGetVaildNum.uri, &TolvarLibary::SGetVaildNum},
        {envelopes::sVaildNum.uri, &TolvarLibary::SVaildNum},
        {envelopes::sUpdateMima.uri, &TolvarLibary::SUpdateMima},
        {envelopes::sRregisterByMobileNums.uri, &TolvarLibary::SRregisterByMobileNums},
    };
    const auto operation = kOperations.find(JsonText(Field(data, "uri")));
    if (operation != kOperations.end()) {
        (this->*operation->second)(data);
    }
    return "";
}

void TolvarLibary::SInit(JsonObject data) {
    data = JsonObject::object();
    data["uri"] = envelopes::sInit.answer;
    data["r"] = "200";
    data["msg"] = "pc_init";
    InvokeCall(data);
}

void TolvarLibary::SLogin(JsonObject data) {
    const JsonObject& type = Field(data, "type");
    const std::string kind = JsonText(type);
    JsonObject request = JsonObject::object();  // another type posts an empty object
    JsonObject answerType = type;
    if (kind == "2") {
        request["fnName"] = envelopes::sLogin.fnName;
        request["mobileNum"] = Field(data, "mobileNum");
        request["password"] = Field(data, "mima");
        answerType = "login";
    } else if (kind == "1") {
        request["fnName"] = envelopes::visitorLogin.fnName;
        if (const auto td = data.find("mobileNum"); td != data.end()) {
            request["td"] = *td;
        }
        answerType = "vlogin";
    }
    InvokeCall(LoginAnswer(http_.Post(url + "plat", request), answerType));
}

void TolvarLibary::SLogout(JsonObject data) {
    data = JsonObject::object();
    data["uri"] = envelopes::sLogout.answer;
    data["r"] = "1";
    InvokeCall(data);
}

void TolvarLibary::SGetVaildNum(JsonObject data) {
    JsonObject request;
    request["fnName"] = envelopes::sGetVaildNum.fnName;
    request["mobileNum"] = Field(data, "mobileNum");
    request["itype"] = Field(data, "type");
    request["time"] = tavelo::engine::Clock::Current().LocalNowTicks();
    Exchange(std::move(request), envelopes::sGetVaildNum.answer);
}

void TolvarLibary::SVaildNum(JsonObject data) {
    JsonObject request;
    request["fnName"] = envelopes::sVaildNum.fnName;
    request["mobileNum"] = Field(data, "mobileNum");
    request["vnum"] = Field(data, "vnum");
    Exchange(std::move(request), envelopes::sVaildNum.answer);
}

void TolvarLibary::SUpdateMima(JsonObject data) {
    JsonObject request;
    request["fnName"] = envelopes::sUpdateMima.fnName;
    request["mobileNum"] = Field(data, "mobileNum");
    request["vnum"] = Field(data, "vnum");
    request["password"] = Field(data, "password");
    Exchange(std::move(request), envelopes::sUpdateMima.answer);
}

void TolvarLibary::SRregisterByMobileNums(JsonObject data) {
    JsonObject request;
    request["fnName"] = envelopes::sRregisterByMobileNums.fnName;
    request["mobileNum"] = Field(data, "mobileNum");
    request["vnum"] = Field(data, "vnum");
    request["password"] = Field(data, "password");
    request["email"] = Field(data, "email");
    const std::optional<JsonObject> reply = http_.Post(url + "plat", request);
    if (reply && Succeeded(*reply)) {
        // A new account is logged in at once: the game logic hears of it as a login.
        InvokeCall(LoginAnswer(reply, "register"));
        return;
    }
    request["uri"] = envelopes::sRregisterByMobileNums.answer;
    if (!reply) {
        request["rs"] = -3;
    }
    InvokeCall(request);
}

void TolvarLibary::Exchange(JsonObject request, const std::string& answerName) {
    std::optional<JsonObject> reply = http_.Post(url + "plat", request);
    if (!reply) {
        // No usable reply: the request comes back with the transport's failure, as a failed
        // registration does.
        request["uri"] = answerName;
        request["rs"] = -3;
        InvokeCall(request);
        return;
    }
    (*reply)["uri"] = answerName;
    InvokeCall(*reply);
}

void TolvarLibary::InvokeCall(const JsonObject& answer) {
    if (!tavelo::engine::Player::Current().SendMessageNow(NUVA::SceneObjectName,
                                                          "NUVAPlatformCallBack", answer.dump())) {
        throw std::logic_error("TolvarLibary: no facade object \"" + NUVA::SceneObjectName +
                               "\" took the answer");
    }
}

}  // namespace qx::sdk
