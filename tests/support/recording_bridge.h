#pragma once
// A Java bridge for tests: records every call with its arguments and answers from a script.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavelo/java_bridge.h"

namespace tavelo::testing {

class RecordingBridge : public engine::java::Bridge {
public:
    using Object = engine::java::Object;
    using ObjectRef = engine::java::ObjectRef;
    using Type = engine::java::Type;
    using Value = engine::java::Value;

    struct Record {
        std::string kind;       // "FindClass", "GetStaticField", "GetField", "NewObject",
                                // "CallStatic", "Call"
        std::string className;  // the class, or the class of the object called
        std::string member;     // field or method name; empty for FindClass and NewObject
        std::vector<Value> args;
    };

    explicit RecordingBridge(bool android = true) : android_(android) {}

    // Scripts the answer of a field read or call of `member` on `className`.
    void Answer(const std::string& className, const std::string& member, Value value);
    // Makes that field read or call throw a JavaError carrying `message`.
    void Throw(const std::string& className, const std::string& member, const std::string& message);

    const std::vector<Record>& calls() const { return calls_; }
    // The calls of `member` on `className`, in order.
    std::vector<Record> CallsOf(const std::string& className, const std::string& member) const;
    void ClearCalls() { calls_.clear(); }
    // Objects handed out and not yet released by their holders.
    long LiveObjects() const;

    bool IsAndroid() const override { return android_; }
    ObjectRef FindClass(const std::string& name) override;
    Value GetStaticField(const ObjectRef& cls, const std::string& field, Type type) override;
    Value GetField(const ObjectRef& object, const std::string& field, Type type) override;
    ObjectRef NewObject(const ObjectRef& cls, const std::vector<Value>& args) override;
    Value CallStatic(const ObjectRef& cls, const std::string& method,
                     const std::vector<Value>& args, Type result) override;
    Value Call(const ObjectRef& object, const std::string& method, const std::vector<Value>& args,
               Type result) override;

private:
    Value Respond(const std::string& kind, const ObjectRef& target, const std::string& member,
                  const std::vector<Value>& args, Type type);
    ObjectRef MakeObject(const std::string& className);

    bool android_;
    std::vector<Record> calls_;
    std::map<std::pair<std::string, std::string>, Value> answers_;
    std::map<std::pair<std::string, std::string>, std::string> throws_;
    std::vector<std::weak_ptr<Object>> handedOut_;
};

}  // namespace tavelo::testing
