#pragma once

// A clock that stands still until a test moves it on, from any thread: the throttle's
// waits, the pairing code's age, a stalled frame and a desk's read limits pass only when
// told to.

#include <atomic>
#include <chrono>

#include "orvan/core/engine/clock.hpp"

namespace orvan::net::testing {

class TestClock final : public core::EngineClock {
 public:
  Instant now() const override { return start_ + std::chrono::nanoseconds(ahead_.load()); }
  std::chrono::year_month_day today() const override { return core::system_clock().today(); }
  std::chrono::system_clock::time_point wall() const override {
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ahead_.load()));
  }
  void advance(std::chrono::nanoseconds by) { ahead_ += by.count(); }

 private:
  Instant start_ = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::now();
  std::atomic<std::chrono::nanoseconds::rep> ahead_{0};
};

}  // namespace orvan::net::testing
