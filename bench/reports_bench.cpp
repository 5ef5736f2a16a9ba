// Report runs over 100,000 records, beside hand-written SQLite doing the same work on the
// same file: a list grouped by one field with a total and a count (the rows listed, the
// record count, the groups' counts and totals and the report's), and a crosstab of 20 × 20
// cells with its row, column and grand totals, by hand both in five statements and in one
// GROUP BY whose cells are added up.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_file.hpp"
#include "orvan/core/reports/run_report.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/users/sight.hpp"

namespace {

using namespace orvan::core;
using orvan::bench::field;
using orvan::bench::Plain;

TableDef sales_table() {
  return orvan::bench::table_of(
      "sales", "Sales",
      {field("region", field_type::Text{}), field("year", field_type::Integer{}),
       field("qty", field_type::Integer{}), field("amount", field_type::Decimal{2})});
}

// 100,000 sales over 20 regions and 20 years.
struct Sales : orvan::bench::ScratchFile {
  Sales() : ScratchFile("sales.crv", sales_table()) {
    auto filled = db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 100000) "
        "INSERT INTO sales (region, year, qty, amount) SELECT 'Region ' || char(65 + i % 20), "
        "2000 + (i / 7) % 20, i % 50, (i * 37) % 100000 FROM n");
    if (!filled) std::abort();
  }
};

Sales& sales() {
  static Sales s;
  return s;
}

Report report_with(Layout layout) {
  Report r;
  r.name = "Bench";
  r.table = Identifier("sales");
  r.layout = std::move(layout);
  return r;
}

void BM_ReportGroupedList(benchmark::State& state) {
  Sales& s = sales();
  layout::List list;
  list.columns = {Column{std::nullopt, Identifier("region"), {}, 1},
                  Column{std::nullopt, Identifier("qty"), {}, 1},
                  Column{std::nullopt, Identifier("amount"), {}, 1}};
  list.group_by = Identifier("region");
  list.totals = {Total{Identifier("amount"), Summary::sum, std::nullopt},
                 Total{Identifier("qty"), Summary::count, std::nullopt}};
  const Report report = report_with(list);
  for (auto _ : state) {
    auto run = run_report(*s.db, report, {}, Sight{}, {});
    if (!run || run->listed_rows != report_listing_cut || run->groups.size() != 4)
      state.SkipWithError("the report failed");
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_ReportGroupedList)->Unit(benchmark::kMillisecond);

// The same by hand: the count, the first 20,000 rows in the text collation's order, one
// GROUP BY for the groups' counts and totals and one statement for the report's totals.
void BM_ReportGroupedListByHand(benchmark::State& state) {
  Sales& s = sales();
  Plain plain(s.file);
  if (!register_collation(plain.db)) std::abort();
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* groups = nullptr;
  sqlite3_stmt* totals = nullptr;
  sqlite3_prepare_v2(plain.db, "SELECT count(*) FROM sales", -1, &count, nullptr);
  sqlite3_prepare_v2(plain.db,
                     "SELECT region, qty, amount, region FROM sales ORDER BY orvan_key(region), "
                     "region, _id LIMIT 20000",
                     -1, &rows, nullptr);
  sqlite3_prepare_v2(plain.db,
                     "SELECT region, count(*), coalesce(sum(amount), 0), count(qty) FROM sales "
                     "GROUP BY region",
                     -1, &groups, nullptr);
  sqlite3_prepare_v2(plain.db, "SELECT coalesce(sum(amount), 0), count(qty) FROM sales", -1,
                     &totals, nullptr);
  for (auto _ : state) {
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    struct Row {
      std::string region;
      std::int64_t qty;
      std::int64_t amount;
    };
    std::vector<Row> listed;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      listed.push_back(Row{reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)),
                           sqlite3_column_int64(rows, 1), sqlite3_column_int64(rows, 2)});
    }
    sqlite3_reset(rows);
    std::vector<std::int64_t> figures;
    while (sqlite3_step(groups) == SQLITE_ROW) {
      for (int i = 1; i < 4; ++i) figures.push_back(sqlite3_column_int64(groups, i));
    }
    sqlite3_reset(groups);
    sqlite3_step(totals);
    figures.push_back(sqlite3_column_int64(totals, 0));
    sqlite3_reset(totals);
    if (listed.size() != 20000 || figures.size() != 61)
      state.SkipWithError("the hand-written report failed");
    benchmark::DoNotOptimize(listed);
    benchmark::DoNotOptimize(figures);
  }
  for (sqlite3_stmt* st : {count, rows, groups, totals}) sqlite3_finalize(st);
}
BENCHMARK(BM_ReportGroupedListByHand)->Unit(benchmark::kMillisecond);

