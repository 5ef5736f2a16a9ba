// Child processes under limits, on real programs of the system: every way a child can end
// leaves no process behind and no descriptor open.

#include "orvan/import/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "leftovers.hpp"

namespace orvan::import {
namespace {

using testing::no_children;
using testing::open_descriptors;

std::string read_all(ChildOutput& out) {
  std::string all;
  std::uint8_t buf[4096];
  while (true) {
    auto n = out.read(buf);
    if (!n || *n == 0) return all;
    all.append(reinterpret_cast<const char*>(buf), *n);
  }
}

struct ChildRun {
  std::string program;
  std::vector<std::string> args;
  bool clean;
  std::string status;
  std::string output;
};

TEST(ChildProcess, EveryEndIsReapedAndWordedByItsStatus) {
  const std::size_t before = open_descriptors();
  const ChildRun runs[] = {
      {"/bin/sh", {"-c", "printf hello"}, true, "exit status: 0", "hello"},
      {"/bin/sh", {"-c", "printf part; exit 3"}, false, "exit status: 3", "part"},
      {"/bin/sh", {"-c", "kill -SEGV $$"}, false, "signal: 11", ""},
      // The standard error is the null device: nothing of it reaches the output.
      {"/bin/sh", {"-c", "echo noise >&2; printf out"}, true, "exit status: 0", "out"},
  };
  for (const auto& run : runs) {
    auto child = system_runner()->start(run.program, run.args, ChildLimits{});
    ASSERT_TRUE(child) << run.args.back();
    EXPECT_EQ(read_all(**child), run.output) << run.args.back();
    const ChildEnd end = (*child)->finish(false);
    EXPECT_EQ(end.clean, run.clean) << run.args.back();
    EXPECT_EQ(end.status, run.status) << run.args.back();
    // Asked again, the same answer.
    EXPECT_EQ((*child)->finish(true).status, run.status);
  }
  EXPECT_TRUE(no_children());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ChildProcess, ASilentChildIsKilledAtTheIdleLimitOnTheGivenClock) {
  const std::size_t before = open_descriptors();
  // Each look at the clock moves it a second on: the 5-second limit passes at once.
  auto t = std::chrono::steady_clock::time_point{};
  ChildLimits limits;
  limits.idle = std::chrono::seconds(5);
  limits.poll = std::chrono::milliseconds(1);
  limits.now = [&] { return t += std::chrono::seconds(1); };
  auto child = system_runner()->start("/bin/sleep", {"600"}, limits);
  ASSERT_TRUE(child);
  std::uint8_t buf[16];
  auto n = (*child)->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ChildFault::timed_out);
  EXPECT_EQ((*child)->finish(false).status, "timed out");
  EXPECT_TRUE(no_children());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ChildProcess, AMissingProgramIsToldWithoutStartingAnything) {
  auto child = system_runner()->start("/nonexistent/program", {}, ChildLimits{});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "/nonexistent/program: No such file or directory");
  EXPECT_TRUE(no_children());
}

TEST(ChildProcess, DroppingAChildThatStillRunsKillsAndReapsIt) {
  const std::size_t before = open_descriptors();
  {
    auto child =
        system_runner()->start("/bin/sh", {"-c", "printf x; exec sleep 600"}, ChildLimits{});
    ASSERT_TRUE(child);
    std::uint8_t b = 0;
    ASSERT_EQ(*(*child)->read(std::span(&b, 1)), 1u);
  }
  EXPECT_TRUE(no_children());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ChildProcess, TheLimitsHoldInTheChild) {
  ChildLimits limits;
  limits.address_space = 256u << 20;
  limits.cpu_seconds = 7;
  auto child = system_runner()->start(
      "/bin/sh", {"-c", "ulimit -v; ulimit -t; ulimit -c; ulimit -f; ls /proc/self/fd | wc -l"},
      limits);
  ASSERT_TRUE(child);
  // Address space in KiB, seconds, no core file, no file written, and descriptors 0, 1, 2
  // plus the one `ls` opens to read the folder.
  EXPECT_EQ(read_all(**child), "262144\n7\n0\n0\n4\n");
  EXPECT_TRUE((*child)->finish(false).clean);
}

TEST(ChildProcess, AChildThatWantsMoreMemoryThanItsLimitFails) {
  ChildLimits limits;
  limits.address_space = 128u << 20;
  auto child = system_runner()->start("/usr/bin/python3",
                                      {"-c", "x = bytearray(512 << 20); print('got it')"}, limits);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(**child), "");
  EXPECT_FALSE((*child)->finish(false).clean);
  EXPECT_TRUE(no_children());
}

TEST(ChildProcess, ReadExactlyTellsAnEarlyEnd) {
  auto child = system_runner()->start("/bin/sh", {"-c", "printf abc"}, ChildLimits{});
  ASSERT_TRUE(child);
  std::uint8_t two[2];
  EXPECT_EQ(read_exactly(**child, two), true);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "ab");
  EXPECT_EQ(read_exactly(**child, two), false);
  EXPECT_TRUE((*child)->finish(false).clean);
}

}  // namespace
}  // namespace orvan::import
