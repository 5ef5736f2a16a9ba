/*
 * Maps the progress of one part of a job onto the whole and thins out the reports. half and within
 * wrap the outer report in a new one and pass `stop` on, so they can be nested.
 */
#include "orvan/app/base/progress.hpp"

#include <algorithm>
#include <cmath>

namespace orvan::app::backup {

Progress Progress::half(bool second) const {
  if (!report) return Progress{nullptr, stop};
  return Progress{[outer = report, second](std::uint64_t done, std::uint64_t total) {
                    // With a total of 100, 30 done in the second half is reported as 130 of 200.
                    outer((second ? total : 0) + done, 2 * total);
                  },
                  stop};
}

Progress Progress::within(double from, double to) const {
  if (!report) return Progress{nullptr, stop};
  // In millionths, so the part's bytes never fall and its end is exact.
  using Wide = unsigned __int128;
  constexpr std::uint64_t million = 1'000'000;
  const auto in_millionths = [](double f) {
    return static_cast<std::uint64_t>(std::llround(std::clamp(f, 0.0, 1.0) * million));
  };
  const std::uint64_t start = in_millionths(from);
  // A `to` below `from` becomes an empty span, so the unsigned subtraction below cannot wrap.
  const std::uint64_t end = std::max(start, in_millionths(to));
  return Progress{[outer = report, start, end](std::uint64_t done, std::uint64_t total) {
                    done = std::min(done, total);
                    // From 0.5 to 1, 100 of 200 gives 150. The products need 128 bits, as a large
                    // total times a million can overflow 64.
                    const Wide at = (Wide{start} * total + Wide{end - start} * done) / million;
                    outer(static_cast<std::uint64_t>(at), total);
                  },
                  stop};
}

core::BackupError stopped() {
  return core::BackupError::message("that was stopped before it was done. Nothing has been changed",
                                    core::Said("backup.stopped"));
}

bool is_stopped(const core::BackupError& error) {
  const auto* message = std::get_if<core::BackupError::Message>(&error.kind);
  return message != nullptr && message->said && message->said->key == "backup.stopped";
}

void Reporter::at(std::uint64_t done) {
  if (!progress_.report) return;
  done = std::min(std::max(done, last_), total_);
  // The first call and the total get through, repeats do not; with a total of 1000, a report at 0
  // holds back 1 to 4.
  if (any_ && (done == last_ || (done < next_ && done != total_))) return;
  any_ = true;
  last_ = done;
  next_ = done + std::max<std::uint64_t>(total_ / 200, 1);
  progress_.report(done, total_);
}

}  // namespace orvan::app::backup
