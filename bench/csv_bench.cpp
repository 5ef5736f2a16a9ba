// Reading a 1,000,000-row, 10-column CSV file and converting it to typed rows in batches,
// and previewing it, beside the sqlite3 shell's ".import" of the same file into a new
// database. Each side runs in a child process, so its peak resident memory ("peak_rss_mib")
// and its processor time ("cpu_items_per_second") are its own.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_file.hpp"
#include "child_run.hpp"
#include "csv_file.hpp"
#include "orvan/import/csv_source.hpp"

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

template <class Work>
void timed_in_child(benchmark::State& state, Work work) {
  bench::timed_in_child(state, million, work);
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

// The preview reads the whole file too: the types of the first 500 rows, the decimal
// columns' written forms past them, every row counted.
void Preview(benchmark::State& state) {
  const Million& m = the_file();
  timed_in_child(state, [&] {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto source = import::CsvSource::open(m.file);
    auto preview = source ? source->preview() : std::unexpected(source.error());
    std::_Exit(preview && preview->rows == million ? 0 : 1);
  });
}
BENCHMARK(Preview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void Sqlite3Import(benchmark::State& state) {
  const Million& m = the_file();
  const fs::path db = m.dir / "import.sqlite";
  timed_in_child(state, [&] { return bench::spawn_sqlite_import(db, m.file); });
  fs::remove(db);
}
BENCHMARK(Sqlite3Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