void BM_ReportCrosstab20x20(benchmark::State& state) {
  Sales& s = sales();
  layout::Crosstab x;
  x.down = Identifier("region");
  x.across = Identifier("year");
  x.cell = Total{Identifier("amount"), Summary::sum, std::nullopt};
  const Report report = report_with(x);
  for (auto _ : state) {
    auto run = run_report(*s.db, report, {}, Sight{}, {});
    if (!run || run->crosstab->down.size() != 20 || run->crosstab->across.size() != 20)
      state.SkipWithError("the crosstab failed");
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_ReportCrosstab20x20)->Unit(benchmark::kMillisecond);

// The same by hand: the count, the row headings with their totals in the collation's
// order, the column headings with theirs, the cells and the grand total.
void BM_ReportCrosstab20x20ByHand(benchmark::State& state) {
  Sales& s = sales();
  Plain plain(s.file);
  if (!register_collation(plain.db)) std::abort();
  std::vector<sqlite3_stmt*> statements;
  for (const char* sql :
       {"SELECT count(*) FROM sales",
        "SELECT coalesce(sum(amount), 0), region FROM sales GROUP BY region ORDER BY 2 COLLATE "
        "orvan_text, 2",
        "SELECT coalesce(sum(amount), 0), year FROM sales GROUP BY year ORDER BY 2",
        "SELECT coalesce(sum(amount), 0), region, year FROM sales GROUP BY region, year",
        "SELECT coalesce(sum(amount), 0) FROM sales"}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(plain.db, sql, -1, &st, nullptr);
    statements.push_back(st);
  }
  for (auto _ : state) {
    std::size_t read = 0;
    std::int64_t sum = 0;
    for (sqlite3_stmt* st : statements) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int64(st, 0);
        ++read;
      }
      sqlite3_reset(st);
    }
    // The count, 20 + 20 headings with their totals, the cells that occur, the grand total.
    if (read < 1 + 20 + 20 + 20 + 1) state.SkipWithError("the hand-written crosstab failed");
    benchmark::DoNotOptimize(sum);
  }
  for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
}
BENCHMARK(BM_ReportCrosstab20x20ByHand)->Unit(benchmark::kMillisecond);

// The same by hand in one GROUP BY: the cells in the row headings' collation order, the
// column headings put in order and every total added up from the cells as they come.
void BM_ReportCrosstab20x20OneGroupByHand(benchmark::State& state) {
  Sales& s = sales();
  Plain plain(s.file);
  if (!register_collation(plain.db)) std::abort();
  sqlite3_stmt* cells = nullptr;
  sqlite3_prepare_v2(plain.db,
                     "SELECT coalesce(sum(amount), 0), region, year, count(*) FROM sales GROUP BY "
                     "region, year ORDER BY 2 COLLATE orvan_text, 2, 3",
                     -1, &cells, nullptr);
  for (auto _ : state) {
    std::vector<std::string> down;
    std::vector<std::int64_t> row_totals;
    std::map<std::int64_t, std::int64_t> column_totals;
    std::map<std::pair<std::size_t, std::int64_t>, std::int64_t> figures;
    std::int64_t grand = 0;
    std::int64_t count = 0;
    while (sqlite3_step(cells) == SQLITE_ROW) {
      const std::int64_t sum = sqlite3_column_int64(cells, 0);
      const char* region = reinterpret_cast<const char*>(sqlite3_column_text(cells, 1));
      const std::int64_t year = sqlite3_column_int64(cells, 2);
      if (down.empty() || down.back() != region) {
        down.emplace_back(region);
        row_totals.push_back(0);
      }
      figures[{down.size() - 1, year}] = sum;
      row_totals.back() += sum;
      column_totals[year] += sum;
      grand += sum;
      count += sqlite3_column_int64(cells, 3);
    }
    sqlite3_reset(cells);
    if (down.size() != 20 || column_totals.size() != 20 || count != 100000)
      state.SkipWithError("the hand-written crosstab failed");
    benchmark::DoNotOptimize(figures);
    benchmark::DoNotOptimize(grand);
  }
  sqlite3_finalize(cells);
}
BENCHMARK(BM_ReportCrosstab20x20OneGroupByHand)->Unit(benchmark::kMillisecond);

}  // namespace
