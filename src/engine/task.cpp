/*
 * Control passes between nested coroutines by returning the handle to run next, so a long chain of
 * awaits need not grow the stack. An awaited task takes over its parent's root state, and a wait
 * made at any depth is recorded there with the handle to resume. An error stored by an awaited
 * task is rethrown in the parent.
 */
#include "engine/task.h"

#include <stdexcept>

#include "engine/player.h"

namespace tavelo::engine {

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        if (handle_) {
            handle_.destroy();
        }
        handle_ = std::exchange(other.handle_, {});
    }
    return *this;
}

Task::~Task() {
    if (handle_) {
        handle_.destroy();
    }
}

std::coroutine_handle<> Task::FinalAwaiter::await_suspend(Handle h) noexcept {
    if (auto next = h.promise().continuation) {
        return next;
    }
    // A task that nobody awaits has no continuation; the no-op handle gives control back to
    // whoever resumed it.
    return std::noop_coroutine();
}

std::coroutine_handle<> Task::await_suspend(Handle parent) noexcept {
    handle_.promise().root = parent.promise().root;
    handle_.promise().continuation = parent;
    if (auto* root = parent.promise().root) {
        root->resumePoint = handle_;
    }
    return handle_;
}

void Task::await_resume() {
    if (handle_ && handle_.promise().error) {
        std::rethrow_exception(handle_.promise().error);
    }
}

namespace detail {

void SetWait(Task::Handle h, TaskWait wait) {
    TaskState* root = h.promise().root;
    if (root == nullptr) {
        throw std::logic_error("a task waited without being started by a component");
    }
    root->wait = std::move(wait);
    root->resumePoint = h;
}

double PlayerTime() { return Player::Current().time(); }

long long PlayerFrame() { return Player::Current().frameCount(); }

}  // namespace detail
}  // namespace tavelo::engine
