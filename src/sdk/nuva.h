#pragma once
// NUVA: the SDK facade through which the game logic reaches the account platform. Each
// operation becomes a JSON request envelope (its own fields, then "uri" and "isLimit") handed to
// the native SDK through the host activity; the native SDK, or the in-process TolvarLibary,
// answers with an envelope sent to the facade's scene object as "NUVAPlatformCallBack", which
// the handler table turns into one of the public callback slots.
//
// Definitions by concern: nuva.cpp (state, envelopes, dispatch, addresses), nuva_account.cpp
// (account operations and security questions), nuva_payment.cpp (purchases), nuva_share.cpp
// (social-app shares, gallery, system share and install), nuva_notification.cpp (notifications
// and push).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/service_ports.h"
#include "engine/component.h"
#include "engine/scene_object.h"
#include "requestkit/dictionaries.h"
#include "requestkit/duvo_push.h"
#include "requestkit/i_push.h"
#include "sdk/sdk_const_value.h"  // the codes of the answers and the platform name
#include "sdk/share_save_callback_result.h"
#include "tavelo/http_client.h"
#include "tavelo/java_bridge.h"

namespace tavelo {
class DomainNameMgr;
}

namespace qx::sdk {

using JsonObject = duvosdk::Plexa::JsonObject;

class NUVA : public tavelo::engine::Component {
public:
    // The name of the facade's scene object, which the native side addresses.
    static inline const std::string SceneObjectName = "NUVA";

    using Handle = std::function<void(const JsonObject&)>;
    using JsonCallback = std::function<void(const JsonObject&)>;
    // The game logic's callback of a gallery save, system share or install.
    using ShareSaveCallback = std::function<void(const ShareSaveCallbackResult&)>;

    // The facade of the running app, or nullptr before any was created. A later facade
    // replaces it.
    static NUVA* Instance() { return instance_.get(); }
    // Forgets the facade (test fixtures).
    static void Reset() { instance_ = {}; }

    // Slots that the game logic fills in.
    std::function<void(const std::string&)> AddCommonNotice;
    std::function<std::string()> GetLanguageCode;
    std::function<std::string()> GetLocalizationFilePath;
    std::function<std::string(int key, const std::string& fallback)> Localize;
    // Raised with the engine's response; valid only while the slot runs.
    std::function<void(const tavelo::engine::HttpRequest&)> OnSetSecurityCompleted;
    JsonCallback OnNetworkError;
    JsonCallback OnInitialized;
    JsonCallback OnGetNewToken;
    JsonCallback OnLogin;
    JsonCallback OnGetClubCaptcha;
    JsonCallback OnRegister;
    JsonCallback OnModifyPassword;
    JsonCallback OnLogout;
    JsonCallback OnBindAccount;
    JsonCallback OnShowNotice;
    JsonCallback OnPayCompleted;

    // Stores itself in Instance, fills the handler table and registers the message methods.
    void Awake() override;
    // Logs the notification module out when the notification service is configured.
    void OnApplicationQuit() override;

    bool bInited() const { return bInited_; }
    // The push identity made by NUVAInitialize, or nullptr before it (or once a scene change
    // has destroyed the kit's host object that carries it).
    duvosdk::Plexa::IPush* PushObject() const { return pushObject_.get(); }
    const std::string& ip() const { return ip_; }
    void set_ip(std::string value) { ip_ = std::move(value); }

    // Envelopes and dispatch.
    void NUVAInitialize(bool debug);
    std::string GetBaseParamString(const std::string& uri, JsonObject param) const;
    std::optional<JsonObject> Request(const std::string& param, bool needResult);
    void NUVAPlatformCallBack(const std::string& strJson);
    void GetIP(std::function<void(const std::string&)> callback);
    std::string NUVAGetPlatformName() const;
    std::string GetUrlByPort(tavelo::enServerPort port);
    std::string GetTestUrlByPort(tavelo::enTestServerPort port);
    std::string GetDebugUrlByPort(tavelo::enDebugServerPort port);
    std::string GetPreUrlByPort(tavelo::enPreServerPort port);
    // Throws qx::FormatError when `strPort` is no decimal integer.
    std::string GetPlatformPort(const std::string& strPort);
    std::string GetLoaclIp();

    // Accounts.
    void NUVAStartLogin(const std::string& code);
    void NUVAStartVisLogin(const std::string& strNum);
    void NUVAStartFacebookLogin();
    void GetNewToken(const std::string& oldToken);
    void NUVAStartRegister(const std::string& userId, const std::string& password,
                           const std::string& code);
    void NUVAStartChangePassWord(const std::string& strUserName, int iQuestionidx,
                                 const std::string& strAnswer, const std::string& password);
    void NUVAGetExitClubVaildNum(int question, const std::string& strAnswer, int club_id);
    void NUVAStartAccountbinding(const std::string& userId, const std::string& password,
                                 const std::string& code);
    void NUVALogout();
    // Sends the items joined with ","; nothing for no list. Always answers nothing.
    std::optional<std::string> NUVABindUserAttrs(
        const std::optional<std::vector<std::string>>& attrs);
    // (question, answer) pairs, uploaded with the answers hashed.
    void NUVAStartSetQuestions(const std::vector<std::pair<std::string, std::string>>& questions);
    // Calls back with the status ("rs") and the stored answers, or -1 and null. `password` is
    // not used: the stored password is sent, hashed.
    void GetQuestions(
        const std::string& password,
        std::function<void(int code, const std::optional<JsonObject>& answers)> callback);

    // Payment: a "sPay" envelope, answered by "sPayCall" (OnPayCompleted).
    void NUVAStartPay(int roleid, int id, int clubid);
    void NUVAStartPayAndroid(int roleid, int id, int iLangType, const std::string& strName,
                             const std::string& strPriceDis, const std::string& strPrice,
                             int clubid);

