#pragma once

// The program's one log: time-stamped lines in memory, at most 400, oldest dropped first.
// A line is the local time "%Y-%m-%d %H:%M:%S", two blanks, and the text without its
// trailing white space (so a panic's message may span several lines of output). Nothing of
// it reaches the disk; the diagnostics report prints it oldest first.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::app {

class Journal {
 public:
  static constexpr std::size_t capacity = 400;

  // A journal whose lines are stamped by `stamp` (the local time by default).
  explicit Journal(std::function<std::string()> stamp = {});

  // The process-wide journal, made on first use.
  static Journal& global();

  // Appends one line; never fails. The lock is held only for the append.
  void note(std::string_view text);
  void note(const std::string& text) { note(std::string_view(text)); }
  void note(const char* text) { note(std::string_view(text)); }

  // Copies of every line, oldest first.
  std::vector<std::string> lines() const;

 private:
  std::function<std::string()> stamp_;
  mutable std::mutex mutex_;
  // A ring of `capacity` slots reserved once: `first_` is the oldest line, `count_` the
  // lines held.
  std::vector<std::string> ring_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

namespace journal {

// Start-up messages: "Orvanta: {text}" and a line break on the error stream, the text as
// given, then the text into the global journal.
void note(std::string_view text);

// Records every later panic, on any thread, in the global journal before the standard
// report reaches the error stream (see fault.hpp). Safe to call more than once.
void note_panics();

}  // namespace journal

// `text` without trailing Unicode white space.
std::string_view trim_end(std::string_view text);

}  // namespace orvan::app
