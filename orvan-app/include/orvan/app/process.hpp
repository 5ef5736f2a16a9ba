#pragma once

// Desktop commands as child processes: found on the search path, standard input from the
// null device, standard output and error captured, and an optional time limit after which
// the child is killed. The limit is measured on a clock given by the caller (the steady
// clock by default), so tests of hanging programs need not wait for it.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvan::app {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct RunLimits {
  std::optional<std::chrono::milliseconds> time_limit;  // none: wait for the end
  std::chrono::milliseconds poll{5};                    // how often the child is looked at
  SteadyNow now;                                        // the steady clock when empty
};

struct Finished {
  bool success = false;  // ended by itself with status 0
  std::string status;    // "exit status: 3", "signal: 9"
  std::string out;
  std::string err;
};

struct RunFailure {
  enum class Kind { could_not_start, timed_out };
  Kind kind = Kind::could_not_start;
  std::string message;  // the system's words when it could not start
};

// Runs `program` with `args` and waits for it (up to the limit). Never throws.
std::expected<Finished, RunFailure> run_program(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const RunLimits& limits = {});

}  // namespace orvan::app
