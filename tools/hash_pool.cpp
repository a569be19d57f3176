// HashPool: a fixed set of workers taking jobs from a bounded queue; each caller waits for its
// own job.
#include "tools/hash_pool.h"

#include <exception>

namespace tavelo::tools {

// Lives on the stack of the Run call that waits for it; the queue holds plain pointers. `done` is
// guarded by the pool's mutex, and `error` is written before `done` is set.
struct HashPool::Job {
    const std::function<void()>* run;
    std::exception_ptr error;
    bool done = false;
    std::condition_variable finished;
};

HashPool::HashPool(std::size_t workers, std::size_t maxQueued)
    : maxQueued_(workers == 0 ? 0 : maxQueued) {
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { Work(); });
    }
}

HashPool::~HashPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

bool HashPool::Run(const std::function<void()>& run) {
    Job job{&run, nullptr, false, {}};
    std::unique_lock lock(mutex_);
    // Jobs that a worker has already taken do not count. Without workers the limit is 0, so the
    // caller gets false at once instead of waiting for ever.
    if (queue_.size() >= maxQueued_) {
        return false;
    }
    queue_.push_back(&job);
    wake_.notify_one();
    job.finished.wait(lock, [&] { return job.done; });
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    return true;
}

void HashPool::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Reached with an empty queue only when stopping, so queued jobs are still run before the
        // worker ends.
        if (queue_.empty()) {
            return;
        }
        Job* job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        try {
            (*job->run)();
        } catch (...) {
            job->error = std::current_exception();
        }
        lock.lock();
        job->done = true;
        // Notified with the mutex held: the waiting caller cannot return and destroy the job until
        // the worker lets go.
        job->finished.notify_one();
    }
}

}  // namespace tavelo::tools
