#pragma once
// ComponentFactory: the kit's host scene object "PlexaDuvoSDKPlugin", on which its requests and
// its push identity live. The host belongs to the active scene: it is made on first use, and
// made anew on the next use once a scene change has destroyed it (taking the requests still in
// flight with it, without their callbacks).
#include <cstdint>
#include <string>

#include "engine/scene_object.h"

namespace duvosdk::Plexa {

class ComponentFactory {
public:
    static inline const std::string SceneObjectName = "PlexaDuvoSDKPlugin";

    enum class IfNotExist : std::int32_t { AddNew = 0, ReturnNull = 1 };

    // A new component of type T on the host.
    template <typename T>
    static T& AddComponent() {
        return DuvoSceneObject().AddComponent<T>();
    }

    // The host's component of type T; when it has none, a new one (AddNew) or nullptr
    // (ReturnNull).
    template <typename T>
    static T* GetComponent(IfNotExist ifNotExist) {
        tavelo::engine::SceneObject& host = DuvoSceneObject();
        if (T* existing = host.GetComponent<T>()) {
            return existing;
        }
        return ifNotExist == IfNotExist::AddNew ? &host.AddComponent<T>() : nullptr;
    }

    // Forgets the host (test fixtures).
    static void Reset() { duvoSceneObject = {}; }

private:
    static tavelo::engine::SceneObject& DuvoSceneObject();

    static inline tavelo::engine::ObjectRef duvoSceneObject;
};

}  // namespace duvosdk::Plexa