    // Shares to social apps: envelopes with no answer. Pictures are byte strings, sent as
    // Base64; an empty string is an empty picture.
    void SendWXText(const std::string& txt, int isTimelineCb);
    void SendWXImage(const std::string& bytedata, int isTimelineCb);
    void SendWXWebpage(const std::string& title, const std::string& desc, const std::string& url,
                       const std::string& bytedata, int isTimelineCb);
    void SendBitmapAndWordsToFriends(const std::string& title, const std::string& summary,
                                     const std::string& targetUrl, bool isText,
                                     const std::string& bytedata, bool bPokerRecordShare);
    void SendBitmapAndWordsToQzone(const std::string& title, const std::string& summary,
                                   const std::string& targetUrl, bool isText,
                                   const std::string& bytedata);
    void ShareTextToFacebook(const std::string& contentURL, const std::string& contentTitle,
                             const std::string& contentDescription);
    void SharePicToFacebook(const std::string& bytedata);

    // Gallery, system share and install: each call takes a request id and keeps `callback`
    // (when given) under it until the native side's outcome message for that id arrives. A
    // failing Java call is answered before the call returns, with code 1.
    void SavePictureToAlbum(const std::string& filePath, ShareSaveCallback callback);
    // Puts `text` on the clipboard first, whatever the share does.
    void ShareTextToOther(const std::string& text, ShareSaveCallback callback);
    void SharePictureToOther(const std::string& filePath, ShareSaveCallback callback);
    void Install(const std::string& filePath, ShareSaveCallback callback);
    int getNextId();
    // The JSON text of the NativeCallbackResult of these values.
    static std::string CreateEidtorSuccessResult(int code, const std::string& message,
                                                 int requestId);
    // The native side's outcome messages, each naming its channel.
    void OnSaveResult(const std::string& result);
    void OnShareResult(const std::string& result);
    void OnIntallResult(const std::string& result);

    // Notifications.
    void NotificationInitialize();
    void ChangeNotificationLanguage();
    void OpenNotificationSetting();
    bool HasNotificationPerssimions();
    void RequestPushPermissions();
    void NotificationLogin();
    void SetRuningEnabled(bool enabled);
    bool IsRuningEnabled();
    void NotificationLogout();
    void OnMessage(const std::string& message);

protected:
    // The last request id handed out; ids come from an atomic increment, so they stay unique
    // whatever thread asks. `callbacks` is used on the main thread only.
    std::atomic<std::int32_t> currentId{0};
    std::map<int, ShareSaveCallback> callbacks;

private:
    // Handlers of the answer envelopes, keyed by answer name in CallbackSet.
    void sInitCall(const JsonObject& json);
    void sLoginCall(const JsonObject& json);
    void sPayCall(const JsonObject& json);
    void sRregisterByMobileNumsCall(const JsonObject& json);
    void sUpdateMimaCall(const JsonObject& json);
    void sLogoutCall(const JsonObject& json);
    void sVisAccountCall(const JsonObject& json);
    void sShowNotMessage(const JsonObject& json);
    void sGetNewTokenCall(const JsonObject& json);
    void sNonetwork(const JsonObject& json);
    void sGetExitClubVaildNumCall(const JsonObject& json);
    void SGetPushClientId(const JsonObject& json);

    // The native side, through the host activity. Java errors reach the caller.
    // The host activity, read anew at every call through the player class handle `jc`, which
    // is made on first use and kept.
    tavelo::engine::java::ObjectRef Activity();
    std::string NUVAPlatformRequest(const std::string& strJson);
    std::string NUVAPlatformGetPort(int port);
    std::string NUVAPlatformGetIp();
    // Sends an envelope of this operation and these fields, ignoring what the call returns.
    void Send(const std::string& uri, JsonObject fields);
    // The domain manager of the run; throws std::logic_error when there is none.
    static tavelo::DomainNameMgr& Domains();
    // The notification service's address, which turns the notification module on when it is
    // not empty; needs the domain manager.
    static std::string NotificationServiceUrl();

    static std::string GetJsonString(const std::optional<JsonObject>& json);
    static std::optional<JsonObject> GetJsonObject(const std::optional<std::string>& text);

    // A call of "com.tolvar.util.SaveAndShare" with the host activity, `argument` and a new
    // request id; a Java error becomes the outcome of code 1, `failurePrefix` and the error's
    // message on the receiver of `channel`.
    void CallSaveAndShare(const std::string& method, const std::string& argument,
                          ShareSaveCallback callback, const std::string& failurePrefix,
                          void (NUVA::*channel)(const std::string&));
    // Resolves an outcome of channel `name` to the callback waiting under its request id.
    void NotifyCallback(const std::string& name, const std::string& result);

    void HttpCallback(const tavelo::engine::HttpRequest& request);
    tavelo::engine::java::ObjectRef NotificationAdater();

    static inline tavelo::engine::ComponentRef<NUVA> instance_;

    tavelo::engine::java::ObjectRef notificationAdater_;
    bool notificationInitialized_ = false;
    bool bInited_ = false;
    std::map<std::string, Handle> CallbackSet;
    tavelo::engine::ComponentRef<duvosdk::Plexa::DuvoPush> pushObject_;
    std::string strSDKUrl;
    std::string ip_;
    tavelo::engine::java::ObjectRef jc_;
};

// QX.SDK.ResultInfo: a code and a message for the game logic.
struct ResultInfo {
    ResultInfo() = default;
    ResultInfo(int codeValue, std::string messageValue)
        : code(codeValue), message(std::move(messageValue)) {}
    int code = 0;
    std::string message;
};

}  // namespace qx::sdk
