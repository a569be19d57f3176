#pragma once
// ServerTime: the server's clock as an offset from the device clock, and conversions between
// Unix seconds, Unix milliseconds, ticks and calendar date-times.
#include <cstdint>

namespace tavelo {

// A calendar value: ticks of 100 ns since 0001-01-01 and how to read them.
struct DateTime {
    enum class Kind { Unspecified, Utc, Local };
    std::int64_t ticks = 0;
    Kind kind = Kind::Unspecified;
};

class ServerTime {
public:
    static ServerTime& Instance();
    static void Reset();  // a fresh instance (test fixtures)

    int nLastSyncServerTime = 0;
    int fAppTimeAtSync = 0;
    int timezone = 0;

    void SyncTime(int nServerTime, int mtimezone);
    int LocalCurrent() const;
    int Current() const;
    DateTime GetDateTime(int timeStamp) const;
    DateTime GetDateTimeByTime32(int time32) const;
    std::int64_t GetNowTick(std::int64_t lTime) const;
    std::int64_t FromDateTime(DateTime dateTime) const;
    DateTime ConvertIntDateTime(std::int64_t lTime) const;
    int GetServerTime(DateTime dTime) const;
    static bool IsSameDay(int nTime1, int nTime2);
};

}  // namespace tavelo
