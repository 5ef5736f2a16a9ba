/*
 * Keeps recent stamped lines in a fixed ring in memory, guarded by one mutex, and hands out copies
 * oldest first. The free note function writes to stderr and then to the process-wide journal. A
 * panic hook puts the description into that same journal before the earlier hook reports it.
 */
#include "orvan/app/journal.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "orvan/app/base/clock.hpp"
#include "orvan/app/base/fault.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    pos += d.length;
    if (!is_white_space(d.code)) end = pos;
  }
  return text.substr(0, end);
}

Journal::Journal(std::function<std::string()> stamp)
    : stamp_(stamp ? std::move(stamp) : std::function<std::string()>(local_now_text)),
      ring_(capacity) {}

Journal& Journal::global() {
  // Never destroyed: threads may still write while the process ends.
  static Journal* journal = new Journal();
  return *journal;
}

// The line is built before the lock is taken, so the mutex covers just the ring update. Once the
// ring is full the oldest slot is overwritten: with a capacity of 4 and first_ at 3, slot 3 is
// replaced and first_ wraps to 0.
void Journal::note(std::string_view text) {
  std::string line = stamp_();
  line += "  ";
  line += trim_end(text);
  std::lock_guard lock(mutex_);
  if (count_ == capacity) {
    ring_[first_] = std::move(line);
    first_ = (first_ + 1) % capacity;
  } else {
    ring_[(first_ + count_) % capacity] = std::move(line);
    ++count_;
  }
}

std::vector<std::string> Journal::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(ring_[(first_ + i) % capacity]);
  return out;
}

namespace journal {

void note(std::string_view text) {
  std::string out = "Orvanta: ";
  out += text;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  Journal::global().note(text);
}

void note_panics() {
  static std::once_flag once;
  // The earlier hook is known only once the new one is set, so the lambda shares a holder that is
  // filled afterwards.
  std::call_once(once, [] {
    // The hook in place before (the standard report) runs after the journal line.
    auto kept = std::make_shared<PanicHook>();
    *kept = set_panic_hook([kept](const Panic& panic) {
      Journal::global().note("panic: " + describe(panic));
      if (*kept) (*kept)(panic);
    });
    install_terminate_handler();
  });
}

}  // namespace journal

}  // namespace orvan::app
