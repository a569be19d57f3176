#include "embed/game_api.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/utility.h"
#include "common/values.h"
#include "device/ime_plugin.h"
#include "domains/domain_name_mgr.h"
#include "engine/http_client.h"
#include "engine/lua_binding.h"
#include "requestkit/i_push.h"
#include "sdk/nuva.h"
#include "sdk/sdk_const_value.h"
#include "sdk/share_save_callback_result.h"
#include "sdk/tolvar_libary.h"

namespace tavelo::engine {

// A finished security-question upload reaches the game logic as its status code (0 when no
// HTTP answer came) and its body text: what a game needs of the response.
template <>
struct LuaValue<HttpRequest> {
    static int Push(lua_State* L, const HttpRequest& request) {
        LuaValue<long>::Push(L, request.StatusCode());
        return 1 + LuaValue<std::string>::Push(L, request.Text());
    }
};

// The outcome of a gallery save, system share or install reaches the game logic's function as
// its code and its message.
template <>
struct LuaValue<qx::sdk::ShareSaveCallbackResult> {
    static int Push(lua_State* L, const qx::sdk::ShareSaveCallbackResult& result) {
        LuaValue<int>::Push(L, result.code);
        return 1 + LuaValue<std::string>::Push(L, result.message);
    }
};

}  // namespace tavelo::engine

namespace tavelo {
namespace {

// (table, name, arguments...): calls table:name(arguments...), or nothing when the table has no
// such field. It runs inside the protected call, so a metatable's __index may raise errors too.
int CallListenerMethod(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_gettable(L, 1) == LUA_TNIL) {
        return 0;
    }
    lua_replace(L, 2);
    lua_pushvalue(L, 1);
    lua_copy(L, 2, 1);
    lua_replace(L, 2);  // the method, then the table as self, then the arguments
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// A keyboard listener of the game logic: a Lua table (a view object) whose methods are called.
class LuaIMEListener final : public IMEPlugin::Listener {
public:
    LuaIMEListener(lua_State* L, int index, engine::LuaSource source)
        : key_(lua_topointer(L, index)), table_(L, index, std::move(source)) {}

    // The table's identity, for as long as it is held here.
    const void* key() const { return key_; }

    void IMEHeight(const std::string& height) override { Call("IMEHeight", &height); }
    void IMEInput(const std::string& str) override { Call("IMEInput", &str); }
    void IMEDel() override { Call("IMEDel", nullptr); }
    void IMEEnter() override { Call("IMEEnter", nullptr); }

private:
    // As for any callback of the game logic, a failure is one error line and delivery goes on.
    void Call(const char* method, const std::string* arg) {
        engine::LuaFunction::Call call(table_);
        lua_State* L = call.state();
        if (L == nullptr) {
            return;
        }
        lua_pushcfunction(L, CallListenerMethod);
        lua_insert(L, -2);
        lua_pushstring(L, method);
        int nargs = 2;
        if (arg != nullptr) {
            nargs += engine::LuaValue<std::string>::Push(L, *arg);
        }
        if (auto error = call.Run(nargs, 0)) {
            engine::Log::Error(std::string("tavelo.IMEPlugin listener:") + method +
                               " failed: " + *error);
        }
    }

    const void* key_;
    engine::LuaFunction table_;  // holds the table itself in the registry
};

}  // namespace
}  // namespace tavelo

namespace tavelo::engine {

template <>
struct LuaValue<std::shared_ptr<tavelo::LuaIMEListener>> {
    static std::shared_ptr<tavelo::LuaIMEListener> Read(lua_State* L, int index,
                                                        const LuaSource& source) {
        if (!lua_istable(L, index)) {
            lua_binding::Expected(L, index, "a listener table");
        }
        return std::make_shared<tavelo::LuaIMEListener>(L, index, source);
    }
};

}  // namespace tavelo::engine

