#include "engine/player.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "engine/log.h"

namespace tavelo::engine {
namespace {

// The current player. Other threads reach it only through SendToCurrent, under this lock,
// which a player takes to become current and to stop being current before it goes.
std::atomic<Player*> g_current{nullptr};
std::mutex g_currentMutex;

// Turns a missing service into an exception at its first use, so a player can be built with only
// the services its logic needs.
template <typename T>
T& Require(T* service, const char* name) {
    if (service == nullptr) {
        throw std::logic_error(std::string("the player has no ") + name);
    }
    return *service;
}

}  // namespace

Player::Player(PlayerServices services) : services_(services) {
    std::lock_guard lock(g_currentMutex);
    // Players can nest: one built while another is current remembers it, and its destructor makes
    // that one current again.
    previous_ = g_current;
    g_current = this;
}

Player::~Player() {
    {
        // First of all, so that no other thread queues a message while the player goes. It stays
        // the current player until its objects are gone: their quit and destroy hooks reach the
        // platform's services through it (the quit logs out of the native notification module).
        std::lock_guard lock(g_currentMutex);
        ending_ = true;
    }
    for (auto& object : Objects()) {
        for (auto& c : object->components()) {
            if (!c->destroyed()) {
                c->OnApplicationQuit();
            }
        }
    }
    for (auto& object : Objects()) {
        if (!object->destroyed()) {
            DestroyNow(*object);
        }
    }
    tasks_.clear();
    graveyard_.clear();
    objects_.clear();
    std::lock_guard lock(g_currentMutex);
    if (g_current == this) {
        g_current = previous_;
    }
}

Player& Player::Current() {
    Player* current = g_current;
    if (current == nullptr) {
        throw std::logic_error("no player is running");
    }
    return *current;
}

bool Player::HasCurrent() { return g_current != nullptr; }

bool Player::SendToCurrent(std::string object, std::string method, std::string arg) {
    std::lock_guard lock(g_currentMutex);
    Player* current = g_current;
    if (current == nullptr || current->ending_) {
        return false;
    }
    current->SendMessage(std::move(object), std::move(method), std::move(arg));
    return true;
}

SceneObject& Player::CreateObject(std::string name, SceneObject* parent) {
    // Shared ownership is required: ObjectRef takes its weak pointer from the object, and RunFrame
    // keeps objects alive through copies of the pointer.
    auto object = std::make_shared<SceneObject>(*this, std::move(name));
    object->SetParent(parent);
    objects_.push_back(object);
    return *object;
}

// Searches in creation order, so of two live objects with the same name the older one is found.
SceneObject* Player::Find(std::string_view name) const {
    for (const auto& object : objects_) {
        if (!object->destroyed() && object->name() == name) {
            return object.get();
        }
    }
    return nullptr;
}

// Returns a snapshot, so callers can create or destroy objects while they walk it. An entry may be
// destroyed during the walk, so callers check again where it matters.
std::vector<SceneObject*> Player::Objects() const {
    std::vector<SceneObject*> all;
    for (const auto& object : objects_) {
        if (!object->destroyed()) {
            all.push_back(object.get());
        }
    }
    return all;
}

void Player::Destroy(SceneObject& object) {
    if (!object.destroyed()) {
        DestroyNow(object);
    }
}

void Player::DestroyNow(SceneObject& object) {
    // Set before any callback runs, so an OnDestroy that destroys this object again finds it
    // marked and does nothing.
    object.destroyed_ = true;
    // Works on a copy, because each destroyed child detaches itself from this object and so
    // shrinks the real list.
    for (SceneObject* child : std::vector<SceneObject*>(object.children())) {
        if (!child->destroyed()) {
            DestroyNow(*child);
        }
    }
    for (auto& c : object.components()) {
        Retire(*c);
    }
    object.SetParent(nullptr);
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [&](const auto& o) { return o.get() == &object; });
    if (it != objects_.end()) {
        // Moves ownership instead of dropping it: callers up the stack, often the object's own
        // component, may still be running code in it.
        graveyard_.push_back(std::move(*it));
        objects_.erase(it);
    }
}

