#include "platform/standins/desktop_native_sdk.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "device/native_host.h"
#include "engine/json_text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "requestkit/dictionaries.h"
#include "sdk/nuva.h"
#include "sdk/sdk_envelopes.h"
#include "sdk/tolvar_libary.h"
#include "tavelo/config.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using engine::java::Value;
using JsonObject = duvosdk::Plexa::JsonObject;

std::string TextArgument(const std::vector<Value>& args) {
    if (args.size() != 1 || !std::holds_alternative<std::string>(args[0])) {
        throw engine::java::JavaError("java.lang.IllegalArgumentException",
                                      "one String argument is expected");
    }
    return std::get<std::string>(args[0]);
}

int IntArgument(const std::vector<Value>& args) {
    if (args.size() != 1 || !std::holds_alternative<int>(args[0])) {
        throw engine::java::JavaError("java.lang.IllegalArgumentException",
                                      "one int argument is expected");
    }
    return std::get<int>(args[0]);
}

// The path or text and the request id of a "com.tolvar.util.SaveAndShare" call, whose first
// argument is the host activity.
std::pair<std::string, int> SaveAndShareArguments(const std::vector<Value>& args) {
    if (args.size() != 3 || !std::holds_alternative<engine::java::ObjectRef>(args[0]) ||
        !std::holds_alternative<std::string>(args[1]) || !std::holds_alternative<int>(args[2])) {
        throw engine::java::JavaError(
            "java.lang.IllegalArgumentException: an activity, a String and an int are expected");
    }
    return {std::get<std::string>(args[1]), std::get<int>(args[2])};
}

// An outcome as a phone's class reports it: a message to the facade's object, delivered in the
// next frame.
void AnswerOutcome(const std::string& channel, int code, const std::string& message,
                   int requestId) {
    engine::Player::Current().SendMessage(
        qx::sdk::NUVA::SceneObjectName, channel,
        qx::sdk::NUVA::CreateEidtorSuccessResult(code, message, requestId));
}

// Copies the picture into the data folder's "Gallery" under its own file name, or under the
// first free "name-2.ext", "name-3.ext", ... so that no saved picture is overwritten. The
// message of a failure, or nothing. Messages name the file only: the outcome is logged.
std::optional<std::string> SaveToGallery(const std::string& picture) {
    namespace fs = std::filesystem;
    const fs::path name = fs::path(picture).filename();
    const std::optional<std::string> bytes = engine::Files::ReadAll(picture);
    if (!bytes) {
        return "the picture \"" + name.string() + "\" is missing or cannot be read";
    }
    try {
        const fs::path gallery =
            fs::path(engine::Player::Current().files().persistentDataPath()) / "Gallery";
        fs::create_directories(gallery);
        fs::path target = gallery / name;
        for (int n = 2; fs::exists(target); ++n) {
            target = gallery /
                     (name.stem().string() + "-" + std::to_string(n) + name.extension().string());
        }
        engine::Files::WriteAtomic(target.string(), *bytes);
    } catch (const std::exception&) {
        return "the gallery folder cannot take the picture \"" + name.string() + "\"";
    }
    return std::nullopt;
}

void DefineSaveAndShare(engine::java::DesktopBridge& bridge) {
    const std::string saveAndShare = NativeHost::kSaveAndShareClass;
    bridge.Define(saveAndShare, "saveImage", [](const std::vector<Value>& args) -> Value {
        const auto [picture, requestId] = SaveAndShareArguments(args);
        const std::optional<std::string> failure = SaveToGallery(picture);
        AnswerOutcome("OnSaveResult", failure ? 1 : 0, failure.value_or(""), requestId);
        return engine::java::Void{};
    });
    // A user's text is never logged whole: its length says what would be shared.
    bridge.Define(saveAndShare, "shareText", [](const std::vector<Value>& args) -> Value {
        const auto [text, requestId] = SaveAndShareArguments(args);
        engine::Log::Info("desktop SaveAndShare: this desktop has no share sheet; a text of " +
                          std::to_string(text.size()) + " bytes would be shared");
        AnswerOutcome("OnShareResult", 0, "", requestId);
        return engine::java::Void{};
    });
    bridge.Define(saveAndShare, "shareImage", [](const std::vector<Value>& args) -> Value {
        const auto [picture, requestId] = SaveAndShareArguments(args);
        engine::Log::Info("desktop SaveAndShare: this desktop has no share sheet; the picture \"" +
                          std::filesystem::path(picture).filename().string() +
                          "\" would be shared");
        AnswerOutcome("OnShareResult", 0, "", requestId);
        return engine::java::Void{};
    });
    bridge.Define(saveAndShare, "install", [](const std::vector<Value>& args) -> Value {
        const auto [package, requestId] = SaveAndShareArguments(args);
        AnswerOutcome("OnIntallResult", 1,
                      "a desktop installs nothing: install \"" +
                          std::filesystem::path(package).filename().string() + "\" on a phone",
                      requestId);
        return engine::java::Void{};
    });
}

