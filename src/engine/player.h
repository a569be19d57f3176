#pragma once
// The engine's player: owns the scene objects, steps the frame, runs the tasks, delivers
// messages to named scene objects and reaches the services of the platform.
//
// A frame, RunFrame(dt): (1) deliver queued messages, (2) Start and Update of active
// components, (3) resume tasks whose wait is over, (4) draw the UI, (5) resume end-of-frame
// waits. Everything runs on the thread that calls RunFrame, except SendMessage, which any
// thread may call.
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene_object.h"
#include "engine/task.h"
#include "tavelo/player_services.h"

namespace tavelo::engine {

class Clock;

class Player {
public:
    explicit Player(PlayerServices services);
    // The app's end: every live component hears OnApplicationQuit, then every object is
    // destroyed (OnDestroy), while this is still the current player; only then does it stop
    // being current. Other threads can no longer queue messages from the start of it.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The player of this process; the engine's static calls (finding scene objects, starting
    // bridges) go through it.
    static Player& Current();
    static bool HasCurrent();
    // Queues a message (as SendMessage) for the current player, from any thread, safe against
    // players starting and ending meanwhile: a player that is going no longer takes messages.
    // False when no player runs or it is ending.
    static bool SendToCurrent(std::string object, std::string method, std::string arg);

    // Scene objects.
    SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
    // The first live scene object of that name, active or not, or nullptr.
    SceneObject* Find(std::string_view name) const;
    // Marks the object and its children destroyed at once (their handles say so, their tasks
    // stop, OnDestroy runs); the memory goes at the end of the frame.
    void Destroy(SceneObject& object);
    // Destroys one component the same way: its tasks stop and OnDestroy runs at once, it is no
    // longer found, updated or sent messages, and it leaves its object at the end of the frame.
    void Destroy(Component& component);
    // A scene change: destroys every object not marked to survive.
    void LoadScene();
    std::vector<SceneObject*> Objects() const;

    // The frame.
    void RunFrame(double deltaSeconds);
    // A frame that runs longer than this (real time) is warned about once: the game logic may
    // be stuck in a loop.
    static constexpr std::chrono::seconds kLongFrame{1};
    // Logs that warning once the current frame has run past kLongFrame; the game logic's
    // runtime calls it while its code runs, RunFrame at the frame's end. Main thread.
    void CheckFrameDuration();
    double time() const { return time_; }
    double deltaTime() const { return delta_; }
    long long frameCount() const { return frame_; }

    // Messages. SendMessage may be called from any thread; the message is delivered on the
    // main thread in the next frame. SendMessageNow delivers inside the call. An unknown
    // object or method is dropped with a warning line; the result says whether it was delivered.
    // The queue holds at most kMaxQueuedMessageBytes of text; a message beyond it is dropped,
    // with one warning until the next frame empties the queue.
    void SendMessage(std::string object, std::string method, std::string arg);
    static constexpr std::size_t kMaxQueuedMessageBytes = 16 << 20;
    bool SendMessageNow(const std::string& object, const std::string& method,
                        const std::string& arg);

    // The arguments the process was started with, the program first. The host hands them
    // over at start; a player without them has none.
    void SetCommandLineArgs(std::vector<std::string> args) { commandLineArgs_ = std::move(args); }
    const std::vector<std::string>& commandLineArgs() const { return commandLineArgs_; }
    // The device's unique identifier, as the host hands it over at start (empty without one).
    void SetDeviceUniqueIdentifier(std::string id) { deviceUniqueIdentifier_ = std::move(id); }
    const std::string& deviceUniqueIdentifier() const { return deviceUniqueIdentifier_; }

    // An error of the game logic that nothing caught (a callback of it that raised): one error
    // line, and a word to the handler that watches for them (the launcher, while a new release
    // is on trial), if any.
    void GameLogicFailed(const std::string& error);
    void SetGameLogicErrorHandler(std::function<void(const std::string&)> handler) {
        gameLogicError_ = std::move(handler);
    }

    // The app.
    void Quit(int exitCode);  // the player ends after the current frame
    bool quitRequested() const { return quitRequested_; }
    int exitCode() const { return exitCode_; }
    void OpenURL(const std::string& url);
    void SetOpenUrlHandler(std::function<void(const std::string&)> handler);
    const std::vector<std::string>& openedUrls() const { return openedUrls_; }
    void SetPaused(bool paused);
    void SetDrawHandler(std::function<void()> handler) { draw_ = std::move(handler); }

    // Tasks (components call these through their own StartTask and StopTask).
    void StartTask(Component* owner, std::string name, Task task);
    void StopTask(Component* owner, const std::string& name);
    void StopAllTasks(Component* owner);
    bool IsTaskRunning(const Component* owner, const std::string& name) const;
    std::size_t RunningTaskCount() const;

    // Services.
    const Config& config() const;
    Files& files() const;
    SettingsStore& settings() const;
    HttpClient& http() const;
    Resolver& resolver() const;
    IcmpEcho& icmp() const;
    java::Bridge& java() const;
    HotUpdateRuntime& runtime() const;
    Clipboard& clipboard() const;

private:
    // Marks a component destroyed, stops its tasks and runs its OnDestroy, once.
    void Retire(Component& component);
    struct QueuedMessage {
        std::string object, method, arg;
    };

    void Resume(TaskState& state);
    void ResumeWhere(const std::function<bool(const TaskState&)>& ready);
    void Sweep();
    void DestroyNow(SceneObject& object);
    bool Deliver(const QueuedMessage& message);

    PlayerServices services_;
    std::vector<std::shared_ptr<SceneObject>> objects_;
    std::vector<std::shared_ptr<SceneObject>> graveyard_;
    bool componentsDestroyed_ = false;  // some live object holds a destroyed component
    std::list<std::unique_ptr<TaskState>> tasks_;
    std::mutex messagesMutex_;
    std::vector<QueuedMessage> messages_;
    std::size_t queuedBytes_ = 0;   // under messagesMutex_
    bool queueFullWarned_ = false;  // under messagesMutex_
    std::function<void()> draw_;
    std::function<void(const std::string&)> openUrl_;
    std::function<void(const std::string&)> gameLogicError_;
    std::vector<std::string> openedUrls_;
    std::vector<std::string> commandLineArgs_;
    std::string deviceUniqueIdentifier_;
    double time_ = 0;
    double delta_ = 0;
    std::chrono::steady_clock::time_point frameStarted_;
    bool longFrameWarned_ = false;
    long long frame_ = 0;
    bool inFrame_ = false;
    bool quitRequested_ = false;
    int exitCode_ = 0;
    Player* previous_ = nullptr;
    bool ending_ = false;  // under g_currentMutex: the destructor has begun
};

}  // namespace tavelo::engine
