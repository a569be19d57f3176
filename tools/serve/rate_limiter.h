#pragma once
// RateLimiter: at most so many events per key (a client address, a mobile number) within a
// window of time, the account service's and the push service's defence against floods.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavelo::tools {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // `limit` events per key in a window of `window`, counted from the key's first event in it.
    // At most `maxKeys` keys are followed: when they are all in use within their windows, a new
    // key is refused, so that a flood of keys cannot grow the table without bound.
    RateLimiter(std::size_t limit, Clock::duration window, std::size_t maxKeys = 100'000);

    // Whether `count` more events of `key` at `now` stay within its limit, counting nothing.
    bool Allows(const std::string& key, Clock::time_point now, std::size_t count = 1);
    // The events of `key` counted in its window at `now`.
    std::size_t Used(const std::string& key, Clock::time_point now);
    // Counts one event of `key` at `now` (or `count` of them); false when that takes the key
    // over its limit, and then the events are counted all the same.
    bool Take(const std::string& key, Clock::time_point now, std::size_t count = 1);

    // Thread-safe: every call holds the limiter's own lock.

private:
    struct Window {
        Clock::time_point start;
        std::size_t count = 0;
    };
    Window* Current(const std::string& key, Clock::time_point now);

    std::size_t limit_;
    Clock::duration window_;
    std::size_t maxKeys_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
    Clock::time_point sweptAt_{};
};

}  // namespace tavelo::tools
