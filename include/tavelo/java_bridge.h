#pragma once
/// @file
/// The Java bridge to the phone's native side: class handles by name, static fields, new
/// instances, and static or instance calls by name. A Java error surfaces as JavaError.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavelo/export.h"

namespace tavelo::engine::java {

/// A Java exception: its class ("java.lang.IllegalStateException") and message. what() reads
/// as the exception's own text, "class: message".
class TAVELO_API JavaError : public std::runtime_error {
public:
    /// An error that names no Java class of its own (a bridge without a JVM).
    explicit JavaError(const std::string& text) : std::runtime_error(text), message_(text) {}
    /// The exception of Java class `javaClass` with its `message`.
    JavaError(std::string javaClass, std::string message)
        : std::runtime_error(message.empty() ? javaClass : javaClass + ": " + message),
          javaClass_(std::move(javaClass)),
          message_(std::move(message)) {}

    /// The Java class of the exception, "" when it names none.
    const std::string& javaClass() const { return javaClass_; }
    /// The exception's message alone.
    const std::string& javaMessage() const { return message_; }

private:
    std::string javaClass_;
    std::string message_;
};

/// A Java object or class reference; released when the last handle goes.
class TAVELO_API Object {
public:
    virtual ~Object() = default;
    /// The Java class of the object, or the class itself, in dotted form.
    virtual const std::string& className() const = 0;
};
/// A held Java reference.
using ObjectRef = std::shared_ptr<Object>;

/// The result of a Java method that returns nothing.
struct Void {
    /// Every Void is the same.
    friend bool operator==(Void, Void) { return true; }
};
/// An argument passed to Java or a value that Java gives back.
using Value = std::variant<Void, std::string, int, bool, float, ObjectRef>;

/// The Java type of a field or of a method's result.
enum class Type {
    Void,     ///< no value (a method only)
    String,   ///< java.lang.String, as std::string
    Int,      ///< int
    Boolean,  ///< boolean
    Float,    ///< float
    Object,   ///< any other reference, as ObjectRef
};

/// The Java bridge service. Main thread only; every call may throw JavaError.
class TAVELO_API Bridge {
public:
    virtual ~Bridge() = default;
    /// False on a desktop host: Android-only paths then do nothing.
    virtual bool IsAndroid() const = 0;
    /// The class of dotted name `name` ("com.tavelo.engine.Player").
    virtual ObjectRef FindClass(const std::string& name) = 0;
    /// The static field `field` of `cls`, read as `type`.
    virtual Value GetStaticField(const ObjectRef& cls, const std::string& field, Type type) = 0;
    /// The instance field `field` of `object`, read as `type`.
    virtual Value GetField(const ObjectRef& object, const std::string& field, Type type) = 0;
    /// A new instance of `cls`, its constructor chosen by the arguments' types.
    virtual ObjectRef NewObject(const ObjectRef& cls, const std::vector<Value>& args = {}) = 0;
    /// Calls the static method `method` of `cls`, which returns a `result`.
    virtual Value CallStatic(const ObjectRef& cls, const std::string& method,
                             const std::vector<Value>& args, Type result) = 0;
    /// Calls the instance method `method` of `object`, which returns a `result`.
    virtual Value Call(const ObjectRef& object, const std::string& method,
                       const std::vector<Value>& args, Type result) = 0;
};

/// The engine's Android player class, whose static field "currentActivity" is the host activity.
inline constexpr const char* kPlayerClass = "com.tavelo.engine.Player";

}  // namespace tavelo::engine::java

/// The same names in the front door's one namespace.
namespace tavelo {
namespace java = engine::java;
}  // namespace tavelo
