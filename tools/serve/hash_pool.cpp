// HashPool: a fixed set of workers taking the lightest job of a bounded queue; each caller
// waits for its own job.
#include "tools/serve/hash_pool.h"

#include <algorithm>
#include <exception>

namespace tavelo::tools {

struct HashPool::Job {
    const std::function<void()>* run;
    std::size_t weight;
    std::exception_ptr error;
    bool done = false;
    bool refused = false;  // its place was taken by a lighter job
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

bool HashPool::Run(const std::function<void()>& run, std::size_t weight) {
    Job job{&run, weight, nullptr, false, false, {}};
    std::unique_lock lock(mutex_);
    if (maxQueued_ == 0) {
        return false;
    }
    if (queue_.size() >= maxQueued_) {
        // The heaviest waiting job, the latest of equals, gives way to a lighter one.
        auto heaviest = queue_.begin();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if ((*it)->weight >= (*heaviest)->weight) {
                heaviest = it;
            }
        }
        if ((*heaviest)->weight <= weight) {
            return false;
        }
        (*heaviest)->refused = true;
        (*heaviest)->finished.notify_one();
        queue_.erase(heaviest);
    }
    // Behind every job of its weight or lighter: the queue stays in the order it is served.
    queue_.insert(std::upper_bound(queue_.begin(), queue_.end(), weight,
                                   [](std::size_t w, Job* queued) { return w < queued->weight; }),
                  &job);
    wake_.notify_one();
    job.finished.wait(lock, [&] { return job.done || job.refused; });
    if (job.refused) {
        return false;
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    return true;
}

void HashPool::Work() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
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
        job->finished.notify_one();
    }
}

}  // namespace tavelo::tools
