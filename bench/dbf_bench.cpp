// Reading a dBase table of a million records and ten fields and converting every record to
// typed rows, beside the sqlite3 command-line program importing the same data as CSV
// (`.import --csv`, which also writes it), in one run. Read the figures as a ratio: the
// machine may be busy with other work.
//
// ORVAN_BENCH_RECORDS sets the number of records (1,000,000 by default). The peak resident
// memory of this process and of the sqlite3 child are reported as counters.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvan/import/dbf.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan::import;

// Compares converting dBase records to typed rows in this process with a sqlite3 child importing
// the same values. files() writes both inputs from values() on its first call and hands out the
// same paths afterwards; both benchmarks call it before their timed loop, so the writing is not
// timed. Processor time is the difference between two getrusage readings, of this process on one
// side and of finished children on the other. main deletes the folder after the last benchmark.
std::uint32_t records() {
  const char* n = std::getenv("ORVAN_BENCH_RECORDS");
  return n != nullptr ? static_cast<std::uint32_t>(std::atoll(n)) : 1'000'000;
}

const char* const cities[] = {"Lyon", "Graz", "Zurich", "Lodz", "Porto", "Bergen", "Ghent", "Brno"};

struct Column {
  const char* name;
  char type;
  std::uint8_t length, decimals;
};
// Widths must hold the longest text values() makes, as files() does not cut any: AMOUNT reaches
// 99999.99, 8 of its 10 characters.
constexpr Column columns[] = {
    {"NAME", 'C', 24, 0},  {"CITY", 'C', 12, 0},  {"AGE", 'N', 3, 0},   {"AMOUNT", 'N', 10, 2},
    {"JOINED", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"NOTE", 'C', 30, 0}, {"CODE", 'N', 8, 0},
    {"SEEN", 'D', 8, 0},   {"RATIO", 'N', 8, 3},
};

// The ten texts of record i, the same for both files.
std::vector<std::string> values(std::uint32_t i) {
  // Eight digits and the null fill the date buffers exactly. Days stop at 28 so that every month
  // has them: record 100 gives 20200517 for JOINED.
  char joined[9], seen[9], amount[16], ratio[16];
  std::snprintf(joined, sizeof joined, "20%02u%02u%02u", 10 + i % 15, 1 + i % 12, 1 + i % 28);
  std::snprintf(seen, sizeof seen, "19%02u%02u%02u", 50 + i % 49, 1 + i % 12, 1 + i % 28);
  std::snprintf(amount, sizeof amount, "%u.%02u", i % 100000, i % 100);
  std::snprintf(ratio, sizeof ratio, "%u.%03u", i % 1000, i % 1000);
  // The order must be that of columns, since files() pairs the two by position. The unsigned
  // product may wrap, which only changes the number in the name.
  return {"Person " + std::to_string(i * 7919u % 1000003u),
          cities[i % 8],
          std::to_string(i % 90),
          amount,
          joined,
          i % 3 ? "T" : "F",
          "note " + std::to_string(i),
          std::to_string(i % 10000000),
          seen,
          ratio};
}

struct Files {
  fs::path folder, dbf, csv;
};

