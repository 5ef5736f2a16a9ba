// Serial numbers of dates in the spreadsheets' systems and in Access, side by side: they
// share 1899-12-30 as day 0 from 1900-03-01 on and part before it, on purpose.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/core.h>

#include "orvan/import/access.hpp"
#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import {
namespace {

using workbook::DateSystem;

std::string shown(const std::optional<workbook::Civil>& c) {
  if (!c) return "none";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c->year, c->month, c->day, c->hour,
                     c->minute, c->second);
}

std::string shown(const std::optional<access::DateParts>& p) {
  if (!p) return "none";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p->year, p->month, p->day, p->hour,
                     p->minute, p->second);
}

TEST(SerialDates, TheSystemsSideBySide) {
  const struct {
    double serial;
    const char *excel1900, *excel1904, *calc, *access;
  } cases[] = {
      // Excel's 1900 system has no day 0 and counts a 29 February 1900 that never was, so
      // it is a day ahead of the others until 1 March 1900.
      {0, "none", "1904-01-01 00:00:00", "1899-12-30 00:00:00", "1899-12-30 00:00:00"},
      {1, "1900-01-01 00:00:00", "1904-01-02 00:00:00", "1899-12-31 00:00:00",
       "1899-12-31 00:00:00"},
      {59, "1900-02-28 00:00:00", "1904-02-29 00:00:00", "1900-02-27 00:00:00",
       "1900-02-27 00:00:00"},
      {60, "none", "1904-03-01 00:00:00", "1900-02-28 00:00:00", "1900-02-28 00:00:00"},
      {60.5, "none", "1904-03-01 12:00:00", "1900-02-28 12:00:00", "1900-02-28 12:00:00"},
      {61, "1900-03-01 00:00:00", "1904-03-02 00:00:00", "1900-03-01 00:00:00",
       "1900-03-01 00:00:00"},
      {45000.75, "2023-03-15 18:00:00", "2027-03-16 18:00:00", "2023-03-15 18:00:00",
       "2023-03-15 18:00:00"},
      // Below 0 the spreadsheets count the whole serial back; Access counts its days back
      // and its time of day forward.
      {-1, "none", "1903-12-31 00:00:00", "1899-12-29 00:00:00", "1899-12-29 00:00:00"},
      {-1.25, "none", "1903-12-30 18:00:00", "1899-12-28 18:00:00", "1899-12-29 06:00:00"},
      {-693593, "none", "0005-01-02 00:00:00", "0001-01-01 00:00:00", "0001-01-01 00:00:00"},
      {-693594, "none", "0005-01-01 00:00:00", "none", "none"},
      {2958465, "9999-12-31 00:00:00", "none", "9999-12-31 00:00:00", "9999-12-31 00:00:00"},
      {2958466, "none", "none", "none", "none"},
      {NAN, "none", "none", "none", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(workbook::civil_of(c.serial, DateSystem::Days1900)), c.excel1900) << c.serial;
    EXPECT_EQ(shown(workbook::civil_of(c.serial, DateSystem::Days1904)), c.excel1904) << c.serial;
    EXPECT_EQ(shown(workbook::civil_of(c.serial, DateSystem::Days1900FromCalc)), c.calc)
        << c.serial;
    EXPECT_EQ(shown(access::date_parts(c.serial)), c.access) << c.serial;
  }
}

}  // namespace
}  // namespace orvan::import
