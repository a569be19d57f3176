/*
 * Carries a request from running to done, whether it is awaited by a task, waited on by a thread
 * or aborted. The transport and Abort both end in Complete, where the first call wins and later
 * ones change nothing.
 */
#include "tavelo/http_client.h"

#include "engine/task.h"

namespace tavelo::engine {

WaitUntil operator co_await(const HttpRequest& request) {
    // Holds a reference, so the request must outlive the wait.
    return WaitUntil([&request] { return request.IsDone(); });
}

HttpRequest::~HttpRequest() {
    if (!IsDone()) {
        Abort();
    }
}

void HttpRequest::Wait() const {
    std::unique_lock lock(mutex_);
    doneSignal_.wait(lock, [this] { return IsDone(); });
}

void HttpRequest::Abort() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that it runs without the lock, which Complete also takes.
        handler = abortHandler_;
    }
    if (handler) {
        handler();
    }
    // Done at once, so a caller that aborts never waits on the transport to notice.
    Complete(HttpResult::ConnectionError, 0, "", "Request aborted", {});
}

void HttpRequest::SetAbortHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    abortHandler_ = std::move(handler);
}

void HttpRequest::Complete(HttpResult result, long status, std::string body, std::string error,
                           HttpFields headers, const std::function<void()>& commit) {
    {
        std::lock_guard lock(mutex_);
        if (IsDone()) {
            return;
        }
        // Runs under the lock and after the done check, so an abort comes wholly before or after
        // it.
        if (commit) {
            try {
                commit();
            } catch (const std::exception& e) {
                result = HttpResult::DataProcessingError;
                body.clear();
                error = e.what();
            }
        }
        result_ = result;
        status_ = status;
        body_ = std::move(body);
        error_ = std::move(error);
        headers_ = std::move(headers);
        abortHandler_ = nullptr;
        // Set last, so a reader who sees it also sees the results.
        done_.store(true, std::memory_order_release);
    }
    doneSignal_.notify_all();
}

}  // namespace tavelo::engine
