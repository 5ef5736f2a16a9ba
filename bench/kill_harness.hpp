#pragma once

// What the kill trials share: a piece of work run in a child process and killed with
// SIGKILL after a chosen wait, and the opening and checking of the database the kill left,
// with each fault printed under its trial and counted.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/integrity.hpp"

namespace orvan::bench {

// Runs `work` (giving the child's exit status) in a child process and kills the child after
// `wait`. True when the child had already ended by itself.
template <class Rep, class Period, class Work>
bool kill_after(std::chrono::duration<Rep, Period> wait, Work&& work) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(work());
  std::this_thread::sleep_for(wait);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status);
}

// What a trial does once the integrity check has failed: give up on the file, or go on
// looking at what it holds.
enum class AfterFailedCheck { stop, go_on };

// What the check asks of the file: every invariant of the program's own check, or only
// SQLite's check of the file's storage (for files whose tables the program did not make).
enum class Check { every_invariant, storage };

class KillTrials {
 public:
  explicit KillTrials(std::string road = {}) : road_(std::move(road)) {}

  // Prints "trial T (road): what" and counts a fault.
  void fault(int trial, const std::string& what) {
    if (road_.empty())
      std::printf("trial %d: %s\n", trial, what.c_str());
    else
      std::printf("trial %d (%s): %s\n", trial, road_.c_str(), what.c_str());
    ++faults_;
  }

  // The database the kill left, opened and run through the integrity check. A file that
  // does not open is a fault and gives none; a failed check is a fault and gives none
  // unless the trial goes on looking.
  std::optional<core::Database> open_checked(int trial, const std::filesystem::path& db,
                                             AfterFailedCheck after = AfterFailedCheck::stop,
                                             Check check = Check::every_invariant) {
    auto opened = core::Database::open(db);
    if (!opened) {
      fault(trial, "the file does not open: " + opened.error().text());
      return std::nullopt;
    }
    auto problems = opened->check_integrity();
    const bool failed =
        !problems || std::any_of(problems->begin(), problems->end(), [&](const core::Violation& v) {
          return check == Check::every_invariant || v.invariant == "storage";
        });
    if (failed) {
      fault(trial, "the integrity check failed");
      if (after == AfterFailedCheck::stop) return std::nullopt;
    }
    return std::move(*opened);
  }

  int faults() const { return faults_; }

 private:
  std::string road_;
  int faults_ = 0;
};

}  // namespace orvan::bench
