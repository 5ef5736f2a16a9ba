// The table description and the id reservation beside the least hand-written SQLite that
// does the same reads on the same file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/ids.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace {

using namespace orvan::core;
namespace fs = std::filesystem;

// A database with one table of 20 catalogued fields and 10,000 records.
struct Shop {
  fs::path dir;
  fs::path file;
  std::optional<Database> db;

  Shop() {
    std::string tmpl = (fs::temp_directory_path() / "orvan-bench-XXXXXX").native();
    // mkdtemp replaces the six X's inside tmpl itself, so it needs a writable string. The pointer
    // it returns is into that same buffer, and dir takes a copy.
    dir = ::mkdtemp(tmpl.data());
    file = dir / "bench.crv";
    db.emplace(std::move(Database::create(file, "Bench").value()));
    std::string columns =
        "_id INTEGER PRIMARY KEY, _version INTEGER, _created_at TEXT, _created_by TEXT, "
        "_updated_at TEXT, _updated_by TEXT";
    std::string rows = "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('t', 'T');";
    // One pass adds both the column and its catalog row, which keeps the two in step: i = 3 gives
    // the column "f3 TEXT" and the row 'f3', 'Field 3' with display_order 3.
    for (int i = 0; i < 20; ++i) {
      std::string f = "f" + std::to_string(i);
      columns += ", " + f + " TEXT";
      rows +=
          "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, "
          "type_json, "
          "display_order) VALUES ('t', '" +
          f + "', 'Field " + std::to_string(i) +
          "', 'text', '{\"kind\":\"text\",\"max_len\":null}', " + std::to_string(i) + ");";
    }
    (void)db->execute(
        "CREATE TABLE t (" + columns + ") STRICT;" + rows +
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO t (_id) SELECT i FROM n;");
  }
  // The database is closed before its folder is deleted, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Shop() {
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call, before the caller's timed loop, then shared by all four benchmarks.
// Each must therefore leave the data as it found it.
Shop& shop() {
  static Shop s;
  return s;
}

void DescribeTable(benchmark::State& state) {
  Database& db = *shop().db;
  for (auto _ : state) {
    auto def = db.describe_table(Identifier("t"));
    benchmark::DoNotOptimize(def);
  }
}
BENCHMARK(DescribeTable);

// The same reads by hand: the columns and one catalog row per column.
void DescribeTableByHand(benchmark::State& state) {
  sqlite3* db = shop().db->handle();
  sqlite3_stmt* columns = nullptr;
  sqlite3_stmt* row = nullptr;
  // Both statements are prepared once outside the loop, so the timing covers stepping and binding
  // but not parsing the SQL.
  sqlite3_prepare_v2(
      db, "SELECT name, type, \"notnull\", dflt_value, hidden FROM pragma_table_xinfo('t')", -1,
      &columns, nullptr);
  sqlite3_prepare_v2(db,
                     "SELECT display_name, type_json, display_order, formula, rules, formatting "
                     "FROM _sys_field_meta WHERE table_ident = 't' AND field_ident = ?1",
                     -1, &row, nullptr);
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(columns) == SQLITE_ROW) {
      // SQLITE_TRANSIENT makes SQLite copy the name: the column's text lasts only until `columns`
      // moves on, while a binding survives sqlite3_reset.
      sqlite3_bind_text(row, 1, reinterpret_cast<const char*>(sqlite3_column_text(columns, 0)), -1,
                        SQLITE_TRANSIENT);
      // Column 1 is type_json, 30 bytes for each catalogued field. The six columns starting with
      // an underscore have no catalog row and add nothing, so n ends at 20 * 30 = 600.
      if (sqlite3_step(row) == SQLITE_ROW) n += sqlite3_column_bytes(row, 1);
      sqlite3_reset(row);
    }
    sqlite3_reset(columns);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(columns);
  sqlite3_finalize(row);
}
BENCHMARK(DescribeTableByHand);

void ReserveIds(benchmark::State& state) {
  Database& db = *shop().db;
  for (auto _ : state) {
    auto tx = Transaction::begin(db.handle());
    auto well = IdWell::open(db, Identifier("t"));
    benchmark::DoNotOptimize(well->take());
    (void)std::move(*well).close(db);
    // Undoes the reservation, so the next iteration starts from the same state.
    tx->rollback();
  }
}
BENCHMARK(ReserveIds);

void ReserveIdsByHand(benchmark::State& state) {
  sqlite3* db = shop().db->handle();
  sqlite3_stmt* high = nullptr;
  sqlite3_stmt* mark = nullptr;
  // Each coalesce matters because SQLite's max() of several arguments is NULL when one of them is.
  // With records 1 to 10,000 and no higher last_id, this gives 10000 and `next` becomes 10001.
  sqlite3_prepare_v2(
      db,
      "SELECT max(coalesce((SELECT last_id FROM _sys_table_meta WHERE table_ident = 't'), 0), "
      "coalesce((SELECT max(_id) FROM t), 0))",
      -1, &high, nullptr);
  sqlite3_prepare_v2(
      db, "UPDATE _sys_table_meta SET last_id = max(last_id, ?1) WHERE table_ident = 't'", -1,
      &mark, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_step(high);
    std::int64_t next = sqlite3_column_int64(high, 0) + 1;
    sqlite3_reset(high);
    sqlite3_bind_int64(mark, 1, next);
    sqlite3_step(mark);
    // A stepped statement must be reset before it can be bound again in the next iteration.
    sqlite3_reset(mark);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(next);
  }
  sqlite3_finalize(high);
  sqlite3_finalize(mark);
}
BENCHMARK(ReserveIdsByHand);

}  // namespace
