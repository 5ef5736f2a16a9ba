// The records road on a table of a million records of six fields, each piece of work done
// twice in one run: through the program, and with the least hand-written SQLite that gives
// the same answer on the same file. Read the figures as ratios of each pair; the machine
// may be busy with other work, so times alone say little.
//
// ORVAN_BENCH_RECORDS sets the number of records (1,000,000 by default).
// ORVAN_BENCH_FILE names a file to keep the filled table in and to reuse when it exists,
// so the reading benchmarks can be run again without filling anew.
// ORVAN_BENCH_SKIP_SORTED_EXPORT, when set, leaves out the sorted exports.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_file.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/commit.hpp"
#include "orvan/core/records/csv.hpp"
#include "orvan/core/records/locate.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/database.hpp"

namespace {

using namespace orvan::core;
using orvan::bench::field;
using orvan::bench::made_with;
namespace fs = std::filesystem;

std::int64_t records() {
  const char* n = std::getenv("ORVAN_BENCH_RECORDS");
  return n != nullptr ? std::atoll(n) : 1'000'000;
}

constexpr int batch_size = 10'000;
const char* const cities[] = {"Lyon", "Graz", "Zürich", "Łódź", "Porto", "Bergen", "Ghent", "Brno"};

TableDef people_table(const std::string& ident) {
  return orvan::bench::table_of(
      ident, ident,
      {field("name", field_type::Text{}), field("city", field_type::Text{}),
       field("age", field_type::Integer{}), field("amount", field_type::Number{}),
       field("joined", field_type::Date{}), field("note", field_type::Text{})});
}

// The six values of record i, the same for both sides.
struct Person {
  std::string name, city, joined, note;
  std::int64_t age;
  double amount;
  explicit Person(std::int64_t i) {
    std::int64_t n = records() > 0 ? records() : 1;
    name = (i % 50 == 0 ? "Émile " : "Person ") + std::to_string(i * 7919 % n);
    city = cities[i % 8];
    age = i % 90;
    amount = double(i % 1000) * 1.25;
    joined = "20" + std::to_string(10 + i % 15) + "-0" + std::to_string(1 + i % 9) + "-1" +
             std::to_string(i % 10);
    note = i % 100 == 0 ? "said \"hello\", then left" : "note " + std::to_string(i);
  }
  RowEdit edit() const {
    row_edit::Insert in;
    in.values[Identifier("name")] = Value::text(name);
    in.values[Identifier("city")] = Value::text(city);
    in.values[Identifier("age")] = Value::integer(age);
    in.values[Identifier("amount")] = Value::number(amount);
    in.values[Identifier("joined")] = Value::date(joined);
    in.values[Identifier("note")] = Value::text(note);
    return in;
  }
};

const records::Author author{"bench", 1};

// Fills `table` with records [from, to) through the program, in commits of `batch_size`.
void fill_by_program(Database& db, const Identifier& table, std::int64_t from, std::int64_t to) {
  std::vector<RowEdit> batch;
  for (std::int64_t i = from; i < to; ++i) {
    batch.push_back(Person(i).edit());
    if (batch.size() == batch_size || i + 1 == to) {
      if (!commit_edits_keeping(db, table, batch, {}, author)) std::abort();
      batch.clear();
    }
  }
}

// A plain connection on a file, with the program's collation so the same orders can be
// asked for by hand.
struct Plain {
  sqlite3* db = nullptr;
  explicit Plain(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      std::abort();
    if (!register_collation(db)) std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr,
                 nullptr);
  }
  ~Plain() { sqlite3_close(db); }
  sqlite3_stmt* prepare(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
      std::abort();
    }
    return st;
  }
  void exec(const std::string& sql) const {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
      std::abort();
    }
  }
};

constexpr const char* plain_columns =
    "(_id INTEGER PRIMARY KEY, name TEXT, city TEXT, age INTEGER, amount REAL, joined TEXT, "
    "note TEXT) STRICT";

