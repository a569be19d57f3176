#pragma once
// The Java bridge of a desktop host. There is no JVM: the app's native classes are answered by
// desktop stand-ins, method by method. "com.p.NativeTools" uses the host's in-memory clipboard
// (clipboard(), which is also the engine's clipboard on a desktop), reads the language and area
// from the locale environment (LC_ALL, LC_MESSAGES, LANG) and reports the battery of the power
// supply folder once its listener is opened (or says once that it has none). It has no picture
// picker and no radio, so those requests get no answer, each saying so in one log line.
// "c.IMEPlguin" has no soft keyboard to show: it reports no height and is never active to show. The
// player class's "currentActivity" is the desktop's host activity (kDesktopActivityClass), whose
// methods the host defines. Anything else is a Java error, as a missing class or method would be on
// a phone.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tavelo/clipboard.h"
#include "tavelo/java_bridge.h"

namespace tavelo::engine::java {

// The class of the desktop host's activity.
inline constexpr const char* kDesktopActivityClass = "com.tavelo.desktop.HostActivity";

class DesktopBridge : public Bridge {
public:
    // A stand-in method: the call's arguments in, its result out.
    using Method = std::function<Value(const std::vector<Value>& args)>;

    explicit DesktopBridge(std::string powerSupplyDir = "/sys/class/power_supply");

    // Answers calls of `method` on `className` (static or on an instance) with `body`.
    void Define(const std::string& className, const std::string& method, Method body);

    // The desktop's clipboard: the player's clipboard service, so that the engine and the
    // native tools share one.
    MemoryClipboard& clipboard() { return clipboard_; }

    bool IsAndroid() const override { return false; }
    ObjectRef FindClass(const std::string& name) override;
    Value GetStaticField(const ObjectRef& cls, const std::string& field, Type type) override;
    Value GetField(const ObjectRef& object, const std::string& field, Type type) override;
    ObjectRef NewObject(const ObjectRef& cls, const std::vector<Value>& args) override;
    Value CallStatic(const ObjectRef& cls, const std::string& method,
                     const std::vector<Value>& args, Type result) override;
    Value Call(const ObjectRef& object, const std::string& method, const std::vector<Value>& args,
               Type result) override;

private:
    Value Invoke(const ObjectRef& target, const std::string& method,
                 const std::vector<Value>& args);
    void DefineNativeTools();
    void DefineIMEPlugin();
    // "level:status" of the first battery, the status as the phone's battery manager numbers it.
    std::string BatteryInfo() const;
    static void SayOnce(bool& said, const char* line);

    std::string powerSupplyDir_;
    MemoryClipboard clipboard_;
    bool saidNoBattery_ = false;
    bool saidNoRadio_ = false;
    std::map<std::pair<std::string, std::string>, Method> methods_;
};

// The language and area of a locale name such as "pt_BR.UTF-8": ("pt", "BR"). The POSIX
// locale, or none, reads as English without an area.
std::pair<std::string, std::string> LanguageAndArea(const std::string& locale);

}  // namespace tavelo::engine::java
