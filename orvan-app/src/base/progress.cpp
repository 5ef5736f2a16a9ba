#include "orvan/app/base/progress.hpp"

#include <algorithm>

namespace orvan::app::backup {

Progress Progress::half(bool second) const {
  if (!report) return Progress{nullptr, stop};
  return Progress{[outer = report, second](std::uint64_t done, std::uint64_t total) {
                    outer((second ? total : 0) + done, 2 * total);
                  },
                  stop};
}

core::BackupError stopped() {
  return core::BackupError::message("stopped before it was done; nothing was changed",
                                    core::Said("backup.stopped"));
}

bool is_stopped(const core::BackupError& error) {
  const auto* message = std::get_if<core::BackupError::Message>(&error.kind);
  return message != nullptr && message->said && message->said->key == "backup.stopped";
}

void Reporter::at(std::uint64_t done) {
  if (!progress_.report) return;
  done = std::min(std::max(done, last_), total_);
  if (any_ && (done == last_ || (done < next_ && done != total_))) return;
  any_ = true;
  last_ = done;
  next_ = done + std::max<std::uint64_t>(total_ / 200, 1);
  progress_.report(done, total_);
}

}  // namespace orvan::app::backup
