#pragma once
// The Java bridge to the phone's native side: class handles by name, static fields, new
// instances, and static or instance calls by name. A Java error surfaces as JavaError.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavelo::engine::java {

// A Java exception: its class ("java.lang.IllegalStateException") and message. what() reads
// as the exception's own text, "class: message".
class JavaError : public std::runtime_error {
public:
    // An error that names no Java class of its own (a bridge without a JVM).
    explicit JavaError(const std::string& text) : std::runtime_error(text), message_(text) {}
    JavaError(std::string javaClass, std::string message)
        : std::runtime_error(message.empty() ? javaClass : javaClass + ": " + message),
          javaClass_(std::move(javaClass)),
          message_(std::move(message)) {}

    const std::string& javaClass() const { return javaClass_; }
    const std::string& javaMessage() const { return message_; }

private:
    std::string javaClass_;
    std::string message_;
};

// A Java object or class reference; released when the last handle goes.
class Object {
public:
    virtual ~Object() = default;
    virtual const std::string& className() const = 0;
};
using ObjectRef = std::shared_ptr<Object>;

struct Void {
    friend bool operator==(Void, Void) { return true; }
};
using Value = std::variant<Void, std::string, int, bool, float, ObjectRef>;

enum class Type { Void, String, Int, Boolean, Float, Object };

class Bridge {
public:
    virtual ~Bridge() = default;
    // False on a desktop host: Android-only paths then do nothing.
    virtual bool IsAndroid() const = 0;
    virtual ObjectRef FindClass(const std::string& name) = 0;
    virtual Value GetStaticField(const ObjectRef& cls, const std::string& field, Type type) = 0;
    virtual Value GetField(const ObjectRef& object, const std::string& field, Type type) = 0;
    virtual ObjectRef NewObject(const ObjectRef& cls, const std::vector<Value>& args = {}) = 0;
    virtual Value CallStatic(const ObjectRef& cls, const std::string& method,
                             const std::vector<Value>& args, Type result) = 0;
    virtual Value Call(const ObjectRef& object, const std::string& method,
                       const std::vector<Value>& args, Type result) = 0;
};

// The engine's Android player class, whose static field "currentActivity" is the host activity.
inline constexpr const char* kPlayerClass = "com.tavelo.engine.Player";

}  // namespace tavelo::engine::java

// The same names in the front door's one namespace.
namespace tavelo {
namespace java = engine::java;
}  // namespace tavelo
