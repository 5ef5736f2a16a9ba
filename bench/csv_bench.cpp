// Reading a 1,000,000-row, 10-column CSV file and converting it to typed rows in batches,
// beside the sqlite3 shell's ".import" of the same file into a new database. Each side
// runs in a child process, so its peak resident memory is its own ("peak_rss_mib").

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_file.hpp"
#include "csv_file.hpp"
#include "csv_source.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvan;

constexpr std::uint64_t million = 1'000'000;

struct Million {
  fs::path dir = bench::scratch_folder("orvan-csv-bench");
  fs::path file = dir / "million.csv";
  Million() {
    if (bench::write_csv(file, million) != million) std::abort();
  }
  ~Million() { fs::remove_all(dir); }
};

const Million& the_file() {
  static Million m;
  return m;
}

// Runs the child to its end; gives its peak resident memory in MiB.
double reap(pid_t pid) {
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  return double(use.ru_maxrss) / 1024.0;
}

template <class Work>
void timed_in_child(benchmark::State& state, Work work) {
  double peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = work();
    peak = std::max(peak, reap(pid));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations() * million));
  state.counters["peak_rss_mib"] = peak;
}

void ReadAndConvert(benchmark::State& state) {
  const Million& m = the_file();
  auto source = import::CsvSource::open(m.file);
  if (!source) std::abort();
  auto preview = source->preview();
  if (!preview || preview->rows != million) std::abort();
  std::vector<core::FieldType> types;
  for (const auto& f : preview->fields) types.push_back(f.field_type);
  timed_in_child(state, [&] {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::uint64_t rows = 0;
    auto tally = source->rows_in_batches(
        types, [&](import::Batch& b) -> std::expected<void, import::ImportError> {
          rows += b.rows.size();
          benchmark::DoNotOptimize(b.rows.data());
          return {};
        });
    std::_Exit(tally && rows == million ? 0 : 1);
  });
}
BENCHMARK(ReadAndConvert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void Sqlite3Import(benchmark::State& state) {
  const Million& m = the_file();
  const fs::path db = m.dir / "import.sqlite";
  const std::string import = ".import --csv '" + m.file.native() + "' t";
  timed_in_child(state, [&] {
    fs::remove(db);
    std::vector<std::string> args{"sqlite3", db.native(), import};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    return pid;
  });
  fs::remove(db);
}
BENCHMARK(Sqlite3Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
