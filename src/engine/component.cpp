/*
 * Passes a component's task calls on to the player of its scene object, with the component itself
 * as the owner, and looks up its message methods by name; object_ is still null in a constructor,
 * so tasks can start from Awake at the earliest.
 */
#include "engine/component.h"

#include "engine/player.h"

namespace tavelo::engine {

Player& Component::player() const { return object_->player(); }

void Component::StartTask(Task task) { player().StartTask(this, "", std::move(task)); }

void Component::StartTask(const std::string& name, Task task) {
    player().StartTask(this, name, std::move(task));
}

void Component::StopTask(const std::string& name) { player().StopTask(this, name); }

void Component::StopAllTasks() { player().StopAllTasks(this); }

bool Component::IsTaskRunning(const std::string& name) const {
    return player().IsTaskRunning(this, name);
}

const Component::MessageMethod* Component::FindMessage(const std::string& method) const {
    auto it = messages_.find(method);
    return it != messages_.end() ? &it->second : nullptr;
}

// A second registration under the same name replaces the first.
void Component::RegisterMessage(const std::string& method, MessageMethod handler) {
    messages_[method] = std::move(handler);
}

}  // namespace tavelo::engine
