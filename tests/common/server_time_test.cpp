/*
 * Checks how server time is worked out from the device clock and the last synchronisation, and how
 * ticks, Unix seconds and date-times convert into one another. A fake clock set to 1,700,000,000
 * Unix seconds at UTC+2 plays the device, so expected values are exact. The tests share one
 * ServerTime instance, whose state is reset before and after each of them.
 */
#include "common/server_time.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace tavelo {
namespace {

using engine::kTicksPerSecond;
using engine::kUnixEpochTicks;

constexpr std::int64_t kHour = 3600 * kTicksPerSecond;

class ServerTimeTest : public ::testing::Test {
protected:
    void SetUp() override { ServerTime::Reset(); }
    void TearDown() override { ServerTime::Reset(); }

    // The offset of two hours is deliberately not zero: a conversion that left it out would be
    // 7200 seconds off and fail.
    testing::FakeClock clock{kUnixEpochTicks + 1'700'000'000LL * kTicksPerSecond, 2 * kHour};
    ServerTime& time = ServerTime::Instance();
};

TEST_F(ServerTimeTest, CurrentFollowsTheDeviceClockFromTheLastSync) {
    EXPECT_EQ(time.LocalCurrent(), 1'700'000'000);
    EXPECT_EQ(time.Current(), time.LocalCurrent()) << "before any synchronisation";

    time.SyncTime(5'000, 8);
    clock.AdvanceSeconds(10);
    // 5'000 at the sync plus the 10 seconds the device clock has moved since.
    EXPECT_EQ(time.Current(), 5'010);
    EXPECT_EQ(time.timezone, 8);

    time.SyncTime(9'000, 0);
    EXPECT_EQ(time.Current(), 9'000) << "a new point replaces the old one";

    ServerTime::Reset();
    EXPECT_EQ(ServerTime::Instance().nLastSyncServerTime, 0);
    EXPECT_EQ(&ServerTime::Instance(), &time) << "the reset keeps the instance";
}

TEST_F(ServerTimeTest, SameDayIsTheSameUtcDayByTruncatingDivision) {
    EXPECT_FALSE(ServerTime::IsSameDay(0, 86400));
    EXPECT_TRUE(ServerTime::IsSameDay(0, 86399));
    // -1 / 86400 truncates to 0, so the second before the epoch shares day 0 with second 0.
    EXPECT_TRUE(ServerTime::IsSameDay(-1, 0));
}

TEST_F(ServerTimeTest, TickAndSecondConversions) {
    EXPECT_EQ(time.GetNowTick(kUnixEpochTicks), 0);
    EXPECT_EQ(time.GetNowTick(kUnixEpochTicks + kTicksPerSecond), 1000);
    // The 8 hours come off even though the kind says Utc: epoch + 8 h gives second 0.
    EXPECT_EQ(time.FromDateTime({kUnixEpochTicks + 8 * kHour, DateTime::Kind::Utc}), 0)
        << "read as UTC+8";
    EXPECT_EQ(time.GetServerTime({kUnixEpochTicks + 10 * kTicksPerSecond, DateTime::Kind::Utc}),
              10);
    // A local reading is taken back through the device's offset (UTC+2 here).
    EXPECT_EQ(time.GetServerTime(
                  {kUnixEpochTicks + 2 * kHour + 10 * kTicksPerSecond, DateTime::Kind::Local}),
              10);
}

TEST_F(ServerTimeTest, DateTimesAreDeviceLocal) {
    DateTime t = time.GetDateTime(60);
    EXPECT_EQ(t.kind, DateTime::Kind::Local);
    EXPECT_EQ(t.ticks, kUnixEpochTicks + 2 * kHour + 60 * kTicksPerSecond);
    EXPECT_EQ(time.GetDateTimeByTime32(60).ticks, t.ticks);
    DateTime m = time.ConvertIntDateTime(1500);
    EXPECT_EQ(m.kind, DateTime::Kind::Local);
    EXPECT_EQ(m.ticks, kUnixEpochTicks + 2 * kHour + 1500 * engine::kTicksPerMillisecond);
    EXPECT_EQ(time.GetServerTime(t), 60) << "local and back";
}

}  // namespace
}  // namespace tavelo
