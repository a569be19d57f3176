#include "engine/clock.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace tavelo::engine {
namespace {
Clock* g_current = nullptr;
}

Clock& Clock::Current() {
    static RealClock real;
    return g_current != nullptr ? *g_current : real;
}

Clock* Clock::SetCurrent(Clock* clock) {
    Clock* previous = g_current;
    g_current = clock;
    return previous;
}

std::int64_t RealClock::UtcNowTicks() const {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochTicks +
           std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

std::int64_t RealClock::LocalOffsetTicks(std::int64_t utcTicks) const {
    std::int64_t seconds = (utcTicks - kUnixEpochTicks) / kTicksPerSecond;
    if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
        // time_t has 32 bits here (32-bit ARM): a date after 2038 or before 1902 is looked up
        // whole 28-year periods nearer 1970. From 1901 to 2099 the calendar repeats every 28
        // years, leap days and weekdays included, so the zone's rules give the same offset.
        constexpr std::int64_t kPeriod = std::int64_t{10227} * 86400;
        constexpr std::int64_t kMax = std::numeric_limits<std::time_t>::max();
        constexpr std::int64_t kMin = std::numeric_limits<std::time_t>::min();
        if (seconds > kMax) {
            seconds -= ((seconds - kMax) / kPeriod + 1) * kPeriod;
        } else if (seconds < kMin) {
            seconds += ((kMin - seconds) / kPeriod + 1) * kPeriod;
        }
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<std::int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

}  // namespace tavelo::engine
