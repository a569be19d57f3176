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

void Clock::SetCurrent(Clock* clock) { g_current = clock; }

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

FakeClock::FakeClock(std::int64_t utcTicks, std::int64_t localOffsetTicks)
    : utc_(utcTicks), offset_(localOffsetTicks), previous_(g_current) {
    Clock::SetCurrent(this);
}

FakeClock::~FakeClock() {
    if (g_current == this) {
        Clock::SetCurrent(previous_);
    }
}

}  // namespace tavelo::engine