void Player::Destroy(Component& component) {
    // Must come before Retire, which sets destroyed_ and would hide that this call is the one that
    // destroyed it. DestroyNow needs no such flag, as its components leave with their object.
    componentsDestroyed_ = componentsDestroyed_ || !component.destroyed_;
    Retire(component);
}

void Player::Retire(Component& component) {
    if (component.destroyed_) {
        return;
    }
    // Marked before OnDestroy runs, so the callback can't run twice and StartTask refuses new
    // tasks for this component from inside it.
    component.destroyed_ = true;
    StopAllTasks(&component);
    component.OnDestroy();
}

void Player::LoadScene() {
    // The destroyed check matters for children of a root already handled: they have been detached,
    // so they would otherwise look like roots themselves.
    for (SceneObject* object : Objects()) {
        // A child goes with its root: only roots decide whether they survive.
        if (!object->destroyed() && object->parent() == nullptr && !object->survivesSceneChange()) {
            DestroyNow(*object);
        }
    }
}

void Player::RunFrame(double deltaSeconds) {
    inFrame_ = true;
    frameStarted_ = std::chrono::steady_clock::now();
    longFrameWarned_ = false;
    delta_ = deltaSeconds;
    time_ += deltaSeconds;
    ++frame_;

    // (1) messages queued since the last frame
    std::vector<QueuedMessage> messages;
    {
        std::lock_guard lock(messagesMutex_);
        // Takes the whole queue in one swap and delivers without the lock, so a handler may call
        // SendMessage without deadlock. What it sends waits for the next frame.
        messages.swap(messages_);
        queuedBytes_ = 0;
        queueFullWarned_ = false;
    }
    for (const auto& m : messages) {
        Deliver(m);
    }

    // (2) Start and Update; objects and components added during the step wait for the next frame
    std::vector<std::shared_ptr<SceneObject>> objects = objects_;
    // The copied pointers keep each object alive through the step. Components are reached by index
    // up to a count taken beforehand, because AddComponent may reallocate the vector; none is
    // removed before the end of the frame, so indexes don't shift.
    for (const auto& object : objects) {
        std::size_t count = object->components().size();
        for (std::size_t i = 0; i < count; ++i) {
            // Checked for every component, since the one before may have destroyed or deactivated
            // the object.
            if (object->destroyed() || !object->activeInHierarchy()) {
                break;
            }
            Component& c = *object->components()[i];
            if (c.destroyed_) {
                continue;
            }
            if (!c.started_) {
                c.started_ = true;
                c.Start();
            }
            if (!object->destroyed()) {
                c.Update();
            }
        }
    }

    // (3) tasks whose wait is over
    ResumeWhere([this](const TaskState& s) {
        switch (s.wait.kind) {
            case TaskWait::Kind::NextFrame:
                // A wait recorded with frame 5 is not ready in frame 5 but is in frame 6.
                return frame_ > s.wait.frame;
            case TaskWait::Kind::Seconds:
                return time_ >= s.wait.deadline;
            case TaskWait::Kind::Until:
                return s.wait.until();
            default:
                // End-of-frame waits land here and are left for step 5.
                return false;
        }
    });

    // (4) the UI
    if (draw_) {
        draw_();
    }

    // (5) end-of-frame waits
    ResumeWhere([](const TaskState& s) { return s.wait.kind == TaskWait::Kind::EndOfFrame; });

    // Finished and stopped tasks go before the components they point to as owners.
    Sweep();
    if (componentsDestroyed_) {
        componentsDestroyed_ = false;
        // Components are first moved out of every object and freed together when this vector
        // leaves scope, so their destructors see component lists that are already tidy.
        std::vector<std::unique_ptr<Component>> removed;
        for (const auto& object : objects_) {
            object->TakeDestroyedComponents(removed);
        }
    }
    graveyard_.clear();
    // Runs while inFrame_ is still true, as the check does nothing outside a frame.
    CheckFrameDuration();
    inFrame_ = false;
}

