#pragma once
// Wall clocks as ticks of 100 ns since 0001-01-01 00:00, the unit the stored settings use.
#include <cstdint>

namespace tavelo::engine {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
// 1970-01-01 00:00:00 as ticks since 0001-01-01.
inline constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t UtcNowTicks() const = 0;
    // Offset of the local time zone from UTC at the given UTC instant, in ticks.
    virtual std::int64_t LocalOffsetTicks(std::int64_t utcTicks) const = 0;
    std::int64_t LocalNowTicks() const {
        std::int64_t utc = UtcNowTicks();
        return utc + LocalOffsetTicks(utc);
    }

    // The clock every part of the system reads; a real clock unless a test installs another.
    static Clock& Current();
    // Installs `clock` (nullptr restores the real clock) and returns the one it replaced, or
    // nullptr for the real clock.
    static Clock* SetCurrent(Clock* clock);
};

class RealClock : public Clock {
public:
    std::int64_t UtcNowTicks() const override;
    std::int64_t LocalOffsetTicks(std::int64_t utcTicks) const override;
};

}  // namespace tavelo::engine
