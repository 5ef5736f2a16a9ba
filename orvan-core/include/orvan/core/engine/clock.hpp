#pragma once

// The engine's clocks: a monotonic one that times record leases and the undelete bin, the
// local calendar date that decides the daily history prune, and the wall clock that dates
// what is stored in the file to be judged after a restart (the keys of commands applied
// once). Tests hand the engine a `ManualClock` and move it on; nothing sleeps.

#include <chrono>

namespace orvan::core {

class EngineClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~EngineClock() = default;
  virtual Instant now() const = 0;
  // Today's date in the local time zone.
  virtual std::chrono::year_month_day today() const = 0;
  virtual std::chrono::system_clock::time_point wall() const = 0;
};

// The steady clock and the system's local date; shared, stateless.
EngineClock& system_clock();

// A clock that moves only when told to.
class ManualClock : public EngineClock {
 public:
  ManualClock();
  Instant now() const override { return now_; }
  std::chrono::year_month_day today() const override { return today_; }
  std::chrono::system_clock::time_point wall() const override { return wall_; }

  // Moves the monotonic and the wall clock on together.
  void advance(std::chrono::steady_clock::duration by) {
    now_ += by;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }
  void set_today(std::chrono::year_month_day day) { today_ = day; }
  // The next calendar day.
  void next_day();

 private:
  Instant now_;
  std::chrono::year_month_day today_;
  std::chrono::system_clock::time_point wall_;
};

}  // namespace orvan::core