// Warns at most once per frame, once the time since the frame started reaches kLongFrame.
void Player::CheckFrameDuration() {
    if (!inFrame_ || longFrameWarned_ ||
        std::chrono::steady_clock::now() - frameStarted_ < kLongFrame) {
        return;
    }
    longFrameWarned_ = true;
    Log::Warning("player: frame " + std::to_string(frame_) + " has run for more than " +
                 std::to_string(kLongFrame.count()) +
                 " s; the game logic may be stuck in a loop (SIGINT or SIGTERM stops it)");
}

void Player::ResumeWhere(const std::function<bool(const TaskState&)>& ready) {
    // Collects first and resumes afterwards, so a task started by a resumed one isn't picked up in
    // the same pass. The raw pointers hold because Sweep doesn't run before the pass ends.
    std::vector<TaskState*> due;
    for (auto& s : tasks_) {
        if (!s->stopped && !s->finished && !s->running && ready(*s)) {
            due.push_back(s.get());
        }
    }
    for (TaskState* s : due) {
        Resume(*s);
    }
}

void Player::Resume(TaskState& state) {
    // Checked again because a task resumed earlier in the same pass may have stopped this one.
    if (state.stopped || state.finished || state.running) {
        return;
    }
    // While this is set, stopping the task only flags it; destroying a coroutine that is executing
    // would pull its frame from under it.
    state.running = true;
    state.wait = {};
    state.resumePoint.resume();
    state.running = false;
    auto handle = state.task.handle();
    // Completion and errors are read from the task's own handle, not from resumePoint, which is
    // only where execution continues.
    if (handle.done()) {
        state.finished = true;
        if (auto error = handle.promise().error) {
            std::string what = "an unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            const std::string name = state.name.empty() ? std::string("(unnamed)") : state.name;
            Log::Error("task " + name + " failed: " + what);
            // A failure stays within its task: it is logged and passed to the owner, and the frame
            // goes on. The task already counts as finished when OnTaskFailed runs.
            if (state.owner != nullptr) {
                state.owner->OnTaskFailed(state.name, what);
            }
        }
    }
    if (state.stopped || state.finished) {
        // Frees the coroutine here, including one that was stopped while it ran.
        state.task = Task();
    }
}

void Player::Sweep() {
    // A stopped task that is still running is kept, because Resume further up the stack is using
    // its state.
    tasks_.remove_if([](const auto& s) { return (s->stopped || s->finished) && !s->running; });
}

void Player::StartTask(Component* owner, std::string name, Task task) {
    if (!task.valid()) {
        return;
    }
    // A destroyed component's memory goes at the end of the frame; a task of its own must not
    // be resumed after that.
    if (owner != nullptr &&
        (owner->destroyed_ || (owner->object_ != nullptr && owner->object_->destroyed()))) {
        Log::Warning("task " + (name.empty() ? std::string("(unnamed)") : name) +
                     " not started: its scene object " + owner->object_->name() +
                     " has been destroyed");
        return;
    }
    auto state = std::make_unique<TaskState>();
    state->name = std::move(name);
    state->owner = owner;
    state->task = std::move(task);
    // The state lives on the heap, so this pointer stays right when ownership moves into the list.
    state->task.handle().promise().root = state.get();
    state->resumePoint = state->task.handle();
    TaskState& s = *state;
    tasks_.push_back(std::move(state));
    // Runs the task at once up to its first wait, so a short one may be finished before StartTask
    // returns.
    Resume(s);
    // Inside a frame the entry must stay, since ResumeWhere may hold pointers into the list;
    // RunFrame sweeps it later.
    if (!inFrame_) {
        Sweep();
    }
}

// Names needn't be unique: every live task of this owner with that name is stopped. Entries stay
// in the list until the next Sweep.
void Player::StopTask(Component* owner, const std::string& name) {
    for (auto& s : tasks_) {
        if (s->owner == owner && s->name == name && !s->stopped && !s->finished) {
            s->stopped = true;
            if (!s->running) {
                s->task = Task();
            }
        }
    }
}

void Player::StopAllTasks(Component* owner) {
    for (auto& s : tasks_) {
        if (s->owner == owner && !s->stopped && !s->finished) {
            s->stopped = true;
            if (!s->running) {
                s->task = Task();
            }
        }
    }
}

