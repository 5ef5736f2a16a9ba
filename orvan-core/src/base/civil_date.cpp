#include "orvan/core/base/civil_date.hpp"

#include <chrono>

namespace orvan::core {

namespace chr = std::chrono;

std::optional<CivilDate> civil_from_days(std::int64_t days) {
  // Checked before the conversion: a chrono year holds 16 bits and would wrap.
  if (days < first_civil_day || days > last_civil_day) return std::nullopt;
  const chr::year_month_day date{chr::sys_days{chr::days{days}}};
  return CivilDate{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day())};
}

namespace {

bool known_month(std::int64_t year, unsigned month) {
  return year >= static_cast<int>(chr::year::min()) && year <= static_cast<int>(chr::year::max()) &&
         month >= 1 && month <= 12;
}

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  if (!known_month(year, month) || day > 31) return std::nullopt;
  // Days 0 and 29 to 31 of a month that has fewer are counted from its first day, which
  // the conversion does when the year and the month are valid.
  const chr::year_month y_m{chr::year{static_cast<int>(year)}, chr::month{month}};
  const chr::sys_days first{y_m / chr::day{1}};
  return (first + chr::days{static_cast<int>(day) - 1}).time_since_epoch().count();
}

std::optional<unsigned> days_in_month(std::int64_t year, unsigned month) {
  if (!known_month(year, month)) return std::nullopt;
  const chr::year_month_day_last last{chr::year{static_cast<int>(year)},
                                      chr::month_day_last{chr::month{month}}};
  return static_cast<unsigned>(last.day());
}

}  // namespace orvan::core
