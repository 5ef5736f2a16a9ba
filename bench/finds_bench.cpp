// Finds and queries over 1,000,000 records, beside hand-written SQLite doing the same work
// on the same file: a find with two requests and an omit (its first page of 50 and the
// count of its found set), and a query grouped by one field with a sum and a count.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_file.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/users/sight.hpp"

namespace {

using namespace orvan::core;
using orvan::bench::field;
using orvan::bench::Plain;

constexpr int records = 1'000'000;

// One file for the whole run: "people" (name, city, age, amount) made the way the
// program makes tables, filled by one hand-written statement.
TableDef people_table() {
  return orvan::bench::table_of(
      "people", "People",
      {field("name", field_type::Text{}), field("city", field_type::Text{}),
       field("age", field_type::Integer{}), field("amount", field_type::Decimal{2})});
}

struct Million : orvan::bench::ScratchFile {
  Million() : ScratchFile("million.crv", people_table()) {
    auto filled = db->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 1000000) "
        "INSERT INTO people (name, city, age, amount) SELECT 'Person ' || i, "
        "CASE i % 7 WHEN 0 THEN 'Lyon' WHEN 1 THEN 'Graz' WHEN 2 THEN 'Oslo' WHEN 3 THEN 'Porto' "
        "WHEN 4 THEN 'Bergen' WHEN 5 THEN 'Turku' ELSE 'Gent' END, i % 90, (i * 37) % 100000 FROM "
        "n");
    if (!filled) std::abort();
  }
};

Million& million() {
  static Million m;
  return m;
}

Value text(const char* s) { return Value::text(s); }

// Lyon, or aged 80 and over; less those owing under 10.00.
Find two_requests_and_an_omit() {
  Find find;
  find.requests.push_back(Request{{Criterion{Identifier("city"), test::Is{text("Lyon")}}}, false});
  find.requests.push_back(
      Request{{Criterion{Identifier("age"), test::AtLeast{Value::integer(80)}}}, false});
  find.requests.push_back(
      Request{{Criterion{Identifier("amount"), test::LessThan{Value::decimal("10.00")}}}, true});
  return find;
}

void BM_FindFirstPageAndTotal(benchmark::State& state) {
  Million& m = million();
  const Find find = two_requests_and_an_omit();
  for (auto _ : state) {
    auto page = query_rows_found(*m.db, m.table.ident, find, {}, 0, 50, Sight{});
    if (!page || page->rows.size() != 50) state.SkipWithError("the find failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FindFirstPageAndTotal)->Unit(benchmark::kMillisecond);

// As the first read after someone else changed the table: nothing counted before is
// kept, so the found set is counted anew, as the hand-written side does every time.
void BM_FindFirstPageAndTotalAfterAChange(benchmark::State& state) {
  Million& m = million();
  Plain other(m.file);
  const Find find = two_requests_and_an_omit();
  for (auto _ : state) {
    state.PauseTiming();
    // a real change: SQLite commits nothing for one that leaves the values as they were
    if (sqlite3_exec(other.db, "UPDATE people SET age = 1 - age WHERE _id = 1", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      std::abort();
    state.ResumeTiming();
    auto page = query_rows_found(*m.db, m.table.ident, find, {}, 0, 50, Sight{});
    if (!page || page->rows.size() != 50) state.SkipWithError("the find failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FindFirstPageAndTotalAfterAChange)->Unit(benchmark::kMillisecond);

// The same selection by hand: the page of rows and the count, the texts compared without
// letter case by the same function the program registers on its connections, so
// both sides do the same work per record.
void BM_FindFirstPageAndTotalByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  if (!register_collation(plain.db)) std::abort();
  const char* where = " WHERE (orvan_same(city, ?1) OR age >= ?2) AND NOT coalesce(amount < ?3, 0)";
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(plain.db,
                     (std::string("SELECT _id, _version, name, city, age, amount FROM people") +
                      where + " ORDER BY _id LIMIT 50")
                         .c_str(),
                     -1, &rows, nullptr);
  sqlite3_prepare_v2(plain.db, (std::string("SELECT count(*) FROM people") + where).c_str(), -1,
                     &count, nullptr);
  // the page tells the records of the whole table too ("12 of 1,000,000")
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(plain.db, "SELECT count(*) FROM people", -1, &all, nullptr);
  for (auto _ : state) {
    for (sqlite3_stmt* st : {rows, count}) {
      sqlite3_bind_text(st, 1, "Lyon", -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, 80);
      sqlite3_bind_int64(st, 3, 1000);
    }
    std::vector<std::string> names;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 2)));
    }
    sqlite3_reset(rows);
    for (sqlite3_stmt* c : {count, all}) {
      sqlite3_step(c);
      benchmark::DoNotOptimize(sqlite3_column_int64(c, 0));
      sqlite3_reset(c);
    }
    if (names.size() != 50) state.SkipWithError("the hand-written find failed");
    benchmark::DoNotOptimize(names);
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(count);
  sqlite3_finalize(all);
}
BENCHMARK(BM_FindFirstPageAndTotalByHand)->Unit(benchmark::kMillisecond);

void BM_RunQueryGroupedSumAndCount(benchmark::State& state) {
  Million& m = million();
  Query q;
  q.table = m.table.ident;
  q.group_by = {Identifier("city")};
  q.summaries = {Total{Identifier("amount"), Summary::sum, std::nullopt},
                 Total{Identifier("name"), Summary::count, std::nullopt}};
  for (auto _ : state) {
    auto run = run_query(*m.db, q, Sight{});
    if (!run || run->rows.size() != 7) state.SkipWithError("the query failed");
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_RunQueryGroupedSumAndCount)->Unit(benchmark::kMillisecond);

void BM_RunQueryGroupedSumAndCountByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(plain.db, "SELECT city, sum(amount), count(name) FROM people GROUP BY city",
                     -1, &st, nullptr);
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::int64_t>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        sqlite3_column_int64(st, 1) + sqlite3_column_int64(st, 2));
    }
    sqlite3_reset(st);
    if (rows.size() != 7) state.SkipWithError("the hand-written query failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_RunQueryGroupedSumAndCountByHand)->Unit(benchmark::kMillisecond);

}  // namespace
