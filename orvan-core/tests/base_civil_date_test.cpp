// Dates from counts of days and back, checked against dates known from the calendar and a
// walk over every day of the years the program writes.

#include <gtest/gtest.h>

#include "orvan/core/base/civil_date.hpp"

namespace orvan::core {
namespace {

// Day 0 is 1970-01-01 and earlier days are negative. Day 59 is the 1st of March 1970, as January
// and February of that year have 31 + 28 = 59 days.
TEST(CivilDate, KnownDaysBothWays) {
  const struct {
    std::int64_t days;
    CivilDate date;
  } cases[] = {
      {0, {1970, 1, 1}},          {-1, {1969, 12, 31}},       {59, {1970, 3, 1}},
      {-25569, {1899, 12, 30}},   {-24107, {1904, 1, 1}},     {-25508, {1900, 3, 1}},
      {11016, {2000, 2, 29}},     {11017, {2000, 3, 1}},      {-719162, {1, 1, 1}},
      {2932896, {9999, 12, 31}},  {-141427, {1582, 10, 15}},  {19723, {2024, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
    EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
  }
}

// Each date must follow the last by exactly one kind of step: next day, first of the next month,
// or New Year. An error that the fixed dates miss would break the chain.
TEST(CivilDate, EveryDayOfTheWrittenYearsFollowsTheOneBefore) {
  CivilDate before = *civil_from_days(first_civil_day);
  for (std::int64_t d = first_civil_day + 1; d <= last_civil_day; ++d) {
    const auto date = civil_from_days(d);
    ASSERT_TRUE(date) << d;
    const bool next_day = date->year == before.year && date->month == before.month &&
                          date->day == before.day + 1;
    const bool next_month = date->year == before.year && date->month == before.month + 1 &&
                            date->day == 1 && before.day >= 28;
    const bool next_year = date->year == before.year + 1 && date->month == 1 && date->day == 1 &&
                           before.month == 12 && before.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << d;
    ASSERT_EQ(days_from_civil(date->year, date->month, date->day), d);
    if (next_month || next_year) {
      // The day before a month changes must be that month's last, which ties `days_in_month` to
      // the walk.
      ASSERT_EQ(days_in_month(before.year, before.month), before.day) << d;
    }
    // February has 29 days in the years a leap year has, and no other month changes.
    if (next_month && before.month == 2) {
      const bool leap = (before.year % 4 == 0 && before.year % 100 != 0) || before.year % 400 == 0;
      ASSERT_EQ(before.day, leap ? 29u : 28u) << before.year;
    }
    before = *date;
  }
}

TEST(CivilDate, OutsideTheWrittenYearsIsNone) {
  // One day beyond each end, then the limits of 32 bits, then a count that does not fit 32 bits
  // and must not be cut down to a valid one.
  for (std::int64_t d : {first_civil_day - 1, last_civil_day + 1, std::int64_t{-2147483648LL},
                         std::int64_t{2147483647LL}, std::int64_t{-1} << 40}) {
    EXPECT_FALSE(civil_from_days(d)) << d;
  }
}

TEST(CivilDate, DaysPastAMonthsEndCountOnAndBadMonthsAreNone) {
  EXPECT_EQ(days_from_civil(2023, 2, 29), days_from_civil(2023, 3, 1));
  EXPECT_EQ(days_from_civil(2023, 4, 31), days_from_civil(2023, 5, 1));
  // Day 0 of a month is the last day of the month before.
  EXPECT_EQ(days_from_civil(1970, 1, 0), -1);
  // From the 1st of March to the end of December are 306 days, so this date lies that far before
  // year 1. Year 0 is accepted here.
  EXPECT_EQ(days_from_civil(0, 3, 1), *days_from_civil(1, 1, 1) - 306);
  EXPECT_EQ(days_from_civil(2024, 0, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(2024, 13, 1), std::nullopt);
  // Counting on stops at day 31: day 32 is refused even after a month of 31 days.
  EXPECT_EQ(days_from_civil(2024, 1, 32), std::nullopt);
  EXPECT_EQ(days_from_civil(40000, 1, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(-40000, 1, 1), std::nullopt);
}

// The leap rule holds below year 1 as well: 0, -400 and -4 are leap years, -100 is not. Empty
// braces mean that no length is given, for months 0 and 13 and for years as far out as 40000.
TEST(CivilDate, MonthLengthsBeyondTheWrittenYearsAndBadMonths) {
  const struct {
    std::int64_t year;
    unsigned month;
    std::optional<unsigned> days;
  } cases[] = {
      {0, 2, 29},     {-400, 2, 29},   {-100, 2, 28},    {-4, 2, 29},   {-1, 2, 28},
      {1900, 2, 28},  {2000, 2, 29},   {2023, 2, 28},    {2024, 2, 29}, {2024, 4, 30},
      {2024, 12, 31}, {32767, 1, 31},  {-32767, 12, 31}, {2024, 0, {}}, {2024, 13, {}},
      {40000, 1, {}}, {-40000, 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

}  // namespace
}  // namespace orvan::core
