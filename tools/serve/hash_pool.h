#pragma once
// HashPool: the account service's slow hashes on worker threads of their own behind a bounded
// queue, so that requests waiting for a hash hold no more than a few of the server's connection
// threads and content is never queued behind them. The queue is ordered by weight (the hashes
// its client had lately): a client that hashes little goes before those that flood, and takes
// the place of the heaviest when the queue is full.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavelo::tools {

class HashPool {
public:
    // `workers` threads; at most `maxQueued` jobs wait for one. With no workers every job is
    // refused, as if the queue were always full.
    HashPool(std::size_t workers, std::size_t maxQueued);
    ~HashPool();  // runs the jobs already queued, then joins the workers
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Runs `job` on a worker and waits until it has run; an exception it throws is thrown here.
    // False without running it when the queue is full of jobs no heavier than `weight` (at
    // once), or when a lighter job took its place while it waited. Thread-safe.
    bool Run(const std::function<void()>& job, std::size_t weight);

private:
    struct Job;
    void Work();

    std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tavelo::tools
