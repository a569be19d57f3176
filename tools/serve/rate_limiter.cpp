// RateLimiter: fixed windows per key, dropped once they have passed.
#include "tools/serve/rate_limiter.h"

namespace tavelo::tools {

RateLimiter::RateLimiter(std::size_t limit, Clock::duration window, std::size_t maxKeys)
    : limit_(limit), window_(window), maxKeys_(maxKeys) {}

// The key's window at `now`, a fresh one when it has passed; none when the table is full.
RateLimiter::Window* RateLimiter::Current(const std::string& key, Clock::time_point now) {
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        if (windows_.size() >= maxKeys_ && now - sweptAt_ >= std::chrono::seconds(1)) {
            // At most one sweep of the passed windows a second, so that a full table of live
            // keys does not cost a sweep per call.
            std::erase_if(windows_,
                          [&](const auto& entry) { return now - entry.second.start >= window_; });
            sweptAt_ = now;
        }
        if (windows_.size() >= maxKeys_) {
            return nullptr;
        }
        it = windows_.emplace(key, Window{now, 0}).first;
    } else if (now - it->second.start >= window_) {
        it->second = Window{now, 0};
    }
    return &it->second;
}

bool RateLimiter::Allows(const std::string& key, Clock::time_point now, std::size_t count) {
    std::lock_guard lock(mutex_);
    const Window* window = Current(key, now);
    return window != nullptr && window->count + count <= limit_;
}

std::size_t RateLimiter::Used(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const Window* window = Current(key, now);
    return window != nullptr ? window->count : limit_;
}

bool RateLimiter::Take(const std::string& key, Clock::time_point now, std::size_t count) {
    std::lock_guard lock(mutex_);
    Window* window = Current(key, now);
    if (window == nullptr) {
        return false;
    }
    window->count += count;
    return window->count <= limit_;
}

}  // namespace tavelo::tools