namespace tavelo {
namespace {

using duvosdk::Plexa::IPush;
using engine::LuaClass;
using qx::Values;
using qx::sdk::NUVA;
using qx::sdk::TolvarLibary;
using tavelo::SDKConstValue;

// tavelo.value(name): the app values that the game logic may read.
std::string AppValue(const std::string& name) {
    if (name == "BundleVersion") {
        return Values::BundleVersion;
    }
    if (name == "BundleVersionCode") {
        return std::to_string(Values::BundleVersionCode);
    }
    if (name == "PlatformName") {
        return Values::PlatformName();
    }
    if (name == "apkUrl") {
        return Values::apkUrl;
    }
    if (name == "DomainName" && DomainNameMgr::Instance() != nullptr) {
        return DomainNameMgr::Instance()->GetDomainName();
    }
    throw std::invalid_argument("no app value named " + name);
}

NUVA& Facade() {
    if (NUVA* facade = NUVA::Instance()) {
        return *facade;
    }
    throw std::runtime_error("no SDK facade: the scene has no object \"" + NUVA::SceneObjectName +
                             "\" with the facade yet");
}

IPush& PushIdentity() {
    if (IPush* push = Facade().PushObject()) {
        return *push;
    }
    throw std::runtime_error("no push identity: call tavelo.NUVA.NUVAInitialize first");
}

void BindFacade(engine::LuaRuntime& runtime) {
    LuaClass<NUVA> nuva(runtime, "NUVA", Facade);
    nuva.Operation("NUVAInitialize", &NUVA::NUVAInitialize)
        .Operation("GetBaseParamString", &NUVA::GetBaseParamString)
        .Operation("Request", &NUVA::Request)
        .Operation("NUVAPlatformCallBack", &NUVA::NUVAPlatformCallBack)
        .Operation("GetIP", &NUVA::GetIP)
        .Operation("NUVAGetPlatformName", &NUVA::NUVAGetPlatformName)
        .Operation("GetUrlByPort", &NUVA::GetUrlByPort)
        .Operation("GetTestUrlByPort", &NUVA::GetTestUrlByPort)
        .Operation("GetDebugUrlByPort", &NUVA::GetDebugUrlByPort)
        .Operation("GetPreUrlByPort", &NUVA::GetPreUrlByPort)
        .Operation("GetPlatformPort", &NUVA::GetPlatformPort)
        .Operation("GetLoaclIp", &NUVA::GetLoaclIp)
        .Operation("NUVAStartLogin", &NUVA::NUVAStartLogin)
        .Operation("NUVAStartVisLogin", &NUVA::NUVAStartVisLogin)
        .Operation("NUVAStartFacebookLogin", &NUVA::NUVAStartFacebookLogin)
        .Operation("GetNewToken", &NUVA::GetNewToken)
        .Operation("NUVAStartRegister", &NUVA::NUVAStartRegister)
        .Operation("NUVAStartChangePassWord", &NUVA::NUVAStartChangePassWord)
        .Operation("NUVAGetExitClubVaildNum", &NUVA::NUVAGetExitClubVaildNum)
        .Operation("NUVAStartAccountbinding", &NUVA::NUVAStartAccountbinding)
        .Operation("NUVALogout", &NUVA::NUVALogout)
        .Operation("NUVABindUserAttrs", &NUVA::NUVABindUserAttrs)
        .Operation("NUVAStartSetQuestions", &NUVA::NUVAStartSetQuestions)
        .Operation("GetQuestions", &NUVA::GetQuestions)
        .Operation("NotificationInitialize", &NUVA::NotificationInitialize)
        .Operation("ChangeNotificationLanguage", &NUVA::ChangeNotificationLanguage)
        .Operation("OpenNotificationSetting", &NUVA::OpenNotificationSetting)
        .Operation("HasNotificationPerssimions", &NUVA::HasNotificationPerssimions)
        .Operation("RequestPushPermissions", &NUVA::RequestPushPermissions)
        .Operation("NotificationLogin", &NUVA::NotificationLogin)
        .Operation("SetRuningEnabled", &NUVA::SetRuningEnabled)
        .Operation("IsRuningEnabled", &NUVA::IsRuningEnabled)
        .Operation("NotificationLogout", &NUVA::NotificationLogout)
        .Operation("OnMessage", &NUVA::OnMessage)
        .Operation("NUVAStartPay", &NUVA::NUVAStartPay)
        .Operation("NUVAStartPayAndroid", &NUVA::NUVAStartPayAndroid)
        .Operation("SendWXText", &NUVA::SendWXText)
        .Operation("SendWXImage", &NUVA::SendWXImage)
        .Operation("SendWXWebpage", &NUVA::SendWXWebpage)
        .Operation("SendBitmapAndWordsToFriends", &NUVA::SendBitmapAndWordsToFriends)
        .Operation("SendBitmapAndWordsToQzone", &NUVA::SendBitmapAndWordsToQzone)
        .Operation("ShareTextToFacebook", &NUVA::ShareTextToFacebook)
        .Operation("SharePicToFacebook", &NUVA::SharePicToFacebook)
        .Operation("SavePictureToAlbum", &NUVA::SavePictureToAlbum)
        .Operation("ShareTextToOther", &NUVA::ShareTextToOther)
        .Operation("SharePictureToOther", &NUVA::SharePictureToOther)
        .Operation("Install", &NUVA::Install)
        .Operation("getNextId", &NUVA::getNextId)
        .Operation("CreateEidtorSuccessResult", &NUVA::CreateEidtorSuccessResult)
        .Operation("OnSaveResult", &NUVA::OnSaveResult)
        .Operation("OnShareResult", &NUVA::OnShareResult)
        .Operation("OnIntallResult", &NUVA::OnIntallResult)
        .Field("bInited", &NUVA::bInited)
        .Field("ip", &NUVA::ip, &NUVA::set_ip)
        .Field("AddCommonNotice", &NUVA::AddCommonNotice)
        .Field("GetLanguageCode", &NUVA::GetLanguageCode)
        .Field("GetLocalizationFilePath", &NUVA::GetLocalizationFilePath)
        .Field("Localize", &NUVA::Localize)
        .Field("OnSetSecurityCompleted", &NUVA::OnSetSecurityCompleted)
        .Field("OnNetworkError", &NUVA::OnNetworkError)
        .Field("OnInitialized", &NUVA::OnInitialized)
        .Field("OnGetNewToken", &NUVA::OnGetNewToken)
        .Field("OnLogin", &NUVA::OnLogin)
        .Field("OnGetClubCaptcha", &NUVA::OnGetClubCaptcha)
        .Field("OnRegister", &NUVA::OnRegister)
        .Field("OnModifyPassword", &NUVA::OnModifyPassword)
        .Field("OnLogout", &NUVA::OnLogout)
        .Field("OnBindAccount", &NUVA::OnBindAccount)
        .Field("OnShowNotice", &NUVA::OnShowNotice)
        .Field("OnPayCompleted", &NUVA::OnPayCompleted);
    nuva.Class<IPush>("PushObject", PushIdentity)
        .Operation("ReciveUid", &IPush::ReciveUid)
        .Operation("RecuveClientId", &IPush::RecuveClientId);
}

void BindValues(engine::LuaRuntime& runtime) {
    LuaClass<>(runtime, "Values")
        .Field("height", &Values::height)
        .Field("width", &Values::width)
        .Field("serFileHeadInfo", &Values::serFileHeadInfo)
        .Field("BundleVersion", &Values::BundleVersion)
        .Field("BundleVersionCode", &Values::BundleVersionCode)
        .Field("apkUrl", &Values::apkUrl)
        .Field("isLimit", &Values::isLimit)
        .Field("isOpenServiceSystem", &Values::isOpenServiceSystem)
        .Field("strServiceSystem", &Values::strServiceSystem)
        .Field("isTestInLimit", &Values::isTestInLimit)
        .Field("isOpenLanguage", &Values::isOpenLanguage)
        .Field("review_sid", &Values::review_sid)
        .Field("review_sip", &Values::review_sip)
        .Field("review_sport", &Values::review_sport)
        .Field("AssetURL_OS", &Values::AssetURL_OS)
        .Field("userId", &Values::userId)
        .Field("userPassword", &Values::userPassword)
        .Field("password", &Values::password)
        .Field("uid", &Values::uid)
        .Field("token", &Values::token)
        .Field("areaCode", &Values::areaCode)
        .Field("PlatformName", &Values::PlatformName)
        .Field("BundleCode", &Values::BundleCode);
}

// The status codes are read-only: the game logic compares answers with them, and the codes are
// the account platform's, not the game's to change.
void BindSdkConstValue(engine::LuaRuntime& runtime) {
    LuaClass<> table(runtime, "SDKConstValue");
    table.Field("platformName", &SDKConstValue::platformName)
        .Field("domain", &SDKConstValue::domain);
    const std::pair<const char*, const std::string*> codes[] = {
        {"z_rs", &SDKConstValue::z_rs},
        {"z_succ", &SDKConstValue::z_succ},
        {"z_conferred_login", &SDKConstValue::z_conferred_login},
        {"z_register_over_count", &SDKConstValue::z_register_over_count},
        {"z_mobile_use_error", &SDKConstValue::z_mobile_use_error},
        {"z_message_close", &SDKConstValue::z_message_close},
        {"z_register_faild", &SDKConstValue::z_register_faild},
        {"z_login_info_faild", &SDKConstValue::z_login_info_faild},
        {"z_login_with_no_persion", &SDKConstValue::z_login_with_no_persion},
        {"z_login_with_error_pwd", &SDKConstValue::z_login_with_error_pwd},
        {"z_bind_by_other", &SDKConstValue::z_bind_by_other},
        {"z_bind_faild", &SDKConstValue::z_bind_faild},
        {"z_visitor_create_faild", &SDKConstValue::z_visitor_create_faild},
        {"z_visitor_login_faild", &SDKConstValue::z_visitor_login_faild},
        {"z_visitor_bind_by_other", &SDKConstValue::z_visitor_bind_by_other},
        {"z_vaild_open_ui", &SDKConstValue::z_vaild_open_ui},
        {"z_vaild_come_again", &SDKConstValue::z_vaild_come_again},
        {"z_vaild_succ", &SDKConstValue::z_vaild_succ},
        {"z_vaild_faild", &SDKConstValue::z_vaild_faild},
        {"z_vaild_faild_over", &SDKConstValue::z_vaild_faild_over},
        {"z_weihu", &SDKConstValue::z_weihu},
        {"z_error_over", &SDKConstValue::z_error_over},
    };
    for (const auto& [name, code] : codes) {
        table.Field(name, code);
    }
}

// The digests (upper-case hex) that the game logic hashes passwords and answers with.
void BindUtility(engine::LuaRuntime& runtime) {
    LuaClass<>(runtime, "Utility")
        .Operation(
            "MD5Str", +[](const std::string& text) { return qx::Utility::MD5Str(text); })
        .Operation(
            "MD5Str1", +[](const std::string& text) { return qx::Utility::MD5Str1(text); });
}

// tavelo.IMEPlugin. The bridge holds its listeners weakly, so the tables added are held here,
// one listener each, until they are removed; this object lives with the class table in the Lua
// state, so its listeners go when the game logic's state closes.
class LuaIMEPlugin {
public:
    void OpenIME() { IMEPlugin::Plugin().OpenIME(); }
    void CloseIME() { IMEPlugin::Plugin().CloseIME(); }
    bool IsActiveToShow() { return IMEPlugin::Plugin().IsActiveToShow(); }

