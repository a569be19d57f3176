#include "common/reference_collector.h"

#include <algorithm>

namespace qx {

void ReferenceCollector::OnAfterDeserialize() {
    m_Dict.clear();
    for (const auto& entry : m_ReferenceObjects) {
        m_Dict[entry.key] = entry.sceneObject;
    }
    isReady = true;
}

tavelo::engine::SceneObject* ReferenceCollector::GetSceneObject(const std::string& key) {
    if (!isReady) {
        OnAfterDeserialize();
    }
    auto it = m_Dict.find(key);
    return it != m_Dict.end() ? it->second.get() : nullptr;
}

tavelo::engine::Component* ReferenceCollector::GetComponent(const std::string& key,
                                                            const std::type_info& type) {
    tavelo::engine::SceneObject* object = GetSceneObject(key);
    if (object == nullptr) {
        return nullptr;
    }
    for (const auto& component : object->components()) {
        const tavelo::engine::Component& c = *component;
        if (typeid(c) == type) {
            return component.get();
        }
    }
    return nullptr;
}

// Byte order of UTF-8 keys is code-point order, which is code-unit order for every key
// without characters outside the Basic Multilingual Plane.
void ReferenceCollector::SortObjects() {
    std::sort(m_ReferenceObjects.begin(), m_ReferenceObjects.end(),
              ReferenceCollectorDataComparer());
}

}  // namespace qx
