#pragma once

// Timing work in a child process, so that its peak resident memory is its own.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace orvan::bench {

// Runs the child to its end; gives what it used.
inline rusage reap(pid_t pid) {
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  return use;
}

inline double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Times `work`, which starts a child and gives its id, once per iteration; `items` per
// iteration, the largest peak memory as "peak_rss_mib", and items per second of the
// child's own processor time as "cpu_items_per_second" (steadier on a busy machine).
template <class Work>
void timed_in_child(benchmark::State& state, std::uint64_t items, Work work) {
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = work();
    const rusage use = reap(pid);
    peak = std::max(peak, double(use.ru_maxrss) / 1024.0);
    cpu += seconds(use.ru_utime) + seconds(use.ru_stime);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations() * items));
  state.counters["peak_rss_mib"] = peak;
  if (cpu > 0) state.counters["cpu_items_per_second"] = double(state.iterations() * items) / cpu;
}

// Starts the sqlite3 shell importing the CSV file `csv` into a new database at `db`.
inline pid_t spawn_sqlite_import(const std::filesystem::path& db,
                                 const std::filesystem::path& csv) {
  std::filesystem::remove(db);
  std::vector<std::string> args{"sqlite3", db.native(), ".import --csv '" + csv.native() + "' t"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  return pid;
}

}  // namespace orvan::bench
