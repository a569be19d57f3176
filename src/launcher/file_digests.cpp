#include "launcher/file_digests.h"

#include <algorithm>
#include <exception>

#include "common/utility.h"
#include "engine/log.h"

namespace tavelo {

FileDigests::FileDigests(std::vector<std::string> paths)
    : paths_(std::move(paths)), digests_(paths_.size()), remaining_(paths_.size()) {
    // One worker per core: hashing is bound by the processor when the files are in the page
    // cache, and by the disk otherwise, where more readers do not help.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min(cores, paths_.size());
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this] { Work(); });
    }
}

FileDigests::~FileDigests() {
    stopping_.store(true, std::memory_order_relaxed);
    for (auto& worker : workers_) {
        worker.join();
    }
}

std::string FileDigests::Digest(const std::string& path) {
    try {
        return qx::Utility::SHA1File(path);
    } catch (const std::exception& e) {
        engine::Log::Error("cannot hash " + path + ": " + e.what());
        return "";
    }
}

void FileDigests::ForEach(std::size_t count, const std::function<void(std::size_t)>& work) {
    // Calls are handed out in runs, so that the workers do not meet on the counter for each.
    constexpr std::size_t kRun = 64;
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t start;
             (start = next.fetch_add(kRun, std::memory_order_relaxed)) < count;) {
            for (std::size_t i = start; i < std::min(start + kRun, count); ++i) {
                work(i);
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::clamp<std::size_t>(count / kRun, 1, cores);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
        helpers.emplace_back(run);
    }
    run();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// Each worker takes the next file not yet taken, so a large file keeps one worker busy while
// the others go on with the rest.
void FileDigests::Work() {
    while (!stopping_.load(std::memory_order_relaxed)) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= paths_.size()) {
            return;
        }
        digests_[i] = Digest(paths_[i]);
        remaining_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace tavelo