// The in-process requests of the envelopes that a desktop serves, each made from its envelope.
JsonObject WithoutFields(const JsonObject& envelope) {
    return JsonObject{{"uri", envelope.at("uri")}};
}

JsonObject AccountLogin(const JsonObject& envelope) {
    JsonObject request = envelope;
    request["type"] = "2";
    return request;
}

JsonObject VisitorLogin(const JsonObject& envelope) {
    JsonObject request{{"uri", qx::sdk::envelopes::sLogin.uri}, {"type", "1"}};
    if (envelope.contains("mobileNum")) {
        request["mobileNum"] = envelope["mobileNum"];
    }
    return request;
}

// The in-process request that serves an envelope, or null for one that a desktop cannot serve.
JsonObject MapEnvelope(const JsonObject& envelope, const std::string& uri) {
    namespace envelopes = qx::sdk::envelopes;
    static const std::map<std::string, JsonObject (*)(const JsonObject&)> kServed = {
        {envelopes::sInit.uri, WithoutFields},
        {envelopes::sLogout.uri, WithoutFields},
        {envelopes::sLogin.uri, AccountLogin},
        {envelopes::visitorLogin.uri, VisitorLogin},
    };
    const auto served = kServed.find(uri);
    return served != kServed.end() ? served->second(envelope) : nullptr;
}

engine::SceneObject& ServingObject(engine::Player& player) {
    if (engine::SceneObject* existing = player.Find(DesktopNativeSdk::SceneObjectName)) {
        return *existing;
    }
    engine::SceneObject& object = player.CreateObject(DesktopNativeSdk::SceneObjectName);
    object.DontDestroyOnLoad();
    object.AddComponent<DesktopNativeSdk>();
    return object;
}

}  // namespace

void DesktopNativeSdk::Install(engine::java::DesktopBridge& bridge) {
    const std::string activity = engine::java::kDesktopActivityClass;
    bridge.Define(activity, "NUVAPlatformRequest", [](const std::vector<Value>& args) -> Value {
        return Request(TextArgument(args));
    });
    bridge.Define(activity, "NUVAPlatformGetPort", [](const std::vector<Value>& args) -> Value {
        return "http://" + engine::Player::Current().config().sdk.service_system + ":" +
               std::to_string(IntArgument(args));
    });
    bridge.Define(activity, "NUVAPlatformGetIp",
                  [](const std::vector<Value>&) -> Value { return FirstNonLoopbackAddress(); });
    DefineSaveAndShare(bridge);
}

void DesktopNativeSdk::Awake() { RegisterMessage("Serve", Serve); }

std::string DesktopNativeSdk::Request(const std::string& envelope) {
    // Envelopes carry passwords and tokens: only their "uri" is ever logged.
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(envelope);
    const auto uri = json.is_object() ? json.find("uri") : json.end();
    if (uri == json.end() || !uri->is_string()) {
        engine::Log::Warning("desktop SDK: a request without a \"uri\" gets no answer");
        return "";
    }
    const std::string name = uri->get<std::string>();
    const JsonObject request = MapEnvelope(json, name);
    if (request.is_null()) {
        engine::Log::Info("desktop SDK: \"" + name +
                          "\" has no native SDK on this desktop; no answer");
        return "";
    }
    engine::Player& player = engine::Player::Current();
    ServingObject(player);
    player.SendMessage(SceneObjectName, "Serve", request.dump());
    return "";
}

void DesktopNativeSdk::Serve(const std::string& request) {
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(request);
    try {
        qx::sdk::TolvarLibary::Obj().NUVAPlatformRequest(json);
    } catch (const std::exception& e) {
        // The in-process SDK's errors name a missing key, never a value.
        engine::Log::Error("desktop SDK: \"" + json.value("uri", "") + "\" failed: " + e.what());
    }
}

std::string FirstNonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return "";
    }
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, ::freeifaddrs);
    std::string v6;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            return text;
        }
        if (entry->ifa_addr->sa_family == AF_INET6 && v6.empty()) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
            v6 = text;
        }
    }
    return v6;
}

}  // namespace tavelo
