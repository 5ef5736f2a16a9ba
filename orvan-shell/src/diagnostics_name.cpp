#include "diagnostics_name.hpp"

#include <chrono>

#include <fmt/core.h>

#include "orvan/shell/shell.hpp"

namespace orvan::shell {

std::string utc_date_stamp(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  // Civil date from days: years begin on 1 March so the leap day ends the year, and the
  // calendar repeats every 400 years (146,097 days).
  const std::int64_t z = unix_seconds / 86'400 + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}{:02}{:02}", year, month, day);
}

std::string diagnostics_file_name(std::int64_t unix_seconds) {
  return fmt::format("orvanta-diagnostics-{}.txt", utc_date_stamp(unix_seconds));
}

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace orvan::shell
