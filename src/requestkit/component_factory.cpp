/*
 * Creates the host object lazily, relying on the held reference testing false once its object is
 * destroyed.
 */
#include "requestkit/component_factory.h"

#include "engine/player.h"

namespace duvosdk::Plexa {

tavelo::engine::SceneObject& ComponentFactory::DuvoSceneObject() {
    if (!duvoSceneObject) {
        duvoSceneObject = &tavelo::engine::Player::Current().CreateObject(SceneObjectName);
    }
    return *duvoSceneObject.get();
}

}  // namespace duvosdk::Plexa
