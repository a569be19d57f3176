// The calendar's arithmetic: days and dates by eras of 400 years, which repeat exactly.
#include "common/calendar.h"

namespace tavelo::calendar {

Date FromDays(std::int64_t days) {
    const std::int64_t z = days + 719'468;  // from 0000-03-01, so that leap days end a year
    // Division truncates toward zero, so a negative z is lowered first to round down: z = -1 gives
    // era -1 and doe 146'096.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Leap days are taken out before dividing by 365: the era's last day, 146'096, gives 145'999 /
    // 365 = 399, not 400.
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from March as 0: doy 31 gives mp 1 and day 1, which is April 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t ToDays(std::int64_t year, int month, int day) {
    // January and February count as the end of the year before, matching FromDays.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

bool IsLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(std::int64_t year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace tavelo::calendar
