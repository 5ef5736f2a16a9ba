// Reading a million rows of source texts as typed values, beside SQLite converting the
// same texts with CAST and date() in one statement stepped over a table that holds them.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvan/import/typed.hpp"

namespace {

using namespace orvan::import;
namespace ft = orvan::core::field_type;

constexpr std::size_t row_count = 1'000'000;
constexpr std::size_t columns = 5;

// The texts of every row, kept in one buffer: an integer, an amount, a number with an
// exponent now and then, a date and a yes/no.
struct Texts {
  std::string bytes;
  std::vector<std::uint32_t> ends;  // row r, column c ends at ends[r * columns + c]

  Texts() {
    ends.reserve(row_count * columns);
    for (std::size_t r = 0; r < row_count; ++r) {
      bytes += std::to_string(static_cast<std::int64_t>(r * 7919 % 1000003) - 500000);
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
      bytes += fmt::format("{}.{:02}", r % 100000, r % 100);
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
      bytes += r % 10 == 0 ? fmt::format("{}e-3", r) : fmt::format("{}.{}", r % 977, r % 13);
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
      bytes += fmt::format("{:04}-{:02}-{:02}", 1990 + r % 30, 1 + r % 12, 1 + r % 28);
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
      bytes += r % 3 == 0 ? "yes" : "no";
      ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
  }
  std::string_view at(std::size_t r, std::size_t c) const {
    std::size_t i = r * columns + c;
    std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }
};

const Texts& texts() {
  static const Texts t;
  return t;
}

const std::vector<orvan::core::FieldType> types{ft::Integer{}, ft::Decimal{2}, ft::Number{},
                                                ft::Date{}, ft::Boolean{}};

void BM_ParseCell(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    for (std::size_t r = 0; r < row_count; ++r)
      for (std::size_t c = 0; c < columns; ++c)
        benchmark::DoNotOptimize(parse_cell(t.at(r, c), types[c]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}
BENCHMARK(BM_ParseCell)->Unit(benchmark::kMillisecond);

BatchSink dropping() {
  return [](Batch& b) -> std::expected<void, ImportError> {
    benchmark::DoNotOptimize(b.rows.data());
    return {};
  };
}

// The road of the text readers: each row's texts converted and handed on in batches.
void BM_ConvertTexts(benchmark::State& state) {
  const Texts& t = texts();
  std::vector<std::string_view> row(columns);
  for (auto _ : state) {
    RowConverter converter(types, 5000, dropping());
    for (std::size_t r = 0; r < row_count; ++r) {
      for (std::size_t c = 0; c < columns; ++c) row[c] = t.at(r, c);
      (void)converter.texts(row);
    }
    benchmark::DoNotOptimize(converter.finish());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}
BENCHMARK(BM_ConvertTexts)->Unit(benchmark::kMillisecond);

// The road of the readers that make cells first: a cell per text, then written and parsed.
void BM_ConvertCells(benchmark::State& state) {
  const Texts& t = texts();
  std::vector<Cell> row(columns);
  for (auto _ : state) {
    RowConverter converter(types, 5000, dropping());
    for (std::size_t r = 0; r < row_count; ++r) {
      for (std::size_t c = 0; c < columns; ++c) row[c] = Cell::text(t.at(r, c));
      (void)converter.cells(row);
    }
    benchmark::DoNotOptimize(converter.finish());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}
BENCHMARK(BM_ConvertCells)->Unit(benchmark::kMillisecond);

// SQLite: the same texts in a table of an in-memory database, converted by one statement.
void BM_SqliteCast(benchmark::State& state) {
  const Texts& t = texts();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(a TEXT, b TEXT, c TEXT, d TEXT, e TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
  for (std::size_t r = 0; r < row_count; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      auto s = t.at(r, c);
      sqlite3_bind_text(insert, static_cast<int>(c + 1), s.data(), static_cast<int>(s.size()),
                        SQLITE_STATIC);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT CAST(a AS INTEGER), CAST(b AS NUMERIC), CAST(c AS REAL), date(d), "
                     "e IN ('yes', 'true', '1') FROM t",
                     -1, &select, nullptr);
  for (auto _ : state) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 3));
      benchmark::DoNotOptimize(sqlite3_column_int(select, 4));
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
}
BENCHMARK(BM_SqliteCast)->Unit(benchmark::kMillisecond);

}  // namespace
