// The spreadsheets' serial dates. Every system counts days and their fractions from a day
// 0 of its own: 1899-12-30 in LibreOffice's 1900 system, 1904-01-01 in the 1904 system, and
// in Excel's 1900 system day 1 is 1900-01-01 with a 29 February 1900 that never was (a
// leap-year bug kept for Lotus 1-2-3), so it is one day ahead of the others before 1 March
// 1900 and has no day 0. Access counts from 1899-12-30 as well but reads a negative value
// its own way (see access.cpp).

#include <cmath>
#include <cstdint>

#include "orvan/core/base/civil_date.hpp"
#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import::workbook {
namespace {

constexpr std::int64_t k18991230 = -25569;  // days from 1970-01-01
constexpr std::int64_t k19040101 = -24107;

}  // namespace

std::optional<Civil> civil_of(double serial, DateSystem system) {
  if (!std::isfinite(serial) || std::fabs(serial) > 1e7) return std::nullopt;
  // Rounded as a whole to the nearest second, so 23:59:59.6 becomes the next day.
  const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t of_day = seconds - days * 86400;
  std::int64_t epoch = k18991230;
  switch (system) {
    case DateSystem::Days1904:
      epoch = k19040101;
      break;
    case DateSystem::Days1900FromCalc:
      break;
    case DateSystem::Days1900:
      if (days < 1 || days == 60) return std::nullopt;
      if (days < 60) ++days;  // before Excel's phantom 29 February
      break;
  }
  const auto date = core::civil_from_days(epoch + days);
  if (!date) return std::nullopt;
  Civil c;
  c.year = date->year;
  c.month = date->month;
  c.day = date->day;
  c.hour = static_cast<unsigned>(of_day / 3600);
  c.minute = static_cast<unsigned>(of_day % 3600 / 60);
  c.second = static_cast<unsigned>(of_day % 60);
  return c;
}

}  // namespace orvan::import::workbook
