#include <cmath>
#include <cstdint>

#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import::workbook {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void from_days(std::int64_t z, int& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

constexpr std::int64_t k18991230 = -25569;  // days from 1970-01-01
constexpr std::int64_t k19040101 = -24107;
constexpr std::int64_t k00010101 = -719162;
constexpr std::int64_t k99991231 = 2932896;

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
  const std::int64_t unix_days = epoch + days;
  if (unix_days < k00010101 || unix_days > k99991231) return std::nullopt;
  Civil c;
  from_days(unix_days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(of_day / 3600);
  c.minute = static_cast<unsigned>(of_day % 3600 / 60);
  c.second = static_cast<unsigned>(of_day % 60);
  return c;
}

std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civil_from_days(std::int64_t days) {
  Civil c;
  from_days(days, c.year, c.month, c.day);
  return c;
}

}  // namespace orvan::import::workbook
