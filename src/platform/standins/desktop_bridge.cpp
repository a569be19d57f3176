#include "platform/standins/desktop_bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/log.h"
#include "engine/player.h"

namespace tavelo::engine::java {
namespace {

class DesktopObject : public Object {
public:
    explicit DesktopObject(std::string cls) : className_(std::move(cls)) {}
    const std::string& className() const override { return className_; }

private:
    std::string className_;
};

const std::string& ClassOf(const ObjectRef& object) {
    static const std::string none;
    return object ? object->className() : none;
}

std::string StringArgument(const std::vector<Value>& args, std::size_t index) {
    if (index >= args.size() || !std::holds_alternative<std::string>(args[index])) {
        throw JavaError("java.lang.IllegalArgumentException", "a String argument is expected");
    }
    return std::get<std::string>(args[index]);
}

std::string LocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "";
}

std::string FirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The phone's battery manager numbers: unknown 1, charging 2, discharging 3, not charging 4,
// full 5.
int BatteryStatus(const std::string& text) {
    if (text == "Charging")
        return 2;
    if (text == "Discharging")
        return 3;
    if (text == "Not charging")
        return 4;
    if (text == "Full")
        return 5;
    return 1;
}

}  // namespace

std::pair<std::string, std::string> LanguageAndArea(const std::string& locale) {
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return {"en", ""};
    }
    std::size_t underscore = name.find('_');
    std::string language = name.substr(0, underscore);
    std::string area = underscore == std::string::npos ? "" : name.substr(underscore + 1);
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(area.begin(), area.end(), area.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return {language, area};
}

DesktopBridge::DesktopBridge(std::string powerSupplyDir)
    : powerSupplyDir_(std::move(powerSupplyDir)) {
    DefineNativeTools();
    DefineIMEPlugin();
}

void DesktopBridge::Define(const std::string& className, const std::string& method, Method body) {
    methods_[{className, method}] = std::move(body);
}

// A listener that will report nothing says so the first time it is opened, not at every opening.
void DesktopBridge::SayOnce(bool& said, const char* line) {
    if (!said) {
        said = true;
        Log::Info(line);
    }
}

void DesktopBridge::DefineNativeTools() {
    const std::string tools = "com.p.NativeTools";
    Define(tools, "copyTextToClipboard", [this](const std::vector<Value>& args) -> Value {
        clipboard_.SetText(StringArgument(args, 0));
        return Void{};
    });
    Define(tools, "getTextFromClipboard",
           [this](const std::vector<Value>&) -> Value { return clipboard_.Text(); });
    Define(tools, "getLanguageEnv", [](const std::vector<Value>&) -> Value {
        return LanguageAndArea(LocaleFromEnvironment()).first;
    });
    Define(tools, "getLocalAreaName", [](const std::vector<Value>&) -> Value {
        return LanguageAndArea(LocaleFromEnvironment()).second;
    });
    Define(tools, "nativeGetPicture", [](const std::vector<Value>&) -> Value {
        Log::Info("NativeTools: this desktop has no picture picker; the request gets no answer");
        return Void{};
    });
    Define(tools, "nativeOpenPowerListener", [this](const std::vector<Value>&) -> Value {
        std::string info = BatteryInfo();
        if (info.empty()) {
            SayOnce(saidNoBattery_,
                    "NativeTools: this desktop has no battery; the listener reports nothing");
        } else {
            Player::Current().SendMessage("NativeTools", "RefreshPowerInfo", info);
        }
        return Void{};
    });
    Define(tools, "openSemaphoreListener", [this](const std::vector<Value>&) -> Value {
        SayOnce(saidNoRadio_,
                "NativeTools: this desktop has no radio; the signal listener reports nothing");
        return Void{};
    });
}

// A desktop types on its own keyboard: there is no soft keyboard to show, so no height is ever
// reported and the keyboard is never active.
void DesktopBridge::DefineIMEPlugin() {
    const std::string ime = "c.IMEPlguin";
    Define(ime, "activePlguin", [](const std::vector<Value>&) -> Value { return Void{}; });
    Define(ime, "openIME", [](const std::vector<Value>&) -> Value {
        Log::Info("IMEPlugin: this desktop has no soft keyboard; nothing opens");
        return Void{};
    });
    Define(ime, "closeIME", [](const std::vector<Value>&) -> Value { return Void{}; });
    Define(ime, "isActiveToShow", [](const std::vector<Value>&) -> Value { return false; });
}

std::string DesktopBridge::BatteryInfo() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(powerSupplyDir_, ec)) {
        if (FirstLine(entry.path() / "type") != "Battery") {
            continue;
        }
        std::string capacity = FirstLine(entry.path() / "capacity");
        if (capacity.empty() || !std::all_of(capacity.begin(), capacity.end(), [](unsigned char c) {
                return std::isdigit(c) != 0;
            })) {
            continue;
        }
        return capacity + ":" + std::to_string(BatteryStatus(FirstLine(entry.path() / "status")));
    }
    return "";
}

ObjectRef DesktopBridge::FindClass(const std::string& name) {
    bool known =
        name == kPlayerClass || std::any_of(methods_.begin(), methods_.end(),
                                            [&](const auto& m) { return m.first.first == name; });
    if (!known) {
        throw JavaError("java.lang.ClassNotFoundException", name);
    }
    return std::make_shared<DesktopObject>(name);
}

Value DesktopBridge::GetStaticField(const ObjectRef& cls, const std::string& field, Type) {
    if (ClassOf(cls) == kPlayerClass && field == "currentActivity") {
        return ObjectRef(std::make_shared<DesktopObject>(kDesktopActivityClass));
    }
    throw JavaError("java.lang.NoSuchFieldError",
                    ClassOf(cls) + "." + field + " (no JVM on this desktop)");
}

Value DesktopBridge::GetField(const ObjectRef& object, const std::string& field, Type) {
    throw JavaError("java.lang.NoSuchFieldError",
                    ClassOf(object) + "." + field + " (no JVM on this desktop)");
}

ObjectRef DesktopBridge::NewObject(const ObjectRef& cls, const std::vector<Value>&) {
    return std::make_shared<DesktopObject>(ClassOf(cls));
}

Value DesktopBridge::CallStatic(const ObjectRef& cls, const std::string& method,
                                const std::vector<Value>& args, Type) {
    return Invoke(cls, method, args);
}

Value DesktopBridge::Call(const ObjectRef& object, const std::string& method,
                          const std::vector<Value>& args, Type) {
    return Invoke(object, method, args);
}

Value DesktopBridge::Invoke(const ObjectRef& target, const std::string& method,
                            const std::vector<Value>& args) {
    auto it = methods_.find({ClassOf(target), method});
    if (it == methods_.end()) {
        throw JavaError("java.lang.NoSuchMethodError", ClassOf(target) + "." + method);
    }
    return it->second(args);
}

}  // namespace tavelo::engine::java
