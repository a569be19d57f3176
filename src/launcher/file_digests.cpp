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
