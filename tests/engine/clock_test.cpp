#include "engine/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/fake_clock.h"

namespace tavelo::engine {
namespace {

// Sets the process's time zone for the test's lifetime.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(Clock, TheRealClockCountsTicksSinceYearOne) {
    ScopedTimeZone zone("CST-8");  // eight hours east of UTC, without a time-zone database
    RealClock clock;
    std::int64_t expected =
        kUnixEpochTicks + static_cast<std::int64_t>(std::time(nullptr)) * kTicksPerSecond;
    EXPECT_NEAR(static_cast<double>(clock.UtcNowTicks()), static_cast<double>(expected),
                5.0 * kTicksPerSecond);
    EXPECT_EQ(clock.LocalOffsetTicks(clock.UtcNowTicks()), 8 * 3600 * kTicksPerSecond);
    // 18 digits for present-day dates.
    EXPECT_EQ(std::to_string(clock.LocalNowTicks()).size(), 18u);
}

TEST(Clock, TheLocalOffsetFollowsTheZonesRulesBeyondTheYears1902To2037) {
    // New York's rule, without a time-zone database: daylight time from the second Sunday of
    // March to the first Sunday of November. Where time_t has 32 bits (32-bit ARM), a summer
    // date after 2038 would wrap into 1914 and read as winter.
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        std::int64_t unixSeconds;
        int offsetHours;
    };
    for (const Case& c : {Case{2540203200, -4},    // 2050-06-30 12:00 UTC
                          Case{2552558400, -5},    // 2050-11-20 12:00 UTC
                          Case{3802766400, -4},    // 2090-07-03 12:00 UTC
                          Case{-2240524800, -5}})  // 1899-01-01 00:00 UTC
    {
        EXPECT_EQ(RealClock().LocalOffsetTicks(kUnixEpochTicks + c.unixSeconds * kTicksPerSecond),
                  c.offsetHours * 3600 * kTicksPerSecond)
            << c.unixSeconds;
    }
}

TEST(Clock, AFakeClockIsCurrentWhileItLives) {
    Clock* real = &Clock::Current();
    {
        testing::FakeClock outer(kUnixEpochTicks, 3600 * kTicksPerSecond);
        EXPECT_EQ(&Clock::Current(), &outer);
        EXPECT_EQ(Clock::Current().LocalNowTicks(), kUnixEpochTicks + 3600 * kTicksPerSecond);
        outer.AdvanceSeconds(1.5);
        EXPECT_EQ(outer.UtcNowTicks(), kUnixEpochTicks + 15'000'000);
        {
            testing::FakeClock inner;
            EXPECT_EQ(&Clock::Current(), &inner);
        }
        EXPECT_EQ(&Clock::Current(), &outer);  // a nested fake gives the clock back
    }
    EXPECT_EQ(&Clock::Current(), real);
}

}  // namespace
}  // namespace tavelo::engine
