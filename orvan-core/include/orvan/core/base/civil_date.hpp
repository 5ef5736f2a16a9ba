#pragma once

// Calendar dates and counts of days since 1970-01-01, both ways, in the proleptic
// Gregorian calendar. The readers of outside formats count their serial numbers from
// epochs of their own and convert through these.

#include <cstdint>
#include <optional>

namespace orvan::core {

struct CivilDate {
  int year = 0;
  unsigned month = 0, day = 0;
  bool operator==(const CivilDate&) const = default;
};

// The first and the last day the program writes as a date: 0001-01-01 and 9999-12-31.
inline constexpr std::int64_t first_civil_day = -719162;
inline constexpr std::int64_t last_civil_day = 2932896;

// The date `days` after 1970-01-01 (before it when negative); none outside the years 1 to
// 9999.
std::optional<CivilDate> civil_from_days(std::int64_t days);

// The days from 1970-01-01 to the date. A day past its month's end (up to 31, or 0)
// counts on into the next month (back into the one before); none for a month outside 1
// to 12, a day past 31 or a year outside -32767 to 32767.
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The days in the month of the year, 28 to 31 (29 in February of a leap year; year 0 and
// -400 are leap years); none for a month outside 1 to 12 or a year outside -32767 to 32767.
std::optional<unsigned> days_in_month(std::int64_t year, unsigned month);

}  // namespace orvan::core
