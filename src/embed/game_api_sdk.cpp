// The game API of the SDK bridge and the request kit: tavelo.NUVA with its push identity,
// tavelo.TolvarLibary, tavelo.SDKConstValue, tavelo.ResultInfo and tavelo.Algorithm.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "embed/game_api_internal.h"
#include "requestkit/i_push.h"
#include "sdk/algorithm.h"
#include "sdk/nuva.h"
#include "sdk/sdk_const_value.h"
#include "sdk/share_save_callback_result.h"
#include "sdk/tolvar_libary.h"
#include "tavelo/http_client.h"

namespace tavelo::engine {

// A finished security-question upload reaches the game logic as its status code (0 when no
// HTTP answer came) and its body text: what a game needs of the response.
template <>
struct LuaValue<HttpRequest> {
    // Pushes two separate values, status first and body second, and returns how many it pushed.
    // Whoever makes the Lua call adds that number to its argument count, so it must match the
    // stack exactly: an answer of 200 with the body "ok" leaves 200 and "ok" on the stack and
    // returns 2. This specialization, like the two below, has to stand before the bindings that
    // use it, because C++ requires a specialization to be declared before its first implicit use.
    static int Push(lua_State* L, const HttpRequest& request) {
        // The count returned here is dropped, and the 1 in the next line stands for it. Changing
        // this to a type that pushes more or fewer values means changing that 1 too.
        LuaValue<long>::Push(L, request.StatusCode());
        return 1 + LuaValue<std::string>::Push(L, request.Text());
    }
    // Names the pushed values in their stack order, so it has to change together with Push.
    static std::string Type() { return "integer, string"; }
};

// The outcome of a gallery save, system share or install reaches the game logic's function as
// its code and its message.
template <>
struct LuaValue<qx::sdk::ShareSaveCallbackResult> {
    // Like the HttpRequest conversion, this spreads the result over two arguments, so the game's
    // function is declared as callback(code, message) and does not receive a table. There is a
    // Push but no Read, which makes the conversion one-way: such a result can be handed to Lua but
    // not taken from it as this type.
    static int Push(lua_State* L, const qx::sdk::ShareSaveCallbackResult& result) {
        LuaValue<int>::Push(L, result.code);
        return 1 + LuaValue<std::string>::Push(L, result.message);
    }
    static std::string Type() { return "integer, string"; }
};

// A result record is a table { code = ..., message = ... }.
template <>
struct LuaValue<qx::sdk::ResultInfo> {
    // Unlike the two conversions above, this one leaves a single value, a new table, so that the
    // record can be stored and passed around as one thing. The fields are copies: a later change
    // to the table in Lua does not reach the C++ object.
    static int Push(lua_State* L, const qx::sdk::ResultInfo& info) {
        // Sizes the table for no array items and two named fields, exactly what is set below, so
        // it need not grow while it is filled.
        lua_createtable(L, 0, 2);
        lua_pushinteger(L, info.code);
        // The code just pushed is at -1 and the table below it at -2. lua_setfield pops the value,
        // which puts the table back on top, so the same index is right again for the message.
        lua_setfield(L, -2, "code");
        // The length is given explicitly, so a message with a zero byte inside is not cut short
        // there as it would be with lua_pushstring. Lua makes its own copy, so info may go away
        // afterwards.
        lua_pushlstring(L, info.message.data(), info.message.size());
        lua_setfield(L, -2, "message");
        // Both field values have been popped by now and only the table is left, hence one value.
        return 1;
    }
    static std::string Type() { return "{ code: integer, message: string }"; }
};

}  // namespace tavelo::engine

