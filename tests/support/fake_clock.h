#pragma once
// The clock of unit tests.
#include <cstdint>

#include "engine/clock.h"

namespace tavelo::testing {

// Where a fake clock starts, in Unix seconds.
inline constexpr std::int64_t kFakeClockStartUnix = 1'700'000'000;

// A clock that only moves when told to. Installs itself as the current clock while it lives,
// and gives the clock back to the one it replaced.
class FakeClock : public engine::Clock {
public:
    explicit FakeClock(std::int64_t utcTicks = engine::kUnixEpochTicks +
                                               kFakeClockStartUnix * engine::kTicksPerSecond,
                       std::int64_t localOffsetTicks = 0);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::int64_t UtcNowTicks() const override { return utc_; }
    std::int64_t LocalOffsetTicks(std::int64_t) const override { return offset_; }

    void SetUtcTicks(std::int64_t ticks) { utc_ = ticks; }
    void SetLocalOffsetTicks(std::int64_t ticks) { offset_ = ticks; }
    void AdvanceSeconds(double seconds) {
        utc_ += static_cast<std::int64_t>(seconds * static_cast<double>(engine::kTicksPerSecond));
    }

private:
    std::int64_t utc_;
    std::int64_t offset_;
    engine::Clock* previous_;
};

}  // namespace tavelo::testing
