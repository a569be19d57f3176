#pragma once
// FileDigests: the SHA-1 digests of many files, hashed by a few worker threads while the main
// thread goes on with its frames. The result is what qx::Utility::SHA1File gives one file after
// another, in the order of the paths: 40 upper-case hexadecimal digits, or "" for a file that
// does not exist (or cannot be read, which is logged).
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/task.h"

namespace tavelo {

class FileDigests {
public:
    explicit FileDigests(std::vector<std::string> paths);
    // Workers finish the file in hand and stop; nothing is waited for beyond that.
    ~FileDigests();
    FileDigests(const FileDigests&) = delete;
    FileDigests& operator=(const FileDigests&) = delete;

    // One file's digest as the workers give it: "" for a file that is missing or cannot be read
    // (which is logged).
    static std::string Digest(const std::string& path);

    // Runs work(i) for every i below `count` on worker threads, the calling one among them, and
    // returns when every call has: for work on many files too short to be worth a frame's wait,
    // such as looking at each one's identity. Each call must touch only what is its own, and
    // must not throw.
    static void ForEach(std::size_t count, const std::function<void(std::size_t)>& work);

    bool IsDone() const { return remaining_.load(std::memory_order_acquire) == 0; }
    // Meaningful once IsDone() holds.
    const std::vector<std::string>& digests() const { return digests_; }

    // co_await digests inside a task.
    engine::WaitUntil operator co_await() const {
        return engine::WaitUntil([this] { return IsDone(); });
    }

private:
    void Work();

    std::vector<std::string> paths_;
    std::vector<std::string> digests_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> remaining_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};

}  // namespace tavelo
