#pragma once
// Scene objects: a name, an active flag, components, a place in the transform tree, a flag
// to survive scene changes. The player owns them; code that keeps one across frames holds an
// ObjectRef or ComponentRef, which can tell when the object (or the component) has been
// destroyed.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/component.h"

namespace tavelo::engine {

struct Vector3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

class SceneObject : public std::enable_shared_from_this<SceneObject> {
public:
    SceneObject(Player& player, std::string name);
    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    const std::string& name() const { return name_; }
    Player& player() const { return player_; }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void SetActive(bool active) { active_ = active; }

    bool destroyed() const { return destroyed_; }
    void DontDestroyOnLoad() { survives_ = true; }
    bool survivesSceneChange() const { return survives_; }

    // Adds a component and runs its Awake.
    template <typename T, typename... Args>
    T& AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T& component = *owned;
        Attach(std::move(owned));
        return component;
    }

    // The first live component of type T, or nullptr.
    template <typename T>
    T* GetComponent() const {
        for (const auto& c : components_) {
            if (c->destroyed()) {
                continue;
            }
            if (auto* typed = dynamic_cast<T*>(c.get())) {
                return typed;
            }
        }
        return nullptr;
    }

    // Every component, including one destroyed in this frame (its memory goes at the end of
    // the frame).
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    // Whether `component` is one of this object's live components.
    bool Holds(const Component* component) const;

    // Transform tree. Positions are local to the parent.
    SceneObject* parent() const { return parent_; }
    const std::vector<SceneObject*>& children() const { return children_; }
    void SetParent(SceneObject* parent);
    Vector3 localPosition;
    // Position relative to `ancestor` (or to the root when it is not an ancestor).
    Vector3 PositionRelativeTo(const SceneObject* ancestor) const;

private:
    friend class Player;
    void Attach(std::unique_ptr<Component> component);
    // Moves the destroyed components out, so that their memory goes with `graveyard`.
    void TakeDestroyedComponents(std::vector<std::unique_ptr<Component>>& graveyard);

    Player& player_;
    std::string name_;
    bool active_ = true;
    bool destroyed_ = false;
    bool survives_ = false;
    std::vector<std::unique_ptr<Component>> components_;
    SceneObject* parent_ = nullptr;
    std::vector<SceneObject*> children_;
};

// A handle that outlives its object safely.
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(SceneObject* object);  // NOLINT: a handle is made from an object implicitly
    bool IsDestroyed() const;
    SceneObject* get() const { return IsDestroyed() ? nullptr : object_.lock().get(); }
    SceneObject* operator->() const { return get(); }
    explicit operator bool() const { return !IsDestroyed(); }

private:
    std::weak_ptr<SceneObject> object_;
};

template <typename T>
class ComponentRef {
public:
    ComponentRef() = default;
    ComponentRef(T* component)  // NOLINT
        : object_(component != nullptr ? &component->sceneObject() : nullptr),
          component_(component) {}
    // The component is only compared with its object's live ones, never read, so a handle to
    // one whose memory has gone still answers.
    bool IsDestroyed() const {
        return component_ == nullptr || object_.IsDestroyed() || !object_->Holds(component_);
    }
    T* get() const { return IsDestroyed() ? nullptr : component_; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return !IsDestroyed(); }

private:
    ObjectRef object_;
    T* component_ = nullptr;
};

}  // namespace tavelo::engine
