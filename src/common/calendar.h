#pragma once
// The proleptic Gregorian calendar over the clock's ticks (100 ns since 0001-01-01): days to
// calendar dates and back, leap years and month lengths.
#include <cstdint>

#include "engine/clock.h"

namespace tavelo::calendar {

inline constexpr std::int64_t kTicksPerDay = 86'400 * engine::kTicksPerSecond;
// The day of 1970-01-01 counted from 0001-01-01.
inline constexpr std::int64_t kEpochDay = engine::kUnixEpochTicks / kTicksPerDay;

struct Date {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to the month's length
};

// The date of a count of days since 1970-01-01 (negative before it).
Date FromDays(std::int64_t days);
// The days since 1970-01-01 of a date; the date must be one the calendar has.
std::int64_t ToDays(std::int64_t year, int month, int day);

bool IsLeapYear(std::int64_t year);
// The length of `month` (1 to 12) of `year`.
int DaysIn(std::int64_t year, int month);

}  // namespace tavelo::calendar
