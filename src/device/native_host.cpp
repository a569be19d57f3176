/*
 * Gives static access to the running player's Java bridge and message queue. The player is looked
 * up again on each call and no handle is kept here, so callers hold on to the references they
 * need.
 */
#include "device/native_host.h"

#include "engine/player.h"

namespace tavelo {

engine::java::Bridge& NativeHost::Java() { return engine::Player::Current().java(); }

engine::java::ObjectRef NativeHost::Class(const std::string& className) {
    return Java().FindClass(className);
}

engine::java::ObjectRef NativeHost::NewInstance(const std::string& className) {
    return Java().NewObject(Class(className));
}

engine::java::ObjectRef NativeHost::CurrentActivity() {
    auto activity = Java().GetStaticField(Class(engine::java::kPlayerClass), "currentActivity",
                                          engine::java::Type::Object);
    // The field comes back as a general value; std::get takes out the object reference requested
    // by Type::Object.
    return std::get<engine::java::ObjectRef>(activity);
}

void NativeHost::SendMessage(const std::string& object, const std::string& method,
                             const std::string& arg) {
    engine::Player::Current().SendMessage(object, method, arg);
}

}  // namespace tavelo
