#pragma once
// NativeHost: where the system meets the app's native side. Calls go through the player's Java
// bridge, synchronously, on the main thread; the native side answers with messages (a method
// name and one text) to named scene objects, delivered on the main thread in the next frame.
#include <string>

#include "tavelo/java_bridge.h"

namespace tavelo {

class NativeHost {
public:
    // The app's native classes, by their fully qualified names.
    static constexpr const char* kNativeToolsClass = "com.p.NativeTools";
    static constexpr const char* kIMEPluginClass = "c.IMEPlguin";
    static constexpr const char* kNotifyClass = "com.tolvar.notify.PlexaAdapter";
    static constexpr const char* kSaveAndShareClass = "com.tolvar.util.SaveAndShare";

    // The Java bridge of the running player.
    static engine::java::Bridge& Java();
    // A class handle by name.
    static engine::java::ObjectRef Class(const std::string& className);
    // A new instance through the constructor without arguments.
    static engine::java::ObjectRef NewInstance(const std::string& className);
    // The host activity: the static field "currentActivity" of the engine's player class,
    // read anew at every call.
    static engine::java::ObjectRef CurrentActivity();

    // The native side's way in: a message to the scene object `object`, for its component's
    // method `method`. Any thread may call it.
    static void SendMessage(const std::string& object, const std::string& method,
                            const std::string& arg);
};

}  // namespace tavelo
