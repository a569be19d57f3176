#include "device/ime_plugin.h"

#include <algorithm>

#include "device/native_host.h"
#include "engine/log.h"
#include "engine/player.h"

namespace tavelo {
namespace {

using engine::java::Type;

constexpr const char* kObjectName = "IMEPlugin";

}  // namespace

IMEPlugin& IMEPlugin::Plugin() {
    if (_plugin) {
        return *_plugin.get();
    }
    engine::Player& player = engine::Player::Current();
    engine::SceneObject* object = player.Find(kObjectName);
    if (object == nullptr) {
        object = &player.CreateObject(kObjectName);
        object->DontDestroyOnLoad();
    }
    _plugin = &object->AddComponent<IMEPlugin>();
    return *_plugin.get();
}

void IMEPlugin::Reset() { _plugin = {}; }

// The messages are registered only once the plug-in is active, so a component whose plug-in
// failed to start never takes the keyboard's messages.
void IMEPlugin::Awake() {
    androidObj = NativeHost::NewInstance(NativeHost::kIMEPluginClass);
    player().java().CallStatic(androidObj, "activePlguin", {}, Type::Void);
    RegisterMessage("InputHeight", [this](const std::string& height) {
        Deliver("inputHeight:" + height, [&](Listener& lsn) { lsn.IMEHeight(height); });
    });
    RegisterMessage("SoftInput", [this](const std::string& chars) {
        Deliver("softInput:" + chars, [&](Listener& lsn) { lsn.IMEInput(chars); });
    });
    RegisterMessage("DelKey", [this](const std::string&) {
        Deliver("DelKey:", [](Listener& lsn) { lsn.IMEDel(); });
    });
    RegisterMessage("EnterKey", [this](const std::string&) {
        Deliver("EnterKey:", [](Listener& lsn) { lsn.IMEEnter(); });
    });
}

void IMEPlugin::OnApplicationPause(bool /*paused*/) { CloseIME(); }

// The class's methods are static; they are called through the instance made at creation.
void IMEPlugin::OpenIME() { player().java().CallStatic(androidObj, "openIME", {}, Type::Void); }

void IMEPlugin::CloseIME() { player().java().CallStatic(androidObj, "closeIME", {}, Type::Void); }

bool IMEPlugin::IsActiveToShow() {
    return std::get<bool>(
        player().java().CallStatic(androidObj, "isActiveToShow", {}, Type::Boolean));
}

bool IMEPlugin::IsRegistered(const std::shared_ptr<Listener>& lsn) const {
    return std::any_of(lstListener.begin(), lstListener.end(),
                       [&](const auto& held) { return held.lock() == lsn; });
}

void IMEPlugin::AddListener(const std::shared_ptr<Listener>& lsn) {
    std::erase_if(lstListener, [](const auto& held) { return held.expired(); });
    if (lsn && !IsRegistered(lsn)) {
        lstListener.push_back(lsn);
    }
}

void IMEPlugin::RemoveListener(const std::shared_ptr<Listener>& lsn) {
    std::erase_if(lstListener, [&](const auto& held) {
        auto registered = held.lock();
        return !registered || registered == lsn;
    });
}

// The event goes to the listeners registered when delivery began, and to those only: one that a
// listener adds hears the next event, and one that a listener removes or lets go still hears
// this one, being held until delivery ends.
template <typename Call>
void IMEPlugin::Deliver(const std::string& logLine, Call call) {
    engine::Log::Info(logLine);
    std::vector<std::shared_ptr<Listener>> listeners;
    for (const auto& held : lstListener) {
        if (auto lsn = held.lock()) {
            listeners.push_back(std::move(lsn));
        }
    }
    for (const auto& lsn : listeners) {
        call(*lsn);
    }
}

}  // namespace tavelo
