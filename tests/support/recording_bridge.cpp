/*
 * Stands in for the Java side in tests. Field reads and method calls go through one routine, which
 * records the call and then throws the scripted error, returns the scripted answer or makes a
 * default, in that order. Class lookups and constructions do their own recording and error check,
 * and don't consult the scripted answers. An object is nothing but its class name, and that name
 * is the key under which scripts and records find it.
 */
#include "support/recording_bridge.h"

#include <algorithm>

namespace tavelo::testing {

using namespace engine::java;
namespace {

class RecordedObject : public Object {
public:
    explicit RecordedObject(std::string cls) : className_(std::move(cls)) {}
    const std::string& className() const override { return className_; }

private:
    std::string className_;
};

// The answer to an unscripted call, matched to the requested type so that the caller finds the
// kind of value it asked for. Respond makes an object for Type::Object before it gets here, so the
// empty reference is only a fallback.
Value DefaultOf(Type type) {
    switch (type) {
        case Type::Void:
            return Void{};
        case Type::String:
            return std::string();
        case Type::Int:
            return 0;
        case Type::Boolean:
            return false;
        case Type::Float:
            return 0.0f;
        case Type::Object:
            break;
    }
    return ObjectRef{};
}

const std::string& ClassOf(const ObjectRef& object) {
    // Static, because the function returns a reference: a null object yields an empty name that
    // outlives the call.
    static const std::string none;
    return object ? object->className() : none;
}

}  // namespace

void RecordingBridge::Answer(const std::string& className, const std::string& member, Value value) {
    // Assignment replaces an earlier script for the same pair, and an answer is not used up: it
    // serves every later call until it is replaced.
    answers_[{className, member}] = std::move(value);
}

void RecordingBridge::Throw(const std::string& className, const std::string& member,
                            const std::string& message) {
    throws_[{className, member}] = message;
}

std::vector<RecordingBridge::Record> RecordingBridge::CallsOf(const std::string& className,
                                                              const std::string& member) const {
    std::vector<Record> found;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(found),
                 [&](const Record& c) { return c.className == className && c.member == member; });
    return found;
}

long RecordingBridge::LiveObjects() const {
    return std::count_if(handedOut_.begin(), handedOut_.end(),
                         [](const std::weak_ptr<Object>& o) { return !o.expired(); });
}

ObjectRef RecordingBridge::MakeObject(const std::string& className) {
    auto object = std::make_shared<RecordedObject>(className);
    // Held weakly, so that this list doesn't keep the object alive and LiveObjects can tell which
    // ones have been released.
    handedOut_.push_back(object);
    return object;
}

Value RecordingBridge::Respond(const std::string& kind, const ObjectRef& target,
                               const std::string& member, const std::vector<Value>& args,
                               Type type) {
    const std::string& cls = ClassOf(target);
    // Recorded before the scripts are looked up, so a call that throws is in the records too.
    calls_.push_back({kind, cls, member, args});
    if (auto t = throws_.find({cls, member}); t != throws_.end()) {
        throw JavaError(t->second);
    }
    if (auto a = answers_.find({cls, member}); a != answers_.end()) {
        return a->second;
    }
    if (type == Type::Object) {
        // Calling "getB" on an object of class "A" gives an object of class "A.getB", so a test
        // can script the next call in a chain under that name.
        return MakeObject(cls + "." + member);
    }
    return DefaultOf(type);
}

ObjectRef RecordingBridge::FindClass(const std::string& name) {
    calls_.push_back({"FindClass", name, "", {}});
    // A failing lookup is scripted under the class name with an empty member.
    if (auto t = throws_.find({name, ""}); t != throws_.end()) {
        throw JavaError(t->second);
    }
    return MakeObject(name);
}

Value RecordingBridge::GetStaticField(const ObjectRef& cls, const std::string& field, Type type) {
    return Respond("GetStaticField", cls, field, {}, type);
}

Value RecordingBridge::GetField(const ObjectRef& object, const std::string& field, Type type) {
    return Respond("GetField", object, field, {}, type);
}

ObjectRef RecordingBridge::NewObject(const ObjectRef& cls, const std::vector<Value>& args) {
    const std::string& name = ClassOf(cls);
    calls_.push_back({"NewObject", name, "", args});
    // A failing constructor is scripted under "<init>", though its record has an empty member, the
    // same as a class lookup. CallsOf with an empty member therefore returns both kinds.
    if (auto t = throws_.find({name, "<init>"}); t != throws_.end()) {
        throw JavaError(t->second);
    }
    return MakeObject(name);
}

Value RecordingBridge::CallStatic(const ObjectRef& cls, const std::string& method,
                                  const std::vector<Value>& args, Type result) {
    return Respond("CallStatic", cls, method, args, result);
}

Value RecordingBridge::Call(const ObjectRef& object, const std::string& method,
                            const std::vector<Value>& args, Type result) {
    return Respond("Call", object, method, args, result);
}

}  // namespace tavelo::testing
