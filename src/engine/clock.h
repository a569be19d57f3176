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
    static void SetCurrent(Clock* clock);  // nullptr restores the real clock
};

class RealClock : public Clock {
public:
    std::int64_t UtcNowTicks() const override;
    std::int64_t LocalOffsetTicks(std::int64_t utcTicks) const override;
};

// A clock that only moves when told to. Installs itself as the current clock while it lives,
// and gives the clock back to the one it replaced.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::int64_t utcTicks = kUnixEpochTicks + 1'700'000'000LL * kTicksPerSecond,
                       std::int64_t localOffsetTicks = 0);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t UtcNowTicks() const override { return utc_; }
    std::int64_t LocalOffsetTicks(std::int64_t) const override { return offset_; }

    void SetUtcTicks(std::int64_t ticks) { utc_ = ticks; }
    void SetLocalOffsetTicks(std::int64_t ticks) { offset_ = ticks; }
    void AdvanceSeconds(double seconds) {
        utc_ += static_cast<std::int64_t>(seconds * static_cast<double>(kTicksPerSecond));
    }

private:
    std::int64_t utc_;
    std::int64_t offset_;
    Clock* previous_;
};

}  // namespace tavelo::engine