namespace tavelo::game_api {
namespace {

using duvosdk::Plexa::Algorithm;
using duvosdk::Plexa::IPush;
using engine::LuaClass;
using qx::sdk::NUVA;
using qx::sdk::TolvarLibary;

// The accessor behind the NUVA class table. It asks for the instance on every call and does not
// cache it, so a facade that appears in the scene later is picked up without binding again, and a
// null one becomes an error that names the scene object to look for.
NUVA& Facade() {
    return Present(NUVA::Instance(), "no SDK facade: the scene has no object \"" +
                                         NUVA::SceneObjectName + "\" with the facade yet");
}

// Goes through Facade() first, so the two missing pieces give different errors: without a facade
// in the scene the caller reads that message, and with a facade whose push object is still null
// the one below. PushObject is therefore not called on a null facade.
IPush& PushIdentity() {
    return Present(Facade().PushObject(),
                   "no push identity: call tavelo.NUVA.NUVAInitialize first");
}

void BindFacade(engine::LuaRuntime& runtime) {
    LuaClass<NUVA> nuva(
        runtime, "NUVA",
        "The SDK facade of the scene: accounts, payment, sharing and notifications through the "
        "account platform; answers arrive in the On* slots as JSON text",
        Facade);
    nuva.Operation("NUVAInitialize", &NUVA::NUVAInitialize,
                   {"Initialises the platform SDK (debug selects the test servers); answered in "
                    "OnInitialized",
                    {"debug"}})
        .Operation("GetBaseParamString", &NUVA::GetBaseParamString,
                   {"The envelope text of a request: the JSON object with uri and isLimit added",
                    {"uri", "param"}})
        .Operation("Request", &NUVA::Request,
                   {"Sends a request envelope to the native SDK; with needResult, its answer's "
                    "JSON text",
                    {"param", "needResult"}})
        .Operation("NUVAPlatformCallBack", &NUVA::NUVAPlatformCallBack,
                   {"Dispatches an answer envelope of the native SDK to its slot", {"strJson"}})
        .Operation("GetIP", &NUVA::GetIP,
                   {"Asks the account server for the public address; callback(ip) gets it",
                    {"callback(ip)"}})
        .Operation("NUVAGetPlatformName", &NUVA::NUVAGetPlatformName, "The SDK's platform name")
        .Operation(
            "GetUrlByPort", &NUVA::GetUrlByPort,
            {"The production address of a service (a member of tavelo.enServerPort)", {"port"}})
        .Operation(
            "GetTestUrlByPort", &NUVA::GetTestUrlByPort,
            {"The test address of a service (a member of tavelo.enTestServerPort)", {"port"}})
        .Operation(
            "GetDebugUrlByPort", &NUVA::GetDebugUrlByPort,
            {"The debug address of a service (a member of tavelo.enDebugServerPort)", {"port"}})
        .Operation(
            "GetPreUrlByPort", &NUVA::GetPreUrlByPort,
            {"The pre-release address of a service (a member of tavelo.enPreServerPort)", {"port"}})
        .Operation("GetPlatformPort", &NUVA::GetPlatformPort,
                   {"The address of the service whose port is given as decimal text", {"strPort"}})
        .Operation("GetLoaclIp", &NUVA::GetLoaclIp, "The device's local address")
        .Operation("NUVAStartLogin", &NUVA::NUVAStartLogin,
                   {"Logs in with Values.userId and Values.userPassword (code: a verification "
                    "code, or \"\"); answered in OnLogin",
                    {"code"}})
        .Operation("NUVAStartVisLogin", &NUVA::NUVAStartVisLogin,
                   {"Logs in as a visitor; answered in OnLogin", {"strNum"}})
        .Operation("NUVAStartFacebookLogin", &NUVA::NUVAStartFacebookLogin,
                   "Logs in with Facebook; answered in OnLogin")
        .Operation(
            "GetNewToken", &NUVA::GetNewToken,
            {"Exchanges a login token for a new one; answered in OnGetNewToken", {"oldToken"}})
        .Operation("NUVAStartRegister", &NUVA::NUVAStartRegister,
                   {"Registers a mobile number with a verification code; answered in OnRegister",
                    {"userId", "password", "code"}})
        .Operation("NUVAStartChangePassWord", &NUVA::NUVAStartChangePassWord,
                   {"Changes the password after a security answer; answered in OnModifyPassword",
                    {"strUserName", "iQuestionidx", "strAnswer", "password"}})
        .Operation("NUVAGetExitClubVaildNum", &NUVA::NUVAGetExitClubVaildNum,
                   {"Asks for the code that leaving a club needs; answered in OnGetClubCaptcha",
                    {"question", "strAnswer", "club_id"}})
        .Operation("NUVAStartAccountbinding", &NUVA::NUVAStartAccountbinding,
                   {"Binds a visitor account to a mobile number; answered in OnBindAccount",
                    {"userId", "password", "code"}})
        .Operation("NUVALogout", &NUVA::NUVALogout, "Logs out; answered in OnLogout")
        .Operation("NUVABindUserAttrs", &NUVA::NUVABindUserAttrs,
                   {"Sends the user's attributes (joined with \",\"); always gives nil", {"attrs"}})
        .Operation("NUVAStartSetQuestions", &NUVA::NUVAStartSetQuestions,
                   {"Uploads { question, answer } pairs, the answers hashed; the result reaches "
                    "OnSetSecurityCompleted",
                    {"questions"}})
        .Operation("GetQuestions", &NUVA::GetQuestions,
                   {"Asks for the stored security answers; callback(status, answersJson), or -1 "
                    "and nil",
                    {"password", "callback(status, answersJson)"}})
        .Operation("NotificationInitialize", &NUVA::NotificationInitialize,
                   "Starts the notification module (needs GetLanguageCode, "
                   "GetLocalizationFilePath and Localize)")
        .Operation("ChangeNotificationLanguage", &NUVA::ChangeNotificationLanguage,
                   "Tells the notification module the language has changed")
        .Operation("OpenNotificationSetting", &NUVA::OpenNotificationSetting,
                   "Opens the system's notification settings")
        .Operation("HasNotificationPerssimions", &NUVA::HasNotificationPerssimions,
                   "Whether the app may show notifications")
        .Operation("RequestPushPermissions", &NUVA::RequestPushPermissions,
                   "Asks the user for the notification permission")
        .Operation("NotificationLogin", &NUVA::NotificationLogin,
                   "Logs the notification module in with Values.token; background running "
                   "follows the setting XJ_NOTIFICATION_RUNING_ENABLED (1 is on)")
        .Operation("SetRuningEnabled", &NUVA::SetRuningEnabled,
                   {"Switches running in the background on or off", {"enabled"}})
        .Operation("IsRuningEnabled", &NUVA::IsRuningEnabled,
                   "Whether running in the background is on")
        .Operation("NotificationLogout", &NUVA::NotificationLogout,
                   "Logs the notification module out")
        .Operation("OnMessage", &NUVA::OnMessage,
                   {"Receives a pushed notice (JSON content and time); one at most ten minutes "
                    "old by the server clock reaches AddCommonNotice",
                    {"message"}})
        .Operation("NUVAStartPay", &NUVA::NUVAStartPay,
                   {"Buys an item; answered in OnPayCompleted", {"roleid", "id", "clubid"}})
        .Operation("NUVAStartPayAndroid", &NUVA::NUVAStartPayAndroid,
                   {"Buys an item with its shown name and price; answered in OnPayCompleted",
                    {"roleid", "id", "iLangType", "strName", "strPriceDis", "strPrice", "clubid"}})
        .Operation(
            "SendWXText", &NUVA::SendWXText,
            {"Shares a text to WeChat (isTimelineCb 1: to the timeline)", {"txt", "isTimelineCb"}})
        .Operation("SendWXImage", &NUVA::SendWXImage,
                   {"Shares a picture's bytes to WeChat", {"bytedata", "isTimelineCb"}})
        .Operation("SendWXWebpage", &NUVA::SendWXWebpage,
                   {"Shares a web page with a thumbnail to WeChat",
                    {"title", "desc", "url", "bytedata", "isTimelineCb"}})
        .Operation("SendBitmapAndWordsToFriends", &NUVA::SendBitmapAndWordsToFriends,
                   {"Shares a text or picture to QQ friends",
                    {"title", "summary", "targetUrl", "isText", "bytedata", "bPokerRecordShare"}})
        .Operation("SendBitmapAndWordsToQzone", &NUVA::SendBitmapAndWordsToQzone,
                   {"Shares a text or picture to Qzone",
                    {"title", "summary", "targetUrl", "isText", "bytedata"}})
        .Operation(
            "ShareTextToFacebook", &NUVA::ShareTextToFacebook,
            {"Shares a link to Facebook", {"contentURL", "contentTitle", "contentDescription"}})
        .Operation("SharePicToFacebook", &NUVA::SharePicToFacebook,
                   {"Shares a picture's bytes to Facebook", {"bytedata"}})
        .Operation("SavePictureToAlbum", &NUVA::SavePictureToAlbum,
                   {"Saves a picture file to the gallery; callback(code, message) gets the "
                    "outcome",
                    {"filePath", "callback(code, message)"}})
        .Operation("ShareTextToOther", &NUVA::ShareTextToOther,
                   {"Shares a text through the system (it goes to the clipboard too); "
                    "callback(code, message)",
                    {"text", "callback(code, message)"}})
        .Operation("SharePictureToOther", &NUVA::SharePictureToOther,
                   {"Shares a picture file through the system; callback(code, message)",
                    {"filePath", "callback(code, message)"}})
        .Operation("Install", &NUVA::Install,
                   {"Installs an app package file; callback(code, message)",
                    {"filePath", "callback(code, message)"}})
        .Operation("getNextId", &NUVA::getNextId, "A new request id")
        .Operation("CreateEidtorSuccessResult", &NUVA::CreateEidtorSuccessResult,
                   {"The JSON text of an outcome", {"code", "message", "requestId"}})
        .Operation("OnSaveResult", &NUVA::OnSaveResult,
                   {"Receives the outcome of a gallery save", {"result"}})
        .Operation("OnShareResult", &NUVA::OnShareResult,
                   {"Receives the outcome of a system share", {"result"}})
        .Operation("OnIntallResult", &NUVA::OnIntallResult,
                   {"Receives the outcome of an install", {"result"}})
        .Field("bInited", &NUVA::bInited, "Whether the SDK has answered its initialisation")
        .Field("ip", &NUVA::ip, &NUVA::set_ip, "The public address, as GetIP last found it")
        .Field("AddCommonNotice", &NUVA::AddCommonNotice,
               {"The game logic's function that shows a notice's text", {"content"}})
        .Field("GetLanguageCode", &NUVA::GetLanguageCode,
               "The game logic's function that gives the player's language code")
        .Field("GetLocalizationFilePath", &NUVA::GetLocalizationFilePath,
               "The game logic's function that gives the localisation file's path")
        .Field("Localize", &NUVA::Localize,
               {"The game logic's function that gives the localised text of a key",
                {"key", "fallback"}})
        .Field("OnSetSecurityCompleted", &NUVA::OnSetSecurityCompleted,
               {"Called with the status code (0 without an HTTP answer) and body of the "
                "security-question upload",
                {"status", "body"}})
        .Field("OnNetworkError", &NUVA::OnNetworkError,
               {"Called when the SDK has no network", {"answer"}})
        .Field("OnInitialized", &NUVA::OnInitialized,
               {"Called with the initialisation's answer", {"answer"}})
        .Field("OnGetNewToken", &NUVA::OnGetNewToken,
               {"Called with the new token's answer", {"answer"}})
        .Field("OnLogin", &NUVA::OnLogin,
               {"Called with the answer of every kind of login", {"answer"}})
        .Field("OnGetClubCaptcha", &NUVA::OnGetClubCaptcha,
               {"Called with the answer of NUVAGetExitClubVaildNum", {"answer"}})
        .Field("OnRegister", &NUVA::OnRegister,
               {"Called with the registration's answer", {"answer"}})
        .Field("OnModifyPassword", &NUVA::OnModifyPassword,
               {"Called with the password change's answer", {"answer"}})
        .Field("OnLogout", &NUVA::OnLogout, {"Called with the logout's answer", {"answer"}})
        .Field("OnBindAccount", &NUVA::OnBindAccount,
               {"Called with the account binding's answer", {"answer"}})
        .Field("OnShowNotice", &NUVA::OnShowNotice,
               {"Called with a notice the SDK shows", {"answer"}})
        .Field("OnPayCompleted", &NUVA::OnPayCompleted,
               {"Called with the payment's answer", {"answer"}});
    nuva.Class<IPush>("PushObject", "The push identity that NUVAInitialize makes", PushIdentity)
        .Operation(
            "ReciveUid", &IPush::ReciveUid,
            {"Records the user's id; registers with the push service once both are known", {"uid"}})
        .Operation("RecuveClientId", &IPush::RecuveClientId,
                   {"Records the device's push client id", {"clientId"}});
}

// The status codes are read-only: the game logic compares answers with them, and the codes are
// the account platform's, not the game's to change.
void BindSdkConstValue(engine::LuaRuntime& runtime) {
    LuaClass<> table(runtime, "SDKConstValue",
                     "The account platform's status codes, as decimal texts: compare a reply's "
                     "\"rs\" with them as text");
    table.Field("platformName", &SDKConstValue::platformName, "The SDK's platform name")
        .Field("domain", &SDKConstValue::domain, "The domain suffix of the request kit's address");
    struct Code {
        const char* name;
        const std::string* value;
        const char* meaning;
    };
    const Code codes[] = {
        {"z_rs", &SDKConstValue::z_rs, "the key under which a reply carries its status code"},
        {"z_succ", &SDKConstValue::z_succ, "success"},
        {"z_conferred_login", &SDKConstValue::z_conferred_login, "conferred login"},
        {"z_register_over_count", &SDKConstValue::z_register_over_count, "too many registrations"},
        {"z_mobile_use_error", &SDKConstValue::z_mobile_use_error,
         "the mobile number cannot be used"},
        {"z_message_close", &SDKConstValue::z_message_close, "messaging is closed"},
        {"z_register_faild", &SDKConstValue::z_register_faild, "the registration failed"},
        {"z_login_info_faild", &SDKConstValue::z_login_info_faild, "the login information failed"},
        {"z_login_with_no_persion", &SDKConstValue::z_login_with_no_persion, "login: no such user"},
        {"z_login_with_error_pwd", &SDKConstValue::z_login_with_error_pwd, "login: wrong password"},
        {"z_bind_by_other", &SDKConstValue::z_bind_by_other, "already bound by another account"},
        {"z_bind_faild", &SDKConstValue::z_bind_faild, "the binding failed"},
        {"z_visitor_create_faild", &SDKConstValue::z_visitor_create_faild,
         "the visitor account could not be made"},
        {"z_visitor_login_faild", &SDKConstValue::z_visitor_login_faild,
         "the visitor login failed"},
        {"z_visitor_bind_by_other", &SDKConstValue::z_visitor_bind_by_other,
         "the visitor is already bound by another account"},
        {"z_vaild_open_ui", &SDKConstValue::z_vaild_open_ui, "verification: open the code entry"},
        {"z_vaild_come_again", &SDKConstValue::z_vaild_come_again, "verification: ask again later"},
        {"z_vaild_succ", &SDKConstValue::z_vaild_succ, "verification succeeded"},
        {"z_vaild_faild", &SDKConstValue::z_vaild_faild, "verification failed"},
        {"z_vaild_faild_over", &SDKConstValue::z_vaild_faild_over, "verification failed too often"},
        {"z_weihu", &SDKConstValue::z_weihu, "the server is under maintenance"},
        {"z_error_over", &SDKConstValue::z_error_over, "too many errors"},
    };
    for (const Code& code : codes) {
        table.Field(code.name, code.value,
                    engine::LuaDoc("\"" + *code.value + "\": " + code.meaning));
    }
}

// No bytes for an empty array are nil.
std::optional<std::string> TextOrNil(const std::optional<Algorithm::Bytes>& bytes) {
    // Only a missing result becomes nil; a result that is present but holds no bytes would give an
    // empty Lua string. The bytes 65, 66, 67 give "ABC". The text is wrapped in std::optional
    // because a plain std::string and std::nullopt have no common type for the conditional
    // expression, and the dereference runs only when there is a value.
    return bytes ? std::optional(Text(*bytes)) : std::nullopt;
}

// The byte operations share one path: Bytes views the argument's characters as a span without
// copying, the cipher function works on that view, and TextOrNil copies the result into a new
// string for Lua. The view is valid only while the argument lives, which covers the whole call
// because the lambda holds it by reference. Do not keep such a span beyond the call.
void BindAlgorithm(engine::LuaRuntime& runtime) {
    // There is no object behind this table either, so each operation is a lambda that calls a
    // static function. Lengths travel with the data in both directions, so a three-byte string
    // with a zero in the middle stays three bytes. Mix and ReverseMix must be paired, while
    // CrpyToData is applied a second time to get the input back.
    LuaClass<>(runtime, "Algorithm",
               "The request kit's reversible text cipher; byte arrays are Lua strings")
        .Operation("Encrypt", [](const std::string& data) { return Algorithm::Encrypt(data); },
                   {"The cipher text of a text; nil for the empty text", {"data"}})
        .Operation(
            "Decrypt", [](const std::string& data) { return Algorithm::Decrypt(data); },
            {"The text of a cipher text; an error for one that is not Base64 or empty", {"data"}})
        .Operation(
            "CrpyToData",
            [](const std::string& bytes) { return TextOrNil(Algorithm::CrpyToData(Bytes(bytes))); },
            {"The bytes through the key stream (its own inverse); nil for none", {"bytes"}})
        .Operation("Mix",
                   [](const std::string& bytes) { return TextOrNil(Algorithm::Mix(Bytes(bytes))); },
                   {"The bytes interleaved front and back; nil for none", {"bytes"}})
        .Operation(
            "ReverseMix",
            [](const std::string& bytes) { return TextOrNil(Algorithm::ReverseMix(Bytes(bytes))); },
            {"Undoes Mix; nil for none", {"bytes"}});
}

}  // namespace

// The entry point for this group, declared in game_api_internal.h. It fills five class tables in
// the one runtime; no step uses the result of an earlier one, and the accessors are passed on
// without being called here.
void BindSdk(engine::LuaRuntime& runtime) {
    BindFacade(runtime);
    // Obj is given directly as the accessor, without the check by Present that Facade has. The
    // answer to NUVAPlatformRequest does not come back as its return value but through the slots
    // of NUVA, so the game logic listens there for requests served in the app as well.
    LuaClass<TolvarLibary>(runtime, "TolvarLibary", "The in-process SDK", TolvarLibary::Obj)
        .Operation("NUVAPlatformRequest", &TolvarLibary::NUVAPlatformRequest,
                   {"Serves a request envelope in the app; its answer reaches the facade's slot",
                    {"data"}});
    BindSdkConstValue(runtime);
    // New builds a ResultInfo only for the length of the call; the conversion at the top of the
    // file turns it into a plain table. New(3, "x") gives { code = 3, message = "x" }, and no C++
    // object stays behind it. The lambda fixes the constructor to these two arguments, since a
    // constructor's address cannot be taken.
    LuaClass<>(runtime, "ResultInfo", "A code and a message, a record for the game logic")
        .Operation(
            "New",
            [](int code, const std::string& message) { return qx::sdk::ResultInfo(code, message); },
            {"A record { code, message }", {"code", "message"}});
    BindAlgorithm(runtime);
}

}  // namespace tavelo::game_api
