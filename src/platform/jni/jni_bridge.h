#pragma once
// The Java bridge over JNI, to a JVM that runs the app's Java classes (a phone's, or a desktop
// JVM started with the app's classes on its class path).
//
// Classes are found by name through the class loader of the engine's player class, captured
// when the bridge is made, so that threads that the JVM did not start find the app's classes as
// well. A method's JNI signature follows from the argument values (String, int, boolean, float)
// and the result type; a call with an object argument or an object result is matched against
// the class's public methods instead, an object argument accepting a parameter of its class or
// of any class or interface above it. Every local reference of a call is released when the call
// returns; handles hold global references. A Java exception is cleared on the Java side and
// thrown as JavaError with the exception's class and message. A thread that the JVM does not
// know is attached for the call and detached when it returns.
//
// The player class's static native SendMessage(object, method, arg) is registered here: any
// Java thread may call it, and the message is delivered to the running player in its next frame.
#include <jni.h>

#include <memory>

#include "tavelo/java_bridge.h"

namespace tavelo::engine::java {

class JniBridge : public Bridge {
public:
    // `vm` runs, and the calling thread finds the player class (on a phone, the thread of
    // JNI_OnLoad; on a desktop, the thread that started the JVM). Throws JavaError when the
    // player class is not on the class path.
    explicit JniBridge(JavaVM* vm);
    ~JniBridge() override;
    JniBridge(const JniBridge&) = delete;
    JniBridge& operator=(const JniBridge&) = delete;

    // The host activity that the app's calls go to: the player's static field "currentActivity".
    void SetCurrentActivity(const ObjectRef& activity);

    bool IsAndroid() const override { return true; }
    ObjectRef FindClass(const std::string& name) override;
    Value GetStaticField(const ObjectRef& cls, const std::string& field, Type type) override;
    Value GetField(const ObjectRef& object, const std::string& field, Type type) override;
    ObjectRef NewObject(const ObjectRef& cls, const std::vector<Value>& args) override;
    Value CallStatic(const ObjectRef& cls, const std::string& method,
                     const std::vector<Value>& args, Type result) override;
    Value Call(const ObjectRef& object, const std::string& method, const std::vector<Value>& args,
               Type result) override;

private:
    class Impl;
    std::unique_ptr<const Impl> impl_;
};

}  // namespace tavelo::engine::java
