#include "engine/clock.h"

#include <chrono>
#include <ctime>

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
    std::time_t t = static_cast<std::time_t>((utcTicks - kUnixEpochTicks) / kTicksPerSecond);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<std::int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

}  // namespace tavelo::engine
