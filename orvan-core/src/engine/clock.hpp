#pragma once

// The engine's two clocks: a monotonic one that times record leases and the undelete
// bin, and the local calendar date that decides the daily history prune. Tests hand the
// engine a `ManualClock` and move it on; nothing sleeps.

#include <chrono>

namespace orvan::core {

class EngineClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~EngineClock() = default;
  virtual Instant now() const = 0;
  // Today's date in the local time zone.
  virtual std::chrono::year_month_day today() const = 0;
};

// The steady clock and the system's local date; shared, stateless.
EngineClock& system_clock();

// A clock that moves only when told to.
class ManualClock : public EngineClock {
 public:
  ManualClock();
  Instant now() const override { return now_; }
  std::chrono::year_month_day today() const override { return today_; }

  void advance(std::chrono::steady_clock::duration by) { now_ += by; }
  void set_today(std::chrono::year_month_day day) { today_ = day; }
  // The next calendar day.
  void next_day();

 private:
  Instant now_;
  std::chrono::year_month_day today_;
};

}  // namespace orvan::core
