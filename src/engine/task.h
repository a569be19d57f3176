#pragma once
// Resumable tasks: C++20 coroutines that the player steps once per frame.
//
//   Task Fade(Component& c) { co_await NextFrame(); co_await WaitSeconds(0.5); }
//
// A task runs inside StartTask up to its first suspension. A task may co_await another Task,
// which then runs as part of it (same name, same owner, stopped together).
#include <coroutine>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace tavelo::engine {

struct TaskState;
class Scheduler;

class [[nodiscard]] Task {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept;
        void await_resume() const noexcept {}
    };

    struct promise_type {
        TaskState* root = nullptr;
        std::coroutine_handle<> continuation;
        std::exception_ptr error;

        Task get_return_object() { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        FinalAwaiter final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    Handle handle() const { return handle_; }
    bool valid() const { return static_cast<bool>(handle_); }

    // Awaiting a task runs it as part of the awaiting one.
    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(Handle parent) noexcept;
    void await_resume();

private:
    Handle handle_;
};

// What a suspended task waits for. The scheduler checks it in the right step of the frame.
struct TaskWait {
    enum class Kind { None, NextFrame, EndOfFrame, Seconds, Until };
    Kind kind = Kind::None;
    long long frame = 0;  // frame in which the wait began (NextFrame, EndOfFrame)
    double deadline = 0;  // player time to reach (Seconds)
    std::function<bool()> until;
};

class Component;

struct TaskState {
    std::string name;  // empty for unnamed tasks
    Component* owner = nullptr;
    Task task;
    TaskWait wait;
    std::coroutine_handle<> resumePoint;  // innermost coroutine to resume
    bool running = false;
    bool stopped = false;
    bool finished = false;
};

namespace detail {
// Records the wait on the task that runs `h`, and the player's clock the waits are measured on.
void SetWait(Task::Handle h, TaskWait wait);
double PlayerTime();
long long PlayerFrame();
}  // namespace detail

// Base of the frame and time awaitables.
template <typename Derived>
struct WaitAwaiter {
    void await_suspend(Task::Handle h) { detail::SetWait(h, static_cast<Derived*>(this)->Wait()); }
    void await_resume() const noexcept {}
};

// Resumes in the task step of the next frame.
struct NextFrame : WaitAwaiter<NextFrame> {
    bool await_ready() const noexcept { return false; }
    TaskWait Wait() const { return {TaskWait::Kind::NextFrame, detail::PlayerFrame(), 0, {}}; }
};

// Resumes after the UI step of the current frame (of the next frame when already past it).
struct EndOfFrame : WaitAwaiter<EndOfFrame> {
    bool await_ready() const noexcept { return false; }
    TaskWait Wait() const { return {TaskWait::Kind::EndOfFrame, detail::PlayerFrame(), 0, {}}; }
};

// Resumes in the first frame whose time has reached now + seconds.
struct WaitSeconds : WaitAwaiter<WaitSeconds> {
    explicit WaitSeconds(double s) : seconds(s) {}
    double seconds;
    bool await_ready() const noexcept { return false; }
    TaskWait Wait() const {
        return {TaskWait::Kind::Seconds, 0, detail::PlayerTime() + seconds, {}};
    }
};

// Goes on at once when the predicate holds, else in the first task step in which it does.
struct WaitUntil : WaitAwaiter<WaitUntil> {
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    std::function<bool()> predicate;
    bool await_ready() const { return predicate(); }
    TaskWait Wait() const { return {TaskWait::Kind::Until, 0, 0, predicate}; }
};

// `co_await *request` inside a task: resumes once the HTTP request is done.
class HttpRequest;
WaitUntil operator co_await(const HttpRequest& request);

}  // namespace tavelo::engine