// Inserts records [from, to) by hand into `table`, in transactions of `batch_size`.
void fill_by_hand(const Plain& plain, const std::string& table, std::int64_t from,
                  std::int64_t to) {
  sqlite3_stmt* in =
      plain.prepare("INSERT INTO " + table +
                    " (name, city, age, amount, joined, note) VALUES (?, ?, ?, ?, ?, ?)");
  plain.exec("BEGIN IMMEDIATE");
  for (std::int64_t i = from; i < to; ++i) {
    Person p(i);
    sqlite3_bind_text(in, 1, p.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(in, 2, p.city.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(in, 3, p.age);
    sqlite3_bind_double(in, 4, p.amount);
    sqlite3_bind_text(in, 5, p.joined.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(in, 6, p.note.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(in) != SQLITE_DONE) std::abort();
    sqlite3_reset(in);
    if ((i + 1 - from) % batch_size == 0 && i + 1 < to) plain.exec("COMMIT; BEGIN IMMEDIATE");
  }
  plain.exec("COMMIT");
  sqlite3_finalize(in);
}

fs::path temp_dir() {
  static fs::path dir = orvan::bench::scratch_folder("orvan-million");
  return dir;
}

std::uint64_t file_bytes(const fs::path& file) {
  std::error_code ec;
  std::uint64_t n = fs::file_size(file, ec);
  auto wal = fs::path(file.native() + "-wal");
  if (fs::exists(wal)) n += fs::file_size(wal, ec);
  return n;
}

// The shared file: table "people" filled through the program.
struct Million {
  fs::path file;
  std::optional<Database> db;
  TableDef table = people_table("people");
  double fill_seconds = 0;  // none when the file was there already
  std::uint64_t filled_bytes = 0;

  Million() {
    const char* kept = std::getenv("ORVAN_BENCH_FILE");
    file = kept != nullptr ? fs::path(kept) : temp_dir() / "million.crv";
    if (fs::exists(file)) {
      db.emplace(std::move(Database::open(file).value()));
      return;
    }
    db.emplace(made_with(file, "Bench", table));
    auto start = std::chrono::steady_clock::now();
    fill_by_program(*db, table.ident, 0, records());
    fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    db->checkpoint();
    filled_bytes = file_bytes(file);
  }
};

Million& million() {
  static Million m;
  return m;
}

const Identifier people("people");

// ---- filling ----

// The shared file is filled the first time it is asked for; that fill is the one timed.
void BM_Fill(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Million& m = million();
    double seconds = m.fill_seconds;
    std::uint64_t bytes = m.filled_bytes;
    if (seconds == 0) {
      fs::path file = temp_dir() / "fill.crv";
      TableDef t = people_table("people");
      std::optional<Database> db(made_with(file, "Fill", t));
      start = std::chrono::steady_clock::now();
      fill_by_program(*db, t.ident, 0, records());
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      db->checkpoint();
      bytes = file_bytes(file);
      db.reset();
      fs::remove(file);
    }
    state.SetIterationTime(seconds);
    state.counters["file_MiB"] = double(bytes) / (1 << 20);
  }
  state.SetItemsProcessed(state.iterations() * records());
}
BENCHMARK(BM_Fill)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FillByHand(benchmark::State& state) {
  for (auto _ : state) {
    fs::path file = temp_dir() / "fill-plain.db";
    {
      Plain plain(file);
      plain.exec(std::string("CREATE TABLE people ") + plain_columns);
      fill_by_hand(plain, "people", 0, records());
      plain.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    state.counters["file_MiB"] = double(file_bytes(file)) / (1 << 20);
    fs::remove(file);
  }
  state.SetItemsProcessed(state.iterations() * records());
}
BENCHMARK(BM_FillByHand)->Iterations(1)->Unit(benchmark::kSecond);

// ---- 10,000 inserts in one commit ----

void BM_Commit10k(benchmark::State& state) {
  Million& m = million();
  TableDef t = people_table("batch");
  if (!m.db->table_exists("batch").value()) {
    if (!schema_changes::create_table(*m.db, t)) std::abort();
  }
  std::vector<RowEdit> batch;
  for (int i = 0; i < batch_size; ++i) batch.push_back(Person(i).edit());
  for (auto _ : state) {
    if (!commit_edits_keeping(*m.db, t.ident, batch, {}, author)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * batch_size);
}
BENCHMARK(BM_Commit10k)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_Commit10kByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  plain.exec(std::string("CREATE TABLE IF NOT EXISTS batch_plain ") + plain_columns);
  for (auto _ : state) fill_by_hand(plain, "batch_plain", 0, batch_size);
  state.SetItemsProcessed(state.iterations() * batch_size);
}
BENCHMARK(BM_Commit10kByHand)->Iterations(6)->Unit(benchmark::kMillisecond);

// The floor the history's layout sets: by hand, the same records into a table made by the
// program, each with its stamps and one history row per field with a value (the value as
// the program's compact JSON), the history written 100 rows to a prepared statement. What
// the program costs beyond this is its own; what this costs beyond plain inserts is the
// layout's.
struct LayoutByHand {
  const Plain& plain;
  sqlite3_stmt* in = nullptr;
  sqlite3_stmt* chunk = nullptr;
  sqlite3_stmt* one = nullptr;
  std::string at;
  struct Row {
    std::int64_t id;
    const char* field;
    std::string now;
  };
  std::vector<Row> pending;
  static constexpr int per_chunk = 100;
  static constexpr const char* fields[] = {"name", "city", "age", "amount", "joined", "note"};

  LayoutByHand(const Plain& p, const std::string& table) : plain(p) {
    in = plain.prepare("INSERT INTO " + table +
                       " (_id, name, city, age, amount, joined, note, _created_at, _updated_at, "
                       "_created_by, _updated_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                       "datetime('now'), datetime('now'), ?8, ?8)");
    std::string values;
    for (int k = 0; k < per_chunk; ++k) {
      const std::string n = std::to_string(2 + 3 * k);
      values += std::string(k ? ", " : "") + "(?1, '" + table + "', ?" + n + ", ?" +
                std::to_string(3 + 3 * k) + ", 'bench', 1, NULL, ?" + std::to_string(4 + 3 * k) +
                ", 'added')";
    }
    const std::string head =
        "INSERT INTO _sys_history (at, table_ident, row_id, field_ident, by, by_user_id, old, "
        "new, kind) VALUES ";
    chunk = plain.prepare(head + values);
    one = plain.prepare(head + "(?1, '" + table + "', ?2, ?3, 'bench', 1, NULL, ?4, 'added')");
  }
  ~LayoutByHand() {
    sqlite3_finalize(in);
    sqlite3_finalize(chunk);
    sqlite3_finalize(one);
  }
  void flush() {
    sqlite3_bind_text(chunk, 1, at.c_str(), -1, SQLITE_STATIC);
    int n = 2;
    for (const Row& r : pending) {
      sqlite3_bind_int64(chunk, n++, r.id);
      sqlite3_bind_text(chunk, n++, r.field, -1, SQLITE_STATIC);
      sqlite3_bind_text(chunk, n++, r.now.c_str(), -1, SQLITE_STATIC);
    }
    if (sqlite3_step(chunk) != SQLITE_DONE) std::abort();
    sqlite3_reset(chunk);
    pending.clear();
  }
  // Records [from, to) with ids from `first_id`, in one transaction.
  void insert(std::int64_t from, std::int64_t to, std::int64_t first_id) {
    plain.exec("BEGIN IMMEDIATE");
    sqlite3_stmt* now = plain.prepare("SELECT datetime('now')");
    sqlite3_step(now);
    at = reinterpret_cast<const char*>(sqlite3_column_text(now, 0));
    sqlite3_finalize(now);
    for (std::int64_t i = from; i < to; ++i) {
      Person p(i);
      const std::int64_t id = first_id + (i - from);
      sqlite3_bind_int64(in, 1, id);
      sqlite3_bind_text(in, 2, p.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(in, 3, p.city.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(in, 4, p.age);
      sqlite3_bind_double(in, 5, p.amount);
      sqlite3_bind_text(in, 6, p.joined.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(in, 7, p.note.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(in, 8, "bench", -1, SQLITE_STATIC);
      if (sqlite3_step(in) != SQLITE_DONE) std::abort();
      sqlite3_reset(in);
      const Value values[] = {Value::text(p.name),     Value::text(p.city),   Value::integer(p.age),
                              Value::number(p.amount), Value::date(p.joined), Value::text(p.note)};
      for (int f = 0; f < 6; ++f) {
        pending.push_back({id, fields[f], orvan::json::to_text(values[f])});
        if (pending.size() == per_chunk) flush();
      }
    }
    for (const Row& r : pending) {
      sqlite3_bind_text(one, 1, at.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(one, 2, r.id);
      sqlite3_bind_text(one, 3, r.field, -1, SQLITE_STATIC);
      sqlite3_bind_text(one, 4, r.now.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(one) != SQLITE_DONE) std::abort();
      sqlite3_reset(one);
    }
    pending.clear();
    plain.exec("COMMIT");
  }
};

void BM_Commit10kLayoutByHand(benchmark::State& state) {
  Million& m = million();
  TableDef t = people_table("batch_floor");
  if (!m.db->table_exists("batch_floor").value()) {
    if (!schema_changes::create_table(*m.db, t)) std::abort();
  }
  Plain plain(m.file);
  // Argument: the page cache in MiB, 0 for SQLite's own 2 MiB.
  if (state.range(0) > 0)
    plain.exec("PRAGMA cache_size = -" + std::to_string(state.range(0) * 1024));
  LayoutByHand hand(plain, "batch_floor");
  sqlite3_stmt* last = plain.prepare("SELECT coalesce(max(_id), 0) FROM batch_floor");
  sqlite3_step(last);
  std::int64_t next = sqlite3_column_int64(last, 0) + 1;
  sqlite3_finalize(last);
  for (auto _ : state) {
    hand.insert(0, batch_size, next);
    next += batch_size;
  }
  state.SetItemsProcessed(state.iterations() * batch_size);
}
BENCHMARK(BM_Commit10kLayoutByHand)->Arg(0)->Arg(64)->Iterations(6)->Unit(benchmark::kMillisecond);

// Filling by hand with the layout, in the program's commits of `batch_size`.
void BM_FillLayoutByHand(benchmark::State& state) {
  for (auto _ : state) {
    fs::path file = temp_dir() / "fill-floor.crv";
    {
      TableDef t = people_table("people");
      std::optional<Database> db(made_with(file, "Floor", t));
      db.reset();
      Plain plain(file);
      // the program's log settings, so both fold the log back into the file alike
      plain.exec("PRAGMA journal_size_limit = 16777216; PRAGMA wal_autocheckpoint = 200");
      LayoutByHand hand(plain, "people");
      for (std::int64_t from = 0; from < records(); from += batch_size)
        hand.insert(from, std::min(records(), from + batch_size), from + 1);
      plain.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    state.counters["file_MiB"] = double(file_bytes(file)) / (1 << 20);
    fs::remove(file);
  }
  state.SetItemsProcessed(state.iterations() * records());
}
BENCHMARK(BM_FillLayoutByHand)->Iterations(1)->Unit(benchmark::kSecond);

// ---- pages of 50 ----

const char* const row_select =
    "_id, _version, name, city, age, amount, joined, note, _created_at, _created_by, "
    "_updated_at, _updated_by";

// Arguments: offset, then the sort (0 name, 1 age).
void BM_Page(benchmark::State& state) {
  Million& m = million();
  const std::vector<SortKey> sort{{Identifier(state.range(1) == 0 ? "name" : "age"), false}};
  const auto offset = static_cast<std::uint64_t>(state.range(0));
  // One read untimed first, on both sides: the file is then in the system's cache.
  if (!query_rows_found(*m.db, people, Find{}, sort, offset, 50, {})) std::abort();
  for (auto _ : state) {
    auto page = query_rows_found(*m.db, people, Find{}, sort, offset, 50, {});
    if (!page || page->rows.size() != 50) std::abort();
    benchmark::DoNotOptimize(page);
  }
}

// The hand-written page: the count, then the rows of `sql` with the offset `at` bound.
void hand_pages(benchmark::State& state, const Plain& plain, const std::string& sql,
                std::int64_t at) {
  sqlite3_stmt* rows = plain.prepare(sql);
  sqlite3_stmt* count = plain.prepare("SELECT count(*) FROM people");
  sqlite3_bind_int64(rows, 1, at);
  while (sqlite3_step(rows) == SQLITE_ROW) {
  }
  sqlite3_reset(rows);
  for (auto _ : state) {
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    sqlite3_bind_int64(rows, 1, at);
    std::vector<std::string> names;
    while (sqlite3_step(rows) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 2)));
    sqlite3_reset(rows);
    if (names.size() != 50) std::abort();
    benchmark::DoNotOptimize(names);
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(count);
}

// By hand: the count and the page, the deep page read backwards from the far end and only
// the ids and the key sorted before the rows are fetched.
void BM_PageByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  const std::string key = state.range(1) == 0 ? "name COLLATE orvan_text" : "age";
  const std::int64_t total = records();
  const std::int64_t offset = state.range(0);
  const bool back = offset > total / 2;
  const std::string dir = back ? " DESC" : " ASC";
  const std::int64_t at = back ? total - offset - 50 : offset;
  hand_pages(state, plain,
             std::string("SELECT ") + row_select +
                 " FROM people WHERE _id IN (SELECT _id FROM people ORDER BY " + key + dir +
                 ", _id" + dir + " LIMIT 50 OFFSET ?1) ORDER BY " + key + ", _id",
             at);
}

void page_args(benchmark::internal::Benchmark* b) {
  b->Args({0, 0})
      ->Args({900'000, 0})
      ->Args({0, 1})
      ->Args({900'000, 1})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Page)->Apply(page_args);
BENCHMARK(BM_PageByHand)->Apply(page_args);

// ---- a find with two criteria ----

Find lyon_over_50() {
  Request r;
  r.criteria.push_back({Identifier("city"), test::Is{Value::text("Lyon")}});
  r.criteria.push_back({Identifier("age"), test::MoreThan{Value::integer(50)}});
  return Find{{r}};
}

void BM_FindPage(benchmark::State& state) {
  Million& m = million();
  const Find find = lyon_over_50();
  for (auto _ : state) {
    auto page = query_rows_found(*m.db, people, find, {}, 0, 50, {});
    if (!page || page->rows.size() != 50) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FindPage)->Unit(benchmark::kMillisecond);

void BM_FindPageByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  sqlite3_stmt* rows = plain.prepare(std::string("SELECT ") + row_select +
                                     " FROM people WHERE city = 'Lyon' AND age > 50 ORDER BY "
                                     "_id LIMIT 50");
  sqlite3_stmt* found =
      plain.prepare("SELECT count(*) FROM people WHERE city = 'Lyon' AND age > 50");
  sqlite3_stmt* all = plain.prepare("SELECT count(*) FROM people");
  for (auto _ : state) {
    for (sqlite3_stmt* c : {found, all}) {
      sqlite3_step(c);
      benchmark::DoNotOptimize(sqlite3_column_int64(c, 0));
      sqlite3_reset(c);
    }
    int n = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) ++n;
    sqlite3_reset(rows);
    if (n != 50) std::abort();
  }
  sqlite3_finalize(rows);
  sqlite3_finalize(found);
  sqlite3_finalize(all);
}
BENCHMARK(BM_FindPageByHand)->Unit(benchmark::kMillisecond);

// ---- first reads: a sorted grid page and the first pages of finds ----

// Each read as the first after another connection changed the table, so nothing counted
// before is kept; on both sides the change is made outside the timing by a connection of
// its own, so the reading connection's pages are read anew as the program's are. The hand-written
// side runs plain SQL as the sqlite3 shell would take it: the count, then the page, with
// SQLite's own text comparison; the "Same" variants run the statements the program
// builds, its collation and folding included.
void change_by_another(benchmark::State& state, const Plain& other) {
  state.PauseTiming();
  other.exec("UPDATE people SET age = 89 - age WHERE _id = 1");
  state.ResumeTiming();
}

// The count, then the rows of `page`, each read whole; how many rows came.
int hand_read(sqlite3_stmt* count, sqlite3_stmt* page) {
  sqlite3_step(count);
  benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
  sqlite3_reset(count);
  int n = 0;
  while (sqlite3_step(page) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(page); ++c)
      benchmark::DoNotOptimize(sqlite3_column_text(page, c));
    ++n;
  }
  sqlite3_reset(page);
  return n;
}

void BM_FirstPageByName(benchmark::State& state) {
  Million& m = million();
  Plain other(m.file);
  const std::vector<SortKey> sort{{Identifier("name"), false}};
  for (auto _ : state) {
    change_by_another(state, other);
    auto page = query_rows_found(*m.db, people, Find{}, sort, 0, 50, {});
    if (!page || page->rows.size() != 50) std::abort();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FirstPageByName)->Unit(benchmark::kMillisecond);

// Argument: 0 SQLite's byte order, 1 the program's statements and collation.
void BM_FirstPageByNameByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  Plain other(m.file);
  const bool same = state.range(0) == 1;
  sqlite3_stmt* count = plain.prepare("SELECT count(*) FROM people");
  sqlite3_stmt* page = plain.prepare(
      same ? std::string("SELECT ") + row_select +
                 " FROM people WHERE _id IN (SELECT _id FROM people ORDER BY name COLLATE "
                 "orvan_text, _id LIMIT 50) ORDER BY name COLLATE orvan_text, _id"
           : std::string("SELECT ") + row_select + " FROM people ORDER BY name LIMIT 50");
  for (auto _ : state) {
    change_by_another(state, other);
    if (hand_read(count, page) != 50) std::abort();
  }
  sqlite3_finalize(count);
  sqlite3_finalize(page);
}
BENCHMARK(BM_FirstPageByNameByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The finds: 0 "Name contains 4242" (a few hundred records, so the page reads the whole
// table), 1 "Name contains mile" (every fiftieth), 2 "City is Lyon" (every eighth).
Find one_criterion(std::int64_t which) {
  Request r;
  if (which == 0) r.criteria.push_back({Identifier("name"), test::Contains{"4242"}});
  if (which == 1) r.criteria.push_back({Identifier("name"), test::Contains{"mile"}});
  if (which == 2) r.criteria.push_back({Identifier("city"), test::Is{Value::text("Lyon")}});
  return Find{{r}};
}

const char* const hand_conditions[] = {"name LIKE '%4242%'", "name LIKE '%mile%'", "city = 'Lyon'"};
const char* const same_conditions[] = {"orvan_like('%4242%', name)", "orvan_like('%mile%', name)",
                                       "orvan_same(city, 'Lyon')"};

void BM_FirstFindPage(benchmark::State& state) {
  Million& m = million();
  Plain other(m.file);
  const Find find = one_criterion(state.range(0));
  for (auto _ : state) {
    change_by_another(state, other);
    auto page = query_rows_found(*m.db, people, find, {}, 0, 50, {});
    if (!page || page->rows.empty()) std::abort();
    state.counters["found"] = double(page->total);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FirstFindPage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Arguments: the find as above, then 0 SQLite's LIKE and =, 1 the program's statements.
void BM_FirstFindPageByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  Plain other(m.file);
  const std::string where =
      std::string(" WHERE ") +
      (state.range(1) == 1 ? same_conditions : hand_conditions)[state.range(0)];
  sqlite3_stmt* all = plain.prepare("SELECT count(*) FROM people");
  sqlite3_stmt* count = plain.prepare("SELECT count(*) FROM people" + where);
  sqlite3_stmt* page = plain.prepare(std::string("SELECT ") + row_select + " FROM people" + where +
                                     " ORDER BY _id LIMIT 50");
  for (auto _ : state) {
    change_by_another(state, other);
    sqlite3_step(all);
    benchmark::DoNotOptimize(sqlite3_column_int64(all, 0));
    sqlite3_reset(all);
    if (hand_read(count, page) == 0) std::abort();
  }
  sqlite3_finalize(all);
  sqlite3_finalize(count);
  sqlite3_finalize(page);
}
BENCHMARK(BM_FirstFindPageByHand)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

// ---- locating a record ----

// Argument: 0 without a sort, 1 sorted by name.
void BM_Locate(benchmark::State& state) {
  Million& m = million();
  std::vector<SortKey> sort;
  if (state.range(0) == 1) sort.push_back({Identifier("name"), false});
  const std::int64_t id = records() * 3 / 4;
  for (auto _ : state) {
    auto at = locate_record(*m.db, people, id, Find{}, sort, {}, std::nullopt);
    if (!at || !std::holds_alternative<locate::At>(*at)) std::abort();
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_Locate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// By hand: the records before it counted, in the id order or in the order of the name.
void BM_LocateByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  const std::int64_t id = records() * 3 / 4;
  sqlite3_stmt* place =
      state.range(0) == 0
          ? plain.prepare("SELECT count(*) FROM people WHERE _id < ?1")
          : plain.prepare(
                "SELECT count(*) FROM people, (SELECT name AS v FROM people WHERE _id = ?1) "
                "WHERE name COLLATE orvan_text < v OR (name COLLATE orvan_text = v AND _id < ?1)");
  for (auto _ : state) {
    sqlite3_bind_int64(place, 1, id);
    sqlite3_step(place);
    benchmark::DoNotOptimize(sqlite3_column_int64(place, 0));
    sqlite3_reset(place);
  }
  sqlite3_finalize(place);
}
BENCHMARK(BM_LocateByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- describing the table ----

void BM_Describe(benchmark::State& state) {
  Million& m = million();
  for (auto _ : state) {
    auto def = m.db->describe_table(people);
    if (!def) std::abort();
    benchmark::DoNotOptimize(def);
  }
}
BENCHMARK(BM_Describe);

// As the calls after the first of one command of the engine make it: the file was asked
// once whether it changed, as the command began.
void BM_DescribeInCommand(benchmark::State& state) {
  Million& m = million();
  const auto steady = m.db->steady();
  for (auto _ : state) {
    auto def = m.db->describe_table(people);
    if (!def) std::abort();
    benchmark::DoNotOptimize(def);
  }
}
BENCHMARK(BM_DescribeInCommand);

// The first call of a command: the file is asked whether another connection changed it.
void BM_DescribeFirstInCommand(benchmark::State& state) {
  Million& m = million();
  for (auto _ : state) {
    const auto steady = m.db->steady();
    auto def = m.db->describe_table(people);
    if (!def) std::abort();
    benchmark::DoNotOptimize(def);
  }
}
BENCHMARK(BM_DescribeFirstInCommand);

// The floor of that question by hand: SQLite's data version read (a read transaction on
// the shared log index), then the kept description copied.
void BM_DataVersionAndCopyByHand(benchmark::State& state) {
  Million& m = million();
  const TableDef kept = m.db->describe_table(people).value();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m.db->handle(), "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK)
    std::abort();
  for (auto _ : state) {
    if (sqlite3_step(st) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    TableDef def = kept;
    benchmark::DoNotOptimize(def);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_DataVersionAndCopyByHand);

// From memory: a copy of a description read before.
void BM_DescribeFromMemory(benchmark::State& state) {
  Million& m = million();
  const TableDef kept = m.db->describe_table(people).value();
  for (auto _ : state) {
    TableDef def = kept;
    benchmark::DoNotOptimize(def);
  }
}
BENCHMARK(BM_DescribeFromMemory);

// ---- export ----

bool skip_sorted() { return std::getenv("ORVAN_BENCH_SKIP_SORTED_EXPORT") != nullptr; }

// Argument: 0 unsorted, 1 sorted by name.
void BM_Export(benchmark::State& state) {
  if (state.range(0) == 1 && skip_sorted()) {
    state.SkipWithError("sorted export left out");
    return;
  }
  Million& m = million();
  std::vector<SortKey> sort;
  if (state.range(0) == 1) sort.push_back({Identifier("name"), false});
  const fs::path out = temp_dir() / "export.csv";
  for (auto _ : state) {
    auto n = export_csv(*m.db, people, std::nullopt, sort, out, {});
    if (!n) std::abort();
    state.counters["records"] = double(*n);
  }
  fs::remove(out);
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// What the sqlite3 shell's csv mode does: step the query, quote what needs quoting and
// write through the C library's buffer.
void write_cell(std::FILE* f, const char* text) {
  bool quote = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == ',' || *p == '\n' || *p == '\r') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    std::fputs(text, f);
    return;
  }
  std::fputc('"', f);
  for (const char* p = text; *p; ++p) {
    if (*p == '"') std::fputc('"', f);
    std::fputc(*p, f);
  }
  std::fputc('"', f);
}

void BM_ExportByHand(benchmark::State& state) {
  if (state.range(0) == 1 && skip_sorted()) {
    state.SkipWithError("sorted export left out");
    return;
  }
  Million& m = million();
  Plain plain(m.file);
  sqlite3_stmt* all = plain.prepare(
      std::string("SELECT name, city, age, amount, joined, note FROM people ORDER BY ") +
      (state.range(0) == 1 ? "name COLLATE orvan_text, _id" : "_id"));
  const fs::path out = temp_dir() / "export-plain.csv";
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "w");
    std::int64_t n = 0;
    std::fputs("name,city,age,amount,joined,note\r\n", f);
    while (sqlite3_step(all) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) {
        if (c) std::fputc(',', f);
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(all, c));
        if (t) write_cell(f, t);
      }
      std::fputs("\r\n", f);
      ++n;
    }
    sqlite3_reset(all);
    std::fclose(f);
    state.counters["records"] = double(n);
  }
  sqlite3_finalize(all);
  fs::remove(out);
}
BENCHMARK(BM_ExportByHand)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// ---- sort indexes ----

// Made after the benchmarks above; the pages are then read again through them.
void BM_MakeSortIndexes(benchmark::State& state) {
  Million& m = million();
  for (auto _ : state) {
    if (!schema_changes::create_sort_index(*m.db, people, Identifier("name"))) std::abort();
    if (!schema_changes::create_sort_index(*m.db, people, Identifier("age"))) std::abort();
  }
}
BENCHMARK(BM_MakeSortIndexes)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_Page)->Name("BM_PageIndexed")->Apply(page_args);

// By hand with the index of each key: the ordered index read from the near end.
void BM_PageIndexedByHand(benchmark::State& state) {
  Million& m = million();
  Plain plain(m.file);
  const bool by_name = state.range(1) == 0;
  plain.exec(by_name ? "CREATE INDEX IF NOT EXISTS hand_name ON people (name COLLATE orvan_text)"
                     : "CREATE INDEX IF NOT EXISTS hand_age ON people (age)");
  const std::string key = by_name ? "name COLLATE orvan_text" : "age";
  const std::int64_t total = records();
  const std::int64_t offset = state.range(0);
  const bool back = offset > total / 2;
  const std::string dir = back ? " DESC" : " ASC";
  const std::int64_t at = back ? total - offset - 50 : offset;
  hand_pages(state, plain,
             std::string("SELECT ") + row_select + " FROM people ORDER BY " + key + dir + ", _id" +
                 dir + " LIMIT 50 OFFSET ?1",
             at);
  plain.exec("DROP INDEX IF EXISTS hand_name; DROP INDEX IF EXISTS hand_age");
}
BENCHMARK(BM_PageIndexedByHand)->Apply(page_args);

}  // namespace
