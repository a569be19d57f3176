#pragma once
// A component: the unit of behaviour on a scene object, with the engine's hooks, resumable
// tasks and message methods that the native side and other objects call by name.
#include <functional>
#include <map>
#include <string>

#include "engine/task.h"

namespace tavelo::engine {

class Player;
class SceneObject;

class Component {
public:
    using MessageMethod = std::function<void(const std::string&)>;

    Component() = default;
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // Hooks. Awake runs when the component is added, Start before its first Update.
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}
    virtual void OnDestroy() {}
    // A task of this component ended by an error that nothing inside it caught; the player has
    // logged it already. A component whose flow would otherwise wait for that task for good
    // takes its own way out here.
    virtual void OnTaskFailed(const std::string& /*task*/, const std::string& /*error*/) {}

    SceneObject& sceneObject() const { return *object_; }
    Player& player() const;
    // Destroyed on its own (Player::Destroy) or with its scene object.
    bool destroyed() const { return destroyed_; }

    // Starts a task; it runs inside this call up to its first suspension.
    void StartTask(Task task);
    void StartTask(const std::string& name, Task task);
    // Stops every running task of this component started under `name`; they never resume.
    void StopTask(const std::string& name);
    void StopAllTasks();
    bool IsTaskRunning(const std::string& name) const;

    // The method registered under `method`, or nullptr.
    const MessageMethod* FindMessage(const std::string& method) const;

protected:
    void RegisterMessage(const std::string& method, MessageMethod handler);

private:
    friend class SceneObject;
    friend class Player;
    SceneObject* object_ = nullptr;
    bool started_ = false;
    bool destroyed_ = false;
    std::map<std::string, MessageMethod> messages_;
};

}  // namespace tavelo::engine
