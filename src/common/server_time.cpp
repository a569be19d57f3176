#include "common/server_time.h"

#include "engine/clock.h"

namespace tavelo {
namespace {

using engine::kTicksPerMillisecond;
using engine::kTicksPerSecond;
using engine::kUnixEpochTicks;

constexpr std::int64_t kUtcPlus8Seconds = 8 * 3600;

ServerTime& Shared() {
    static ServerTime instance;
    return instance;
}

const engine::Clock& Clock() { return engine::Clock::Current(); }

// Unix seconds and device time are 32-bit and wrap after 2038-01-19, as the servers' do.
int To32(std::int64_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

}  // namespace

ServerTime& ServerTime::Instance() { return Shared(); }

// In place, so references to the instance stay good.
void ServerTime::Reset() { Shared() = ServerTime(); }

void ServerTime::SyncTime(int nServerTime, int mtimezone) {
    nLastSyncServerTime = nServerTime;
    fAppTimeAtSync = LocalCurrent();
    timezone = mtimezone;
}

int ServerTime::LocalCurrent() const {
    return To32(Clock().UtcNowTicks() / kTicksPerSecond - kUnixEpochTicks / kTicksPerSecond);
}

int ServerTime::Current() const {
    return To32(static_cast<std::int64_t>(nLastSyncServerTime) + LocalCurrent() - fAppTimeAtSync);
}

DateTime ServerTime::GetDateTime(int timeStamp) const {
    std::int64_t utc = kUnixEpochTicks + static_cast<std::int64_t>(timeStamp) * kTicksPerSecond;
    return {utc + Clock().LocalOffsetTicks(utc), DateTime::Kind::Local};
}

DateTime ServerTime::GetDateTimeByTime32(int time32) const { return GetDateTime(time32); }

std::int64_t ServerTime::GetNowTick(std::int64_t lTime) const {
    return (lTime - kUnixEpochTicks) / kTicksPerMillisecond;
}

std::int64_t ServerTime::FromDateTime(DateTime dateTime) const {
    return (dateTime.ticks - kUnixEpochTicks) / kTicksPerSecond - kUtcPlus8Seconds;
}

// The epoch's local reading plus the milliseconds: a later change of the zone's offset
// (daylight saving, new zone rules) is deliberately not applied.
DateTime ServerTime::ConvertIntDateTime(std::int64_t lTime) const {
    std::int64_t localEpoch = kUnixEpochTicks + Clock().LocalOffsetTicks(kUnixEpochTicks);
    return {localEpoch + lTime * kTicksPerMillisecond, DateTime::Kind::Local};
}

int ServerTime::GetServerTime(DateTime dTime) const {
    std::int64_t utc = dTime.ticks;
    if (dTime.kind != DateTime::Kind::Utc) {
        // A local reading: the offset in force is the one at the UTC instant it names.
        std::int64_t guess = dTime.ticks - Clock().LocalOffsetTicks(dTime.ticks);
        utc = dTime.ticks - Clock().LocalOffsetTicks(guess);
    }
    return To32((utc - kUnixEpochTicks) / kTicksPerSecond);
}

bool ServerTime::IsSameDay(int nTime1, int nTime2) { return nTime1 / 86400 == nTime2 / 86400; }

}  // namespace tavelo
