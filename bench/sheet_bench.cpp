// Reading a sheet of 1,000,000 rows and 10 columns and converting it to typed rows in
// batches, as xlsx and as ods (written by LibreOffice from one CSV; make_sheet_bench.sh
// makes the files), beside the CSV reader and the sqlite3 shell's ".import" of the same
// rows as CSV; and the first 65,535 of them as xls, the most an xls sheet holds, beside
// the same for their CSV. Each side runs in a child process with its own peak memory. Also the
// preview of a million-row sheet, and of a sheet whose formatting reaches its last row
// and column.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "orvan/import/csv_source.hpp"
#include "orvan/import/excel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;

constexpr std::uint64_t million = 1'000'000;
constexpr std::uint64_t xls_rows = 65'535;

fs::path data_dir() {
  const char* dir = std::getenv("ORVAN_SHEET_BENCH");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "orvan-sheet-bench";
}

bool have(benchmark::State& state, const fs::path& file) {
  if (fs::exists(file)) return true;
  state.SkipWithError("run bench/make_sheet_bench.sh first");
  return false;
}

template <class Source>
std::vector<core::FieldType> planned(const Source& source, std::uint64_t rows) {
  auto preview = source.preview();
  if (!preview || preview->rows != rows) std::abort();
  std::vector<core::FieldType> types;
  for (const auto& f : preview->fields) types.push_back(f.field_type);
  return types;
}

import::BatchSink counting(std::uint64_t& rows){
    return [&rows](import::Batch & b)
        ->std::expected<void, import::ImportError>{rows += b.rows.size();
benchmark::DoNotOptimize(b.rows.data());
return {};
};  // namespace
}

// Converts every row of `source` in a child process (`rows_in_batches` of either reader).
template <class Source, class Convert>
void rows_in_child(benchmark::State& state, const Source& source, std::uint64_t expected,
                   Convert convert) {
  const auto types = planned(source, expected);
  bench::timed_in_child(state, expected, [&] {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::uint64_t rows = 0;
    auto tally = convert(types, counting(rows));
    std::_Exit(tally && rows == expected ? 0 : 1);
  });
}

void SheetRows(benchmark::State& state, const std::string& name, std::uint64_t rows) {
  const fs::path file = data_dir() / name;
  if (!have(state, file)) return;
  auto source = import::ExcelSource::open(file);
  if (!source) std::abort();
  rows_in_child(state, *source, rows, [&](const auto& types, const import::BatchSink& sink) {
    return source->rows_in_batches(types, 5000, sink);
  });
}
void XlsxRows(benchmark::State& state) { SheetRows(state, "rows.xlsx", million); }
void OdsRows(benchmark::State& state) { SheetRows(state, "rows.ods", million); }
void XlsRows(benchmark::State& state) { SheetRows(state, "rows65k.xls", xls_rows); }

void CsvRows(benchmark::State& state, const std::string& name, std::uint64_t rows) {
  const fs::path file = data_dir() / name;
  if (!have(state, file)) return;
  auto source = import::CsvSource::open(file);
  if (!source) std::abort();
  rows_in_child(state, *source, rows, [&](const auto& types, const import::BatchSink& sink) {
    return source->rows_in_batches(types, sink);
  });
}
void CsvRows(benchmark::State& state) { CsvRows(state, "rows.csv", million); }
void CsvOfTheXlsRows(benchmark::State& state) { CsvRows(state, "rows65k.csv", xls_rows); }

void Sqlite3ImportsTheCsv(benchmark::State& state) {
  const fs::path file = data_dir() / "rows.csv";
  if (!have(state, file)) return;
  const fs::path db = data_dir() / "import.sqlite";
  bench::timed_in_child(state, million, [&] { return bench::spawn_sqlite_import(db, file); });
  fs::remove(db);
}

void SheetPreview(benchmark::State& state, const fs::path& file, const char* part,
                  std::uint64_t rows) {
  if (!have(state, file)) return;
  bench::timed_in_child(state, 1, [&] {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto source = import::ExcelSource::open(file);
    if (!source) std::_Exit(1);
    if (part != nullptr) source->part = part;
    auto preview = source->preview();
    std::_Exit(preview && preview->rows == rows ? 0 : 1);
  });
}
void XlsxPreview(benchmark::State& state) {
  SheetPreview(state, data_dir() / "rows.xlsx", nullptr, million);
}
void OdsPreview(benchmark::State& state) {
  SheetPreview(state, data_dir() / "rows.ods", nullptr, million);
}
void XlsPreview(benchmark::State& state) {
  SheetPreview(state, data_dir() / "rows65k.xls", nullptr, xls_rows);
}
void FarCellXlsxPreview(benchmark::State& state) {
  SheetPreview(state, fs::path(ORVAN_SHEETS_DIR) / "cases.xlsx", "Offset", 3);
}
void FarCellOdsPreview(benchmark::State& state) {
  SheetPreview(state, fs::path(ORVAN_SHEETS_DIR) / "cases.ods", "Offset", 3);
}

BENCHMARK(XlsxRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OdsRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CsvRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XlsRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CsvOfTheXlsRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Sqlite3ImportsTheCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XlsxPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OdsPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(XlsPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FarCellXlsxPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FarCellOdsPreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
