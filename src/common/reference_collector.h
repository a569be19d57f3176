#pragma once
// QX.ReferenceCollector: a table of named references to other scene objects, authored and
// saved with the scene, looked up by key through a dictionary built from it.
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/component.h"
#include "engine/scene_object.h"
#include "engine/serialization_callback_receiver.h"

namespace qx {

class ReferenceCollector final : public tavelo::engine::Component,
                                 public tavelo::engine::SerializationCallbackReceiver {
public:
    struct ReferenceCollectorData {
        std::string key;
        tavelo::engine::ObjectRef sceneObject;
    };
    // Ordinal order of the keys.
    struct ReferenceCollectorDataComparer {
        bool operator()(const ReferenceCollectorData& x, const ReferenceCollectorData& y) const {
            return x.key < y.key;
        }
    };

    // The authored table, in authored order; saved with the scene.
    std::vector<ReferenceCollectorData> m_ReferenceObjects;

    void OnBeforeSerialize() override {}
    // Rebuilds the dictionary from the table; when a key occurs twice the later entry wins.
    void OnAfterDeserialize() override;

    // The object under `key` (building the dictionary first when it has not been), or nullptr
    // when the key is absent or its object has been destroyed.
    tavelo::engine::SceneObject* GetSceneObject(const std::string& key);
    // That object's first component whose dynamic type is `type`, or nullptr.
    tavelo::engine::Component* GetComponent(const std::string& key, const std::type_info& type);
    template <typename T>
    T* GetComponent(const std::string& key) {
        tavelo::engine::SceneObject* object = GetSceneObject(key);
        return object != nullptr ? object->GetComponent<T>() : nullptr;
    }
    // These two read the dictionary as it stands; they do not build it.
    bool HasKey(const std::string& key) const { return m_Dict.contains(key); }
    int Count() const { return static_cast<int>(m_Dict.size()); }

    // Sorts the table by key (an authoring aid).
    void SortObjects();

    // The component's own scene object, which is also its transform in this engine.
    tavelo::engine::SceneObject& CachedTransform() const { return sceneObject(); }
    tavelo::engine::SceneObject& CachedSceneObject() const { return sceneObject(); }

private:
    bool isReady = false;
    std::map<std::string, tavelo::engine::ObjectRef> m_Dict;
};

}  // namespace qx
