#pragma once

// Child processes whose standard output is read as a stream, under limits: an address
// space and a processor time set before the program starts, no core file and no file
// written, and a longest wait for output measured on a clock the caller may give (so
// tests of a hanging child need not wait). The child's standard input and error are the
// null device; it inherits no other descriptor.
//
// A `ChildOutput` owns its child: whatever path ends it (the output read to its end, a
// stop, an error, the destructor), the child is killed when still running and always
// reaped, and the pipe is closed.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvan::import {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct ChildLimits {
  std::uint64_t address_space = std::uint64_t{1} << 30;  // bytes
  std::uint32_t cpu_seconds = 120;
  std::chrono::milliseconds idle{20000};  // the longest wait for more output
  std::chrono::milliseconds poll{10};     // how often the clock is looked at while waiting
  SteadyNow now;                          // the steady clock when empty
};

// How a child ended.
struct ChildEnd {
  bool clean = false;  // it ended by itself with status 0
  std::string status;  // "exit status: 3", "signal: 11", "killed"
};

enum class ChildFault : std::uint8_t {
  timed_out,  // no output within the idle limit: the child was killed
  read_failed,
};

// A running child's standard output.
class ChildOutput {
 public:
  virtual ~ChildOutput() = default;
  // Up to `into.size()` bytes, at least one; 0 at the end of the output.
  virtual std::expected<std::size_t, ChildFault> read(std::span<std::uint8_t> into) = 0;
  // Kills the child when `stop` (or when it still runs after its output ended) and reaps
  // it; the first call decides, later calls give the same answer.
  virtual ChildEnd finish(bool stop) = 0;
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Starts `program` (a path, not looked up) with `args`; the system's words when it could
  // not be started (missing or not executable). One that cannot be run for another reason
  // ends with exit status 127.
  virtual std::expected<std::unique_ptr<ChildOutput>, std::string> start(
      const std::string& program, const std::vector<std::string>& args,
      const ChildLimits& limits) = 0;
};

// The operating system's processes: fork, limits, exec.
std::shared_ptr<ChildRunner> system_runner();

// Reads exactly `into.size()` bytes; false at an early end of the output.
std::expected<bool, ChildFault> read_exactly(ChildOutput& out, std::span<std::uint8_t> into);

}  // namespace orvan::import
