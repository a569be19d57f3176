// NUVA: the native notification module (initialisation, login and logout, background running,
// settings and permission), the notices it pushes while the app runs, and the push client id.
#include <exception>
#include <stdexcept>

#include "common/server_time.h"
#include "common/settings_keys.h"
#include "common/values.h"
#include "device/native_host.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "engine/player.h"
#include "sdk/notification_info.h"
#include "sdk/nuva.h"
#include "sdk/sdk_json.h"
#include "tavelo/settings_store.h"

namespace qx::sdk {
namespace {

using tavelo::NativeHost;
using tavelo::engine::Log;
namespace java = tavelo::engine::java;

// Notices older than this by the server's clock are not shown.
constexpr int kNoticeMaxAgeSeconds = 600;

template <typename Member>
const Member& Supplied(const Member& member, const char* name) {
    if (!member) {
        throw std::logic_error(std::string(name) + " is not set by the game logic");
    }
    return member;
}

}  // namespace

std::string NUVA::NotificationServiceUrl() { return Domains().notificationAddress(); }

java::ObjectRef NUVA::NotificationAdater() {
    if (!notificationAdater_) {
        notificationAdater_ = NativeHost::Class(NativeHost::kNotifyClass);
    }
    return notificationAdater_;
}

void NUVA::NotificationInitialize() {
    const std::string serviceUrl = NotificationServiceUrl();
    if (serviceUrl.empty()) {
        return;
    }
    Log::Info(std::string("PlexaNotification->") + (notificationInitialized_ ? "True" : "False"));
    if (notificationInitialized_) {
        return;
    }
    try {
        const java::ObjectRef activity = Activity();
        const java::ObjectRef adapter = NotificationAdater();
        std::vector<java::Value> args;
        args.emplace_back(Supplied(GetLanguageCode, "GetLanguageCode")());
        args.emplace_back(Supplied(GetLocalizationFilePath, "GetLocalizationFilePath")());
        args.emplace_back(Supplied(Localize, "Localize")(50070017, "Tavelo"));
        args.emplace_back(Localize(10010002, "Tavelo通知"));
        args.emplace_back(serviceUrl);
        args.emplace_back(activity);
        NativeHost::Java().CallStatic(adapter, "init", args, java::Type::Boolean);
        notificationInitialized_ = true;
    } catch (const std::exception& error) {
        Log::Error(std::string("Notification:") + error.what());
    }
}

void NUVA::ChangeNotificationLanguage() {
    if (NotificationServiceUrl().empty()) {
        return;
    }
    try {
        NativeHost::Java().CallStatic(
            NotificationAdater(), "updateLanguage",
            {Supplied(GetLanguageCode, "GetLanguageCode")(),
             Supplied(GetLocalizationFilePath, "GetLocalizationFilePath")()},
            java::Type::Void);
    } catch (const std::exception&) {
        // The module keeps the language it has; notices in it are still notices.
    }
}

void NUVA::OpenNotificationSetting() {
    if (NotificationServiceUrl().empty()) {
        return;
    }
    try {
        const java::ObjectRef activity = Activity();
        NativeHost::Java().CallStatic(NotificationAdater(), "openNotificationSettings", {activity},
                                      java::Type::Void);
    } catch (const std::exception&) {
        // The settings page did not open; the player sees that and can open it by hand.
    }
}

bool NUVA::HasNotificationPerssimions() {
    if (NotificationServiceUrl().empty()) {
        return false;
    }
    try {
        const java::ObjectRef activity = Activity();
        return std::get<bool>(NativeHost::Java().CallStatic(
            NotificationAdater(), "hasNotifyPermission", {activity}, java::Type::Boolean));
    } catch (const std::exception&) {
        // A module that cannot answer cannot notify either: no permission, which the game asks.
        return false;
    }
}

void NUVA::RequestPushPermissions() {
    if (NotificationServiceUrl().empty()) {
        return;
    }
    try {
        const java::ObjectRef activity = Activity();
        NativeHost::Java().CallStatic(NotificationAdater(), "requestPermissions", {activity},
                                      java::Type::Void);
    } catch (const std::exception&) {
        // No prompt, so no permission: the game's next query answers false and it may ask again.
    }
}

void NUVA::NotificationLogin() {
    if (NotificationServiceUrl().empty()) {
        return;
    }
    Log::Info("PlexaNotification->Login");
    try {
        NativeHost::Java().CallStatic(NotificationAdater(), "loginSuccess", {Values::token},
                                      java::Type::Void);
    } catch (const std::exception&) {
        // Notices for this account are lost until the next login; the login itself stands.
    }
    SetRuningEnabled(player().settings().GetInt(tavelo::settings_keys::kRuningEnabled, 0) == 1);
}

void NUVA::SetRuningEnabled(bool enabled) {
    try {
        const java::ObjectRef activity = Activity();
        NativeHost::Java().CallStatic(NotificationAdater(), "backSet", {enabled, activity},
                                      java::Type::Void);
    } catch (const std::exception&) {
        // The module keeps its setting; IsRuningEnabled tells the game which one that is.
    }
}

bool NUVA::IsRuningEnabled() {
    try {
        const java::ObjectRef activity = Activity();
        return std::get<bool>(NativeHost::Java().CallStatic(NotificationAdater(), "isOpenBackSet",
                                                            {activity}, java::Type::Boolean));
    } catch (const std::exception&) {
        // A module that cannot answer runs nothing in the background.
        return false;
    }
}

void NUVA::NotificationLogout() {
    if (NotificationServiceUrl().empty()) {
        return;
    }
    // Only through a handle that an earlier notification call of this run made: a module that
    // was never started has nobody to log out.
    if (!notificationAdater_) {
        return;
    }
    try {
        NativeHost::Java().CallStatic(notificationAdater_, "logout", {}, java::Type::Void);
    } catch (const std::exception&) {
        // Logout runs at quit too, where nobody is left to tell; the next login replaces it.
    }
}

void NUVA::OnApplicationQuit() {
    // At quit a missing domain manager only means that there is no service to log out of.
    const tavelo::DomainNameMgr* domains = tavelo::DomainNameMgr::Instance();
    if (domains != nullptr && !domains->notificationAddress().empty()) {
        NotificationLogout();
    }
}

void NUVA::OnMessage(const std::string& message) {
    Log::Info("PlexaNotification->OnMessage:" + message);
    try {
        const std::optional<NotificationInfo> info = NotificationInfo::FromJson(message);
        if (!info) {
            return;
        }
        // Before the first SyncTime the server clock reads as the device clock, so a fresh
        // notice is shown whether or not the game has synchronised.
        const std::int64_t oldest =
            static_cast<std::int64_t>(tavelo::ServerTime::Instance().Current()) -
            kNoticeMaxAgeSeconds;
        if (info->time / 1000 < oldest) {
            return;
        }
        if (auto slot = AddCommonNotice) {
            slot(info->content);
        }
    } catch (const std::exception&) {
        // Text that is not a notice, or no server time yet to age it by: the notice is dropped
        // without a word, since a notice is a hint to the player and the next one comes anyway.
    }
}

void NUVA::SGetPushClientId(const JsonObject& json) {
    const auto cid = json.find("cid");
    if (cid == json.end()) {
        return;
    }
    // The push identity comes with NUVAInitialize; an id that arrives before it has nobody to
    // take it, and is dropped with a warning.
    if (duvosdk::Plexa::IPush* push = PushObject()) {
        push->RecuveClientId(JsonText(*cid));
    } else {
        Log::Warning(
            "NUVA: the push client id is dropped because the SDK is not initialised "
            "(NUVAInitialize comes first)");
    }
}

}  // namespace qx::sdk
