#pragma once

// How long work on a backup file (examining one, copying one) says how far it is and is
// stopped. The work reports the bytes it has done of the bytes in all, from its own thread;
// once the stop is set it ends at its next step with `stopped()`, leaving nothing behind.

#include <atomic>
#include <cstdint>
#include <functional>

#include "orvan/core/storage/backup.hpp"

namespace orvan::app::backup {

struct Progress {
  // Bytes done, bytes in all; called from one thread at a time (the working thread, or one
  // watching it while the work is in a step that cannot report), the done never falling.
  std::function<void(std::uint64_t done, std::uint64_t total)> report;
  const std::atomic<bool>* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
  // The same stop, for one of two works of the same size done one after the other
  // (`second` false, then true): each reports its bytes as part of both.
  Progress half(bool second) const;
  // The same stop, for a work that is the part [from, to) of a larger one, as fractions of
  // the whole (0 <= from <= to <= 1): it reports its bytes as that part of its own whole.
  Progress within(double from, double to) const;
};

// The failure a stopped work ends with: "stopped before it was done; nothing was changed"
// ("backup.stopped").
core::BackupError stopped();
bool is_stopped(const core::BackupError& error);

// Passes a work's bytes on to its progress a step at a time: about 200 reports over the
// whole, and the last one always, so the page is not flooded.
class Reporter {
 public:
  Reporter(const Progress& progress, std::uint64_t total) : progress_(progress), total_(total) {}
  void at(std::uint64_t done);

 private:
  const Progress& progress_;
  std::uint64_t total_;
  std::uint64_t next_ = 0;
  std::uint64_t last_ = 0;
  bool any_ = false;
};

}  // namespace orvan::app::backup