const Files& files() {
  static const Files made = [] {
    Files f;
    char pattern[] = "/tmp/orvan-dbf-bench-XXXXXX";
    f.folder = ::mkdtemp(pattern);
    f.dbf = f.folder / "people.dbf";
    f.csv = f.folder / "people.csv";
    const std::uint32_t n = records();
    // 32 bytes of file header, 32 for each column and one end mark: 353 for ten columns. A record
    // is 113 bytes, a deletion mark and 112 of fields.
    std::size_t header_length = 32 + 32 * std::size(columns) + 1;
    std::size_t record_length = 1;
    for (const Column& c : columns) record_length += c.length;
    std::string head(header_length, '\0');
    head[0] = 0x03;
    // Multi-byte numbers go low byte first: 1,000,000 records are 40 42 0F 00, and the header
    // length 353 is 61 01.
    head[4] = static_cast<char>(n & 0xFF);
    head[5] = static_cast<char>((n >> 8) & 0xFF);
    head[6] = static_cast<char>((n >> 16) & 0xFF);
    head[7] = static_cast<char>(n >> 24);
    head[8] = static_cast<char>(header_length & 0xFF);
    head[9] = static_cast<char>(header_length >> 8);
    head[10] = static_cast<char>(record_length & 0xFF);
    head[11] = static_cast<char>(record_length >> 8);
    head[29] = 0x03;
    for (std::size_t k = 0; k < std::size(columns); ++k) {
      std::size_t at = 32 + 32 * k;
      std::string name = columns[k].name;
      head.replace(at, name.size(), name);
      head[at + 11] = columns[k].type;
      head[at + 16] = static_cast<char>(columns[k].length);
      head[at + 17] = static_cast<char>(columns[k].decimals);
    }
    head[header_length - 1] = 0x0D;
    std::ofstream dbf(f.dbf, std::ios::binary), csv(f.csv, std::ios::binary);
    dbf << head;
    for (std::size_t k = 0; k < std::size(columns); ++k) csv << (k ? "," : "") << columns[k].name;
    csv << "\n";
    std::string record;
    for (std::uint32_t i = 0; i < n; ++i) {
      auto v = values(i);
      // A space marks a live record; an asterisk would mark a deleted one.
      record.assign(1, ' ');
      for (std::size_t k = 0; k < std::size(columns); ++k) {
        std::string text = v[k];
        std::string field(columns[k].length, ' ');
        // Numbers sit at the right of their column and other texts at the left: 7 in AGE becomes
        // two spaces and 7. Equal lengths are swapped, so the field keeps its width.
        if (columns[k].type == 'N') {
          field.replace(field.size() - text.size(), text.size(), text);
        } else {
          field.replace(0, text.size(), text);
        }
        record += field;
        // No quoting is needed because no value holds a comma, a quote or a line break.
        csv << (k ? "," : "") << text;
      }
      csv << "\n";
      dbf << record;
    }
    dbf << '\x1a';
    return f;
  }();
  return made;
}

// ru_maxrss is in KiB on Linux and is a high-water mark: for this process it also covers writing
// the files, for children it is the largest one waited for.
double peak_mib(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// User and system time.
double cpu_ms(const rusage& u) {
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void BM_DbfToTypedRows(benchmark::State& state) {
  const Files& f = files();
  std::uint64_t rows = 0;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    auto source = DbfSource::open(f.dbf);
    if (!source) {
      state.SkipWithError(source.error().text().c_str());
      return;
    }
    auto preview = source->preview(5);
    std::vector<orvan::core::FieldType> types;
    for (const auto& field : preview->fields) types.push_back(field.field_type);
    rows = 0;
    auto read =
        source->rows_in_batches(types, 5000, [&](Batch& b) -> std::expected<void, ImportError> {
          rows += b.rows.size();
          benchmark::DoNotOptimize(b.rows.data());
          return {};
        });
    if (!read || read->tally.spots.size() != 0) {
      state.SkipWithError("the read failed or left values empty");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
  state.counters["peak_rss_mib"] = peak_mib(RUSAGE_SELF);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // Milliseconds over all iterations become seconds per iteration: 6,000 ms over 3 with a million
  // rows gives 500,000.
  state.counters["rows_per_cpu_s"] =
      double(rows) / ((cpu_ms(after) - cpu_ms(before)) / double(state.iterations()) / 1e3);
}

void BM_Sqlite3ImportCsv(benchmark::State& state) {
  const Files& f = files();
  fs::path db = f.folder / "imported.db";
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) {
    // A file left from the last iteration would already hold the table, and the import would add
    // to it; its removal is not timed.
    state.PauseTiming();
    fs::remove(db);
    state.ResumeTiming();
    pid_t child = ::fork();
    // exec returns only on failure; _exit then leaves without running this process's exit
    // handlers, and 127 is caught below as a failure.
    if (child == 0) {
      ::execlp("sqlite3", "sqlite3", db.c_str(),
               (".import --csv " + f.csv.string() + " people").c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waiting is also what adds the child's usage to RUSAGE_CHILDREN.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records()));
  state.counters["peak_rss_mib"] = peak_mib(RUSAGE_CHILDREN);
  // The child's own processor time: on a busy machine the fairer figure beside this
  // process's CPU column.
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  double child_ms =
      ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
  state.counters["child_cpu_ms"] = child_ms / double(state.iterations());
  state.counters["rows_per_cpu_s"] =
      double(records()) / (child_ms / double(state.iterations()) / 1e3);
}

// Wall time is used because the import's work is in another process, outside this one's CPU time.
BENCHMARK(BM_DbfToTypedRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sqlite3ImportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With no benchmark run, this call to files() is the first and makes the files only to delete
  // them.
  fs::remove_all(files().folder, ec);
  return 0;
}