    // The same table added twice is one listener.
    void AddListener(std::shared_ptr<LuaIMEListener> table) {
        IMEPlugin& plugin = IMEPlugin::Plugin();
        auto& held = listeners_[table->key()];
        if (!held) {
            held = std::move(table);
        }
        plugin.AddListener(held);
    }
    void RemoveListener(std::shared_ptr<LuaIMEListener> table) {
        auto it = listeners_.find(table->key());
        if (it != listeners_.end()) {
            IMEPlugin::Plugin().RemoveListener(it->second);
            listeners_.erase(it);
        }
    }

private:
    std::map<const void*, std::shared_ptr<LuaIMEListener>> listeners_;
};

void BindIMEPlugin(engine::LuaRuntime& runtime) {
    LuaClass<LuaIMEPlugin>(
        runtime, "IMEPlugin",
        [plugin = std::make_shared<LuaIMEPlugin>()]() -> LuaIMEPlugin& { return *plugin; })
        .Operation("OpenIME", &LuaIMEPlugin::OpenIME)
        .Operation("CloseIME", &LuaIMEPlugin::CloseIME)
        .Operation("IsActiveToShow", &LuaIMEPlugin::IsActiveToShow)
        .Operation("AddListener", &LuaIMEPlugin::AddListener)
        .Operation("RemoveListener", &LuaIMEPlugin::RemoveListener);
}

}  // namespace

void BindGameApi(engine::LuaRuntime& runtime) {
    runtime.AddBinding("value", AppValue);
    BindFacade(runtime);
    LuaClass<TolvarLibary>(runtime, "TolvarLibary", TolvarLibary::Obj)
        .Operation("NUVAPlatformRequest", &TolvarLibary::NUVAPlatformRequest);
    BindValues(runtime);
    BindSdkConstValue(runtime);
    BindUtility(runtime);
    BindIMEPlugin(runtime);
}

}  // namespace tavelo
