// NUVA: the facade's state and creation, its envelopes and their dispatch, the public-address
// query and the native side's service addresses.
#include "sdk/nuva.h"

#include <stdexcept>

#include "common/utility.h"
#include "common/values.h"
#include "device/native_host.h"
#include "domains/domain_name_mgr.h"
#include "engine/json_text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/uri.h"
#include "requestkit/async_request_string.h"
#include "requestkit/component_factory.h"
#include "sdk/sdk_envelopes.h"
#include "sdk/sdk_json.h"
#include "tavelo/config.h"

namespace qx::sdk {
namespace {

using tavelo::NativeHost;
using tavelo::engine::Log;
namespace java = tavelo::engine::java;

// Raising a slot: nothing when it is empty. The slot is copied first, as the game logic may
// fill it anew from inside the call.
void Raise(const NUVA::JsonCallback& slot, const JsonObject& json) {
    if (auto call = slot) {
        call(json);
    }
}

bool IsBlank(const std::string& text) {
    // An empty text counts as blank too, since the search finds no character and returns npos.
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

void NUVA::Awake() {
    instance_ = this;
    strSDKUrl = player().config().sdk.test_address;
    const auto handle = [this](void (NUVA::*handler)(const JsonObject&)) {
        return [this, handler](const JsonObject& json) { (this->*handler)(json); };
    };
    CallbackSet = {
        {envelopes::sInit.answer, handle(&NUVA::sInitCall)},
        {envelopes::sLogin.answer, handle(&NUVA::sLoginCall)},
        {envelopes::sPay.answer, handle(&NUVA::sPayCall)},
        {envelopes::sRregisterByMobileNums.answer, handle(&NUVA::sRregisterByMobileNumsCall)},
        {envelopes::sUpdateMima.answer, handle(&NUVA::sUpdateMimaCall)},
        {envelopes::sLogout.answer, handle(&NUVA::sLogoutCall)},
        {envelopes::sVisAccount.answer, handle(&NUVA::sVisAccountCall)},
        {envelopes::sShowNotMessage.answer, handle(&NUVA::sShowNotMessage)},
        {envelopes::getNewToken.answer, handle(&NUVA::sGetNewTokenCall)},
        {envelopes::sNonetwork.answer, handle(&NUVA::sNonetwork)},
        {envelopes::sGetExitClubVaildNum.answer, handle(&NUVA::sGetExitClubVaildNumCall)},
        {envelopes::sGetPushClientId.answer, handle(&NUVA::SGetPushClientId)},
    };
    RegisterMessage("NUVAPlatformCallBack",
                    [this](const std::string& text) { NUVAPlatformCallBack(text); });
    RegisterMessage("OnMessage", [this](const std::string& text) { OnMessage(text); });
    RegisterMessage("OnSaveResult", [this](const std::string& text) { OnSaveResult(text); });
    RegisterMessage("OnShareResult", [this](const std::string& text) { OnShareResult(text); });
    RegisterMessage("OnIntallResult", [this](const std::string& text) { OnIntallResult(text); });
}

void NUVA::NUVAInitialize(bool debug) {
    // The address first: without a domain manager nothing is sent and no push identity made.
    const std::string address =
        debug ? player().config().sdk.test_address : "http://nuva." + Domains().GetDomainName();
    pushObject_ = &duvosdk::Plexa::ComponentFactory::AddComponent<duvosdk::Plexa::DuvoPush>();
    JsonObject fields;
    fields["channel"] = NUVAGetPlatformName();
    fields["code"] = Values::BundleVersionCode;
    fields["version"] = Values::BundleVersion;
    strSDKUrl = address;
    fields["domain"] = address;
    fields["debug"] = debug ? "2" : "1";
    fields["buseport"] = false;
    Send(envelopes::sInit.uri, std::move(fields));
}

// Takes the fields by value, so the caller's object stays as it was. The two common members are
// written last and replace any fields of the same names.
std::string NUVA::GetBaseParamString(const std::string& uri, JsonObject param) const {
    param["uri"] = uri;
    param["isLimit"] = Values::isLimit;
    return GetJsonString(param);
}

std::optional<JsonObject> NUVA::Request(const std::string& param, bool needResult) {
    // The request is sent whatever needResult says; the flag just decides whether the answer is
    // parsed. An empty result can therefore mean that no answer was wanted or that it was not a
    // JSON object.
    const std::string answer = NUVAPlatformRequest(param);
    return needResult ? GetJsonObject(answer) : std::nullopt;
}

// Routes an answer by its "uri". For example, {"uri": "sLoginCall"} finds sLoginCall, which raises
// OnLogin with the whole envelope. Text that is not an object, a missing "uri" and an unknown name
// all end here without a handler being called.
void NUVA::NUVAPlatformCallBack(const std::string& strJson) {
    const std::optional<JsonObject> json = GetJsonObject(strJson);
    if (!json) {
        return;
    }
    const auto uri = json->find("uri");
    if (uri == json->end()) {
        return;
    }
    // A "uri" of JSON null has the empty text, and is ignored like a missing one.
    const auto handler = CallbackSet.find(JsonText(*uri));
    if (handler != CallbackSet.end()) {
        // The handler gets a reference to a local object, so a slot that needs the envelope after
        // it returns must copy it.
        handler->second(*json);
    }
}

// Asks the service for the public address. The callback gets the address when "rs" is 20001 and
// "ip" is present, and an empty text when a JSON object says otherwise. It is not called at all
// when the reply is empty or is not a JSON object, so callers must not wait on it.
void NUVA::GetIP(std::function<void(const std::string&)> callback) {
    duvosdk::Plexa::AsyncRequestString::Post(
        tavelo::engine::Uri(strSDKUrl + "/get_ip"), std::nullopt,
        [callback = std::move(callback)](const tavelo::engine::HttpRequest& request) {
            const std::string& text = request.Text();
            if (text.empty()) {
                return;
            }
            const JsonObject reply = tavelo::engine::ParseJson<JsonObject>(text);
            if (!reply.is_object()) {
                return;
            }
            const auto rs = reply.find("rs");
            const auto address = reply.find("ip");
            // The status is compared as text, and the test for a missing member comes first
            // because the end iterator must not be dereferenced.
            if (rs == reply.end() || JsonText(*rs) != "20001" || address == reply.end()) {
                if (callback) {
                    callback("");
                }
                return;
            }
            // The facade of the running app keeps the address; the one that asked may be gone.
            NUVA* facade = Instance();
            // The address is stored just when a callback was given, so a caller that merely wants
            // ip() filled still has to pass one.
            if (callback) {
                const std::string ip = JsonText(*address);
                if (facade != nullptr) {
                    // Stored before the callback runs, so code inside the callback already sees
                    // the new value through ip().
                    facade->set_ip(ip);
                }
                callback(ip);
            }
            Log::Info("NUVA.IPOK:" + (facade != nullptr ? facade->ip() : std::string()));
        });
}

std::string NUVA::NUVAGetPlatformName() const { return Values::PlatformName(); }

std::string NUVA::GetUrlByPort(tavelo::enServerPort port) {
    // The enumerator's numeric value is what the native side receives, here and in the three
    // lookups below, so renumbering one of these enums changes which port is asked for.
    return NUVAPlatformGetPort(static_cast<int>(port));
}

std::string NUVA::GetTestUrlByPort(tavelo::enTestServerPort port) {
    return NUVAPlatformGetPort(static_cast<int>(port));
}

std::string NUVA::GetDebugUrlByPort(tavelo::enDebugServerPort port) {
    return NUVAPlatformGetPort(static_cast<int>(port));
}

std::string NUVA::GetPreUrlByPort(tavelo::enPreServerPort port) {
    return NUVAPlatformGetPort(static_cast<int>(port));
}

std::string NUVA::GetPlatformPort(const std::string& strPort) {
    const std::optional<int> port = ParseInt32(strPort);
    if (!port) {
        // Thrown before the native side is called, so a malformed port never reaches Java.
        throw FormatError("GetPlatformPort: the port \"" + strPort + "\" is not a decimal integer");
    }
    return NUVAPlatformGetPort(*port);
}

std::string NUVA::GetLoaclIp() { return NUVAPlatformGetIp(); }

// ---- Answer handlers ----

void NUVA::sInitCall(const JsonObject& json) {
    // Set before the slot is raised, so the game logic already finds bInited() true inside
    // OnInitialized.
    bInited_ = true;
    // The callback does nothing but must be there: GetIP keeps the address on the facade only if
    // it was given one.
    GetIP([](const std::string&) {});
    Raise(OnInitialized, json);
}

// This handler and those below pass the envelope on unchanged, "uri" included. An unfilled slot
// drops the answer, since Raise skips empty slots and nothing is queued for later.
void NUVA::sLoginCall(const JsonObject& json) { Raise(OnLogin, json); }
void NUVA::sPayCall(const JsonObject& json) { Raise(OnPayCompleted, json); }
void NUVA::sRregisterByMobileNumsCall(const JsonObject& json) { Raise(OnRegister, json); }
void NUVA::sUpdateMimaCall(const JsonObject& json) { Raise(OnModifyPassword, json); }
void NUVA::sLogoutCall(const JsonObject& json) { Raise(OnLogout, json); }
void NUVA::sVisAccountCall(const JsonObject& json) { Raise(OnBindAccount, json); }
void NUVA::sShowNotMessage(const JsonObject& json) { Raise(OnShowNotice, json); }
void NUVA::sGetNewTokenCall(const JsonObject& json) { Raise(OnGetNewToken, json); }
void NUVA::sNonetwork(const JsonObject& json) { Raise(OnNetworkError, json); }
void NUVA::sGetExitClubVaildNumCall(const JsonObject& json) { Raise(OnGetClubCaptcha, json); }

// ---- The native side ----

java::ObjectRef NUVA::Activity() {
    if (!jc_) {
        jc_ = NativeHost::Class(java::kPlayerClass);
    }
    // The type named in std::get has to agree with the java::Type requested in the call; the same
    // pairing holds for the three native calls below.
    return std::get<java::ObjectRef>(
        NativeHost::Java().GetStaticField(jc_, "currentActivity", java::Type::Object));
}

std::string NUVA::NUVAPlatformRequest(const std::string& strJson) {
    const java::ObjectRef activity = Activity();
    return std::get<std::string>(
        NativeHost::Java().Call(activity, "NUVAPlatformRequest", {strJson}, java::Type::String));
}

std::string NUVA::NUVAPlatformGetPort(int port) {
    const java::ObjectRef activity = Activity();
    return std::get<std::string>(
        NativeHost::Java().Call(activity, "NUVAPlatformGetPort", {port}, java::Type::String));
}

std::string NUVA::NUVAPlatformGetIp() {
    const java::ObjectRef activity = Activity();
    return std::get<std::string>(
        NativeHost::Java().Call(activity, "NUVAPlatformGetIp", {}, java::Type::String));
}

void NUVA::Send(const std::string& uri, JsonObject fields) {
    // The fields are moved into the envelope, so sending costs no second copy of large values such
    // as Base64 pictures.
    NUVAPlatformRequest(GetBaseParamString(uri, std::move(fields)));
}

// Hands out a reference so that callers need no null check; the missing manager is reported here
// once for all of them.
tavelo::DomainNameMgr& NUVA::Domains() {
    tavelo::DomainNameMgr* domains = tavelo::DomainNameMgr::Instance();
    if (domains == nullptr) {
        throw std::logic_error(
            "NUVA needs the domain manager: the launcher scene creates it before the SDK is "
            "used");
    }
    return *domains;
}

// ---- JSON ----

std::string NUVA::GetJsonString(const std::optional<JsonObject>& json) {
    // An absent value, a JSON null and an empty object all become the empty text, not "null" or
    // "{}". Envelopes from GetBaseParamString do not take this path, as they hold at least "uri"
    // and "isLimit".
    if (!json || json->is_null() || json->empty()) {
        return "";
    }
    try {
        // By default dump is strict and throws on bytes that are not UTF-8, which is the case the
        // handler below turns into an empty text.
        return json->dump();
    } catch (const std::exception& error) {
        // The writer's message names a byte, never the text around it.
        Log::Error(std::string("GetJsonString: ") + error.what());
        return "";
    }
}

std::optional<JsonObject> NUVA::GetJsonObject(const std::optional<std::string>& text) {
    // Blank text is sorted out before parsing, so an empty answer from the native side does not
    // fill the log with parse errors.
    if (!text || IsBlank(*text)) {
        return std::nullopt;
    }
    // The text itself is never logged: it may hold a token or a password.
    JsonObject json = tavelo::engine::ParseJson<JsonObject>(*text);
    if (json.is_discarded()) {
        Log::Error("GetJsonObject: the text is not JSON (or nests deeper than " +
                   std::to_string(tavelo::engine::kMaxJsonDepth) + " levels)");
        return std::nullopt;
    }
    // Valid JSON of another kind is dropped without a log entry: "[1]" returns nothing quietly,
    // while "{oops" is logged above. Callers may thus use find on the result as an object.
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

}  // namespace qx::sdk
