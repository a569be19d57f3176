/*
 * Connects the game to the phone's native side in both directions: requests go out as static Java
 * calls, and some answers come back later as text messages. Awake makes the Java object and
 * registers the message handlers, so it has to run before an outgoing call uses androidObj. The
 * picture, power and signal requests store a callback before the Java call, and the matching
 * message handler unpacks the text and passes it on. The clipboard, language and area-name queries
 * return their answer directly.
 */
#include "device/native_tools.h"

#include <string_view>
#include <vector>

#include "common/text.h"
#include "device/native_host.h"
#include "engine/log.h"
#include "engine/player.h"

namespace tavelo {
namespace {

using engine::java::Type;

constexpr const char* kObjectName = "NativeTools";

}  // namespace

NativeTools& NativeTools::GetTools() {
    if (tools) {
        return *tools.get();
    }
    engine::Player& player = engine::Player::Current();
    engine::SceneObject* object = player.Find(kObjectName);
    if (object == nullptr) {
        object = &player.CreateObject(kObjectName);
        // Only an object created here is marked to survive scene loads; one that was found keeps
        // the setting it has.
        object->DontDestroyOnLoad();
    }
    tools = &object->AddComponent<NativeTools>();
    return *tools.get();
}

// Clears only the static reference; the next GetTools call looks the scene object up by name
// again.
void NativeTools::Reset() { tools = {}; }

void NativeTools::Awake() {
    androidObj = NativeHost::NewInstance(NativeHost::kNativeToolsClass);
    RegisterMessage("GetPictureCallBack",
                    [this](const std::string& arg) { GetPictureCallBack(arg); });
    RegisterMessage("RefreshPowerInfo", [this](const std::string& arg) { RefreshPowerInfo(arg); });
    RegisterMessage("RefreshSemaphoreInfo",
                    [this](const std::string& arg) { RefreshSemaphoreInfo(arg); });
    RegisterMessage("RefreshAddressList",
                    [this](const std::string& arg) { RefreshAddressList(arg); });
}

// The class's methods are static; they are called through the instance made at creation.
void NativeTools::CopyTextToClipboard(const std::string& text) {
    player().java().CallStatic(androidObj, "copyTextToClipboard", {text}, Type::Void);
}

std::string NativeTools::GetTextFromClipboard(const std::string& /*text*/) {
    // std::get throws when the call yields something other than a string; the other text queries
    // behave the same way.
    return std::get<std::string>(
        player().java().CallStatic(androidObj, "getTextFromClipboard", {}, Type::String));
}

std::string NativeTools::GetLanguageEnv() {
    return std::get<std::string>(
        player().java().CallStatic(androidObj, "getLanguageEnv", {}, Type::String));
}

std::string NativeTools::GetLocalAreaName() {
    return std::get<std::string>(
        player().java().CallStatic(androidObj, "getLocalAreaName", {}, Type::String));
}

void NativeTools::GetPicture(int w, int h, GetPictureHandler cb) {
    // Stored before the call, so an answer that arrives early still finds it. There is one slot: a
    // second request replaces the callback of the first.
    pictureCallback = std::move(cb);
    // Width 200 and height 100 are sent as "200:100".
    std::string size = std::to_string(w) + ":" + std::to_string(h);
    player().java().CallStatic(androidObj, "nativeGetPicture", {size}, Type::Void);
}

void NativeTools::OpenPowerListener(PowerHandler cb) {
    powerCallback = std::move(cb);
    player().java().CallStatic(androidObj, "nativeOpenPowerListener", {}, Type::Void);
}

void NativeTools::OpenSemaphoreListener(SemaphoreHandler cb) {
    semaphoreCallback = std::move(cb);
    player().java().CallStatic(androidObj, "openSemaphoreListener", {}, Type::Void);
}

void NativeTools::GetPictureCallBack(const std::string& path) {
    if (pictureCallback) {
        pictureCallback(path);
    }
}

// "power:status". A message with fewer pieces is ignored; one whose numbers do not parse is
// ignored with a warning line, since it can only come from a broken native side.
void NativeTools::RefreshPowerInfo(const std::string& info) {
    if (!powerCallback) {
        return;
    }
    auto pieces = SplitText(info, ':');
    // "80:2" reports power 80 and status 2; pieces after the second are ignored.
    if (pieces.size() < 2) {
        return;
    }
    auto power = ParseDecimal<int>(pieces[0]);
    auto status = ParseDecimal<int>(pieces[1]);
    // Both numbers must parse before the callback runs, so a handler never gets half a message.
    if (!power || !status) {
        engine::Log::Warning(
            "NativeTools: battery message with a piece that is not a number ignored");
        return;
    }
    powerCallback(*power, *status);
}

// "type:level", handled as the battery message is.
void NativeTools::RefreshSemaphoreInfo(const std::string& info) {
    if (!semaphoreCallback) {
        return;
    }
    auto pieces = SplitText(info, ':');
    if (pieces.size() < 2) {
        return;
    }
    // Only the level has to be a number; the type is passed on as text, so "wifi:3" reports "wifi"
    // and 3.
    auto level = ParseDecimal<int>(pieces[1]);
    if (!level) {
        engine::Log::Warning(
            "NativeTools: signal message with a level that is not a number ignored");
        return;
    }
    semaphoreCallback(std::string(pieces[0]), *level);
}

// Nothing registers an address-list handler: the slot and the message are kept so that the
// native side's message is accepted.
void NativeTools::RefreshAddressList(const std::string& infos) {
    if (addressListCallback) {
        addressListCallback(infos);
    }
}

}  // namespace tavelo