bool Player::IsTaskRunning(const Component* owner, const std::string& name) const {
    return std::any_of(tasks_.begin(), tasks_.end(), [&](const auto& s) {
        return s->owner == owner && s->name == name && !s->stopped && !s->finished;
    });
}

std::size_t Player::RunningTaskCount() const {
    return static_cast<std::size_t>(std::count_if(
        tasks_.begin(), tasks_.end(), [](const auto& s) { return !s->stopped && !s->finished; }));
}

void Player::SendMessage(std::string object, std::string method, std::string arg) {
    const std::size_t bytes = object.size() + method.size() + arg.size();
    std::lock_guard lock(messagesMutex_);
    // A message that exactly reaches the limit is accepted. Only the first drop is logged until
    // RunFrame empties the queue, so a flood of messages doesn't flood the log.
    if (queuedBytes_ + bytes > kMaxQueuedMessageBytes) {
        if (!queueFullWarned_) {
            queueFullWarned_ = true;
            Log::Warning("player: the message queue holds " + std::to_string(queuedBytes_) +
                         " bytes, its limit; messages are dropped until the next frame takes "
                         "them (first dropped: " +
                         object + "." + method + ")");
        }
        return;
    }
    queuedBytes_ += bytes;
    messages_.push_back({std::move(object), std::move(method), std::move(arg)});
}

bool Player::SendMessageNow(const std::string& object, const std::string& method,
                            const std::string& arg) {
    return Deliver({object, method, arg});
}

bool Player::Deliver(const QueuedMessage& m) {
    SceneObject* target = Find(m.object);
    if (target == nullptr) {
        Log::Warning("message " + m.method + " dropped: no scene object named " + m.object);
        return false;
    }
    bool delivered = false;
    // Each component with a matching handler gets the message, not just the first. Components
    // added by a handler are beyond the count and don't.
    std::size_t count = target->components().size();
    for (std::size_t i = 0; i < count && !target->destroyed(); ++i) {
        const Component& c = *target->components()[i];
        if (c.destroyed_) {
            continue;
        }
        if (const auto* method = c.FindMessage(m.method)) {
            auto handler = *method;  // the handler may replace its own registration
            handler(m.arg);
            delivered = true;
        }
    }
    if (!delivered) {
        Log::Warning("message " + m.method + " dropped: " + m.object + " has no such method");
    }
    return delivered;
}

void Player::GameLogicFailed(const std::string& error) {
    Log::Error(error);
    if (gameLogicError_) {
        gameLogicError_(error);
    }
}

void Player::Quit(int exitCode) {
    // The first call decides the exit code: after Quit(2), a later Quit(0) changes nothing.
    if (!quitRequested_) {
        quitRequested_ = true;
        exitCode_ = exitCode;
    }
}

void Player::OpenURL(const std::string& url) {
    // Recorded even when no handler is set.
    openedUrls_.push_back(url);
    if (openUrl_) {
        openUrl_(url);
    }
}

void Player::SetOpenUrlHandler(std::function<void(const std::string&)> handler) {
    openUrl_ = std::move(handler);
}

void Player::SetPaused(bool paused) {
    for (SceneObject* object : Objects()) {
        for (auto& c : object->components()) {
            if (!c->destroyed()) {
                c->OnApplicationPause(paused);
            }
        }
    }
}

const Config& Player::config() const { return Require(services_.config, "configuration"); }
Files& Player::files() const { return Require(services_.files, "files"); }
SettingsStore& Player::settings() const { return Require(services_.settings, "settings store"); }
HttpClient& Player::http() const { return Require(services_.http, "HTTP client"); }
Resolver& Player::resolver() const { return Require(services_.resolver, "resolver"); }
IcmpEcho& Player::icmp() const { return Require(services_.icmp, "ICMP echo"); }
java::Bridge& Player::java() const { return Require(services_.java, "Java bridge"); }
HotUpdateRuntime& Player::runtime() const {
    return Require(services_.runtime, "hot-update runtime");
}
Clipboard& Player::clipboard() const { return Require(services_.clipboard, "clipboard"); }

}  // namespace tavelo::engine
