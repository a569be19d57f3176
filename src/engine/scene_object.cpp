/*
 * Keeps the transform tree, the component list and the handles that detect destruction. Parents
 * and children are linked by raw pointers that SetParent updates on both sides, while components
 * are owned here and leave only through TakeDestroyedComponents.
 */
#include "engine/scene_object.h"

#include <algorithm>
#include <iterator>

namespace tavelo::engine {

SceneObject::SceneObject(Player& player, std::string name)
    : player_(player), name_(std::move(name)) {}

SceneObject::~SceneObject() = default;

bool SceneObject::activeInHierarchy() const {
    for (const SceneObject* o = this; o != nullptr; o = o->parent_) {
        if (!o->active_) {
            return false;
        }
    }
    return true;
}

void SceneObject::SetParent(SceneObject* parent) {
    if (parent_ != nullptr) {
        auto& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = parent;
    if (parent_ != nullptr) {
        parent_->children_.push_back(this);
    }
}

Vector3 SceneObject::PositionRelativeTo(const SceneObject* ancestor) const {
    Vector3 p;
    // Adds local positions upwards, leaving out the ancestor's own. With x 1 under a parent at x
    // 10, the result is 1 relative to that parent and 11 with a null ancestor.
    for (const SceneObject* o = this; o != nullptr && o != ancestor; o = o->parent_) {
        p.x += o->localPosition.x;
        p.y += o->localPosition.y;
        p.z += o->localPosition.z;
    }
    return p;
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
    Component& c = *component;
    // The owner is set and the component listed before Awake, so Awake can already reach its
    // object and siblings.
    c.object_ = this;
    components_.push_back(std::move(component));
    c.Awake();
}

bool SceneObject::Holds(const Component* component) const {
    return std::any_of(components_.begin(), components_.end(),
                       [&](const auto& c) { return c.get() == component && !c->destroyed(); });
}

void SceneObject::TakeDestroyedComponents(std::vector<std::unique_ptr<Component>>& graveyard) {
    // The stable partition keeps live components in the order they were added, which is also their
    // update order.
    auto dead = std::stable_partition(components_.begin(), components_.end(),
                                      [](const auto& c) { return !c->destroyed(); });
    std::move(dead, components_.end(), std::back_inserter(graveyard));
    components_.erase(dead, components_.end());
}

// A handle made from null stays empty and reports itself destroyed.
ObjectRef::ObjectRef(SceneObject* object) {
    if (object != nullptr) {
        object_ = object->weak_from_this();
    }
}

bool ObjectRef::IsDestroyed() const {
    auto object = object_.lock();
    return object == nullptr || object->destroyed();
}

}  // namespace tavelo::engine
