// The calendar's days and dates: known days, leap years, and every day of four centuries there
// and back.
#include "common/calendar.h"

#include <gtest/gtest.h>

namespace tavelo::calendar {
namespace {

TEST(Calendar, KnownDaysAndMonthLengths) {
    struct Case {
        std::int64_t year;
        int month, day;
        std::int64_t days;  // since 1970-01-01
    };
    // For 2000-02-29, thirty years of 365 days and the 7 leap days from 1972 to 1996 give 10,957,
    // and the 59 days since 1 January make 11,016.
    const Case cases[] = {
        {1970, 1, 1, 0},     {1969, 12, 31, -1},        {2000, 2, 29, 11'016}, {2000, 3, 1, 11'017},
        {1, 1, 1, -719'162}, {9999, 12, 31, 2'932'896}, {2027, 1, 3, 20'821},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToDays(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
        const Date date = FromDays(c.days);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
    }
    // A century year is a leap year only when 400 divides it, so February has 28 days in 1900 and
    // 29 in 2000.
    EXPECT_EQ(DaysIn(2024, 2), 29);
    EXPECT_EQ(DaysIn(1900, 2), 28);
    EXPECT_EQ(DaysIn(2000, 2), 29);
    EXPECT_EQ(DaysIn(2023, 4), 30);
    EXPECT_EQ(DaysIn(2023, 12), 31);
}

TEST(Calendar, EveryDayOfFourCenturiesGoesThereAndBack) {
    // From here the count only goes up by one per day, so a skipped or repeated day in either
    // conversion breaks the comparison. 400 years are one full cycle of the leap-year rule.
    std::int64_t days = ToDays(1800, 1, 1);
    for (std::int64_t year = 1800; year < 2200; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= DaysIn(year, month); ++day, ++days) {
                ASSERT_EQ(ToDays(year, month, day), days);
                const Date date = FromDays(days);
                ASSERT_TRUE(date.year == year && date.month == month && date.day == day)
                    << year << "-" << month << "-" << day;
            }
        }
    }
}

}  // namespace
}  // namespace tavelo::calendar
