/*
 * Supplies real time from the system and a test clock that starts from it; the steady clock is not
 * disturbed when the system time is set.
 */
#include "orvan/core/engine/clock.hpp"

#include <ctime>

namespace orvan::core {

namespace {

class SystemClock : public EngineClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::year_month_day today() const override {
    // localtime_r follows TZ and /etc/localtime as the rest of the program does.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 is January 2025.
    return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                       std::chrono::month(unsigned(local.tm_mon + 1)),
                                       std::chrono::day(unsigned(local.tm_mday))};
  }
};

}  // namespace

EngineClock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::now()),
      today_(system_clock().today()),
      wall_(system_clock().wall()) {}

// Adding through sys_days carries over month and year ends: 31 January becomes 1 February.
void ManualClock::next_day() {
  today_ = std::chrono::year_month_day{std::chrono::sys_days(today_) + std::chrono::days(1)};
}

}  // namespace orvan::core
