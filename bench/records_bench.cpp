// Reading pages of records and committing a batch of inserts, beside the least hand-written
// SQLite that gives the same rows on the same file. The difference is what the record layer
// costs over SQLite: the sight, the counts of the found set, values turned into records,
// id reservation, audit stamps and the change history.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_file.hpp"
#include "orvan/core/records/commit.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/storage/database.hpp"

namespace {

using namespace orvan::core;
using orvan::bench::field;
using orvan::bench::Plain;

constexpr int people = 10'000;

// A file holding one table "people" (name, city, age) made the way the program makes it.
TableDef people_table() {
  return orvan::bench::table_of(
      "people", "People",
      {field("name", field_type::Text{}), field("city", field_type::Text{}),
       field("age", field_type::Integer{})});
}

struct PeopleFile : orvan::bench::ScratchFile {
  explicit PeopleFile(int rows) : ScratchFile("people.crv", people_table()) {
    std::vector<RowEdit> batch;
    for (int i = 0; i < rows; ++i) batch.push_back(insert(i));
    if (!commit_edits_keeping(*db, table.ident, batch, {}, {"bench", 1})) std::abort();
  }

  static RowEdit insert(int i) {
    row_edit::Insert in;
    in.values[Identifier("name")] = Value::text("Person " + std::to_string(i * 7919 % people));
    in.values[Identifier("city")] = Value::text(i % 3 == 0 ? "Lyon" : "Graz");
    in.values[Identifier("age")] = Value::integer(i % 90);
    return in;
  }
};

// One page of 50 sorted by name, at the start and deep in the found set.
void BM_QueryRowsPage(benchmark::State& state) {
  PeopleFile f(people);
  const std::vector<SortKey> sort{{Identifier("name"), false}};
  const auto offset = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto page = query_rows_found(*f.db, f.table.ident, Find{}, sort, offset, 50, {});
    if (!page) state.SkipWithError("query_rows_found failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_QueryRowsPage)->Arg(0)->Arg(6000);

// The same page by hand: the rows and the count, without sight, records or values.
void BM_QueryRowsPageByHand(benchmark::State& state) {
  PeopleFile f(people);
  Plain plain(f.file);
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(plain.db,
                     "SELECT _id, _version, name, city, age FROM people ORDER BY name, _id "
                     "LIMIT 50 OFFSET ?",
                     -1, &rows, nullptr);
  sqlite3_prepare_v2(plain.db, "SELECT count(*) FROM people", -1, &count, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int64(rows, 1, state.range(0));
    std::vector<std::string> names;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 2)));
    }
    sqlite3_reset(rows);
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    benchmark::DoNotOptimize(names);
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(count);
}
BENCHMARK(BM_QueryRowsPageByHand)->Arg(0)->Arg(6000);

// A batch of 100 inserts committed as one change.
void BM_CommitInserts(benchmark::State& state) {
  PeopleFile f(0);
  std::vector<RowEdit> batch;
  for (int i = 0; i < 100; ++i) batch.push_back(PeopleFile::insert(i));
  for (auto _ : state) {
    auto done = commit_edits_keeping(*f.db, f.table.ident, batch, {}, {"bench", 1});
    if (!done) state.SkipWithError("commit failed");
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CommitInserts);

// The same 100 rows inserted by hand in one transaction, without ids, stamps or history.
void BM_CommitInsertsByHand(benchmark::State& state) {
  PeopleFile f(0);
  Plain plain(f.file);
  sqlite3_stmt* in = nullptr;
  sqlite3_prepare_v2(plain.db, "INSERT INTO people (name, city, age) VALUES (?, ?, ?)", -1, &in,
                     nullptr);
  for (auto _ : state) {
    sqlite3_exec(plain.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < 100; ++i) {
      const std::string name = "Person " + std::to_string(i * 7919 % people);
      sqlite3_bind_text(in, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(in, 2, i % 3 == 0 ? "Lyon" : "Graz", -1, SQLITE_STATIC);
      sqlite3_bind_int64(in, 3, i % 90);
      sqlite3_step(in);
      sqlite3_reset(in);
    }
    sqlite3_exec(plain.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(in);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CommitInsertsByHand);

}  // namespace
