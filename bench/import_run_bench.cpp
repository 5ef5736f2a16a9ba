// A run of the import service on a 1,000,000-row, 10-column CSV file through the real
// engine, beside the sqlite3 shell's ".import --csv" of the same file in the same run:
// into a new table, into an existing empty table, and an update that matches every row
// (and changes one field of each) of a table holding them; and the floor of the first, the
// same rows inserted with their history by plain SQL (SqlFloor), and its reading alone. Each side
// runs in a child process, so its peak resident memory ("peak_rss_mib") is its own. And the check
// after a change of plan, on a sample and reading every row (PlanChange*), and the check of
// adding the rows to a table that holds them with a unique code (CheckUniqueAgainstTable). Run by hand, never by
// ctest: the copies of the database it works on take a few hundred megabytes.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench_file.hpp"
#include "child_run.hpp"
#include "csv_file.hpp"
#include "in_turns.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/import/source.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/users/history.hpp"
#include "orvan/import/lib/adding.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;
namespace service = app::import;

// ORVAN_BENCH_ROWS sets a smaller file for profiling one road; 1,000,000 otherwise.
const std::uint64_t million = [] {
  const char* rows = std::getenv("ORVAN_BENCH_ROWS");
  return rows != nullptr ? std::strtoull(rows, nullptr, 10) : 1'000'000;
}();
const core::Caller at_host{"Bench", 1, true, true};

struct Million {
  fs::path dir = bench::scratch_folder("orvan-import-run-bench");
  fs::path file = dir / "million.csv";
  import::ImportPlan plan;
  Million() {
    if (bench::write_csv(file, million) != million) std::abort();
    auto p = service::preview(file, {});
    if (!p || p->preview.rows != million) std::abort();
    plan = p->plan;
    plan.table_name = "Orders";
  }
  ~Million() { fs::remove_all(dir); }
};

const Million& the_file() {
  static Million m;
  return m;
}

// Runs `plan` into the database at `db` in this process, the commands as large as they
// may be or of one turn each; exits with the run's success.
[[noreturn]] void run_and_exit(const fs::path& db, const import::ImportPlan& plan,
                               std::uint64_t expected, bool in_turns = false) {
  auto opened = core::Database::open(db);
  if (!opened) std::_Exit(2);
  core::Engine engine(std::move(*opened));
  bench::InTurns turns(engine);
  core::CommandHandler& handler = in_turns ? static_cast<core::CommandHandler&>(turns) : engine;
  auto ran = service::run(handler, at_host, the_file().file, {}, plan);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().text().c_str());
    std::_Exit(3);
  }
  std::_Exit(ran->rows_imported + ran->updated == expected ? 0 : 4);
}

// The floor of a run into a new table: the same rows read and converted by the same
// reader, then written by plain SQL into the table the program made (its own schema),
// each record with its audit stamps and one history row per value, as the engine keeps
// them, in one transaction: statements prepared once, history rows 100 to a statement
// (OR FAIL, so SQLite keeps no statement journal), SQLite's page cache as it comes, or
// `cache_kib` of it. What a run takes beyond it is the command road; what it takes beyond
// the sqlite3 shell's .import is the history, the types and the reading. With `write`
// false nothing is written: the reading and converting alone.
[[noreturn]] void floor_and_exit(const fs::path& db, const import::ImportPlan& plan, int cache_kib,
                                 bool write = true) {
  core::TableDef made;
  {
    auto opened = core::Database::open(db);
    if (!opened) std::_Exit(2);
    core::Engine engine(std::move(*opened));
    auto answer = engine.execute(at_host, core::Command(core::command::CreateTable{
                                              plan.table_name, import::new_fields(plan)}));
    if (!answer) std::_Exit(3);
    made = answer->get_if<core::response::Table>()->data;
  }
  auto opened = core::Database::open(db);
  if (!opened) std::_Exit(2);
  sqlite3* h = opened->handle();
  if (cache_kib > 0 && sqlite3_exec(h, fmt::format("PRAGMA cache_size = -{}", cache_kib).c_str(),
                                    nullptr, nullptr, nullptr) != SQLITE_OK)
    std::_Exit(4);
  std::string cols = "\"_id\"", marks = "?1";
  for (std::size_t i = 0; i < made.fields.size(); ++i) {
    cols += ", " + made.fields[i].ident.quoted();
    marks += fmt::format(", ?{}", i + 2);
  }
  const int by = int(made.fields.size()) + 2;
  const std::string insert = fmt::format(
      "INSERT INTO {} ({}, \"_created_at\", \"_updated_at\", \"_created_by\", "
      "\"_updated_by\") VALUES ({}, datetime('now'), datetime('now'), ?{}, ?{})",
      made.ident.quoted(), cols, marks, by, by);
  // ?1 table, ?2 author, ?3 time; then row, field and value of each history row.
  constexpr int chunk = 100;
  const auto history_sql = [](int rows) {
    std::string sql =
        "INSERT OR FAIL INTO _sys_history (table_ident, row_id, field_ident, at, by, "
        "by_user_id, old, new, kind) VALUES ";
    for (int k = 0; k < rows; ++k)
      sql += fmt::format("{}(?1, ?{}, ?{}, ?3, ?2, NULL, NULL, ?{}, 'added')", k ? ", " : "",
                         4 + 3 * k, 5 + 3 * k, 6 + 3 * k);
    return sql;
  };
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* many = nullptr;
  sqlite3_stmt* one = nullptr;
  if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(h, insert.c_str(), -1, &row, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(h, history_sql(chunk).c_str(), -1, &many, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(h, history_sql(1).c_str(), -1, &one, nullptr) != SQLITE_OK)
    std::_Exit(4);
  for (sqlite3_stmt* st : {many, one}) {
    sqlite3_bind_text(st, 1, made.ident.text().c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, at_host.name.c_str(), -1, SQLITE_STATIC);
    // One time for the whole change, as the engine stamps its history.
    sqlite3_bind_text(st, 3, "2026-01-01 00:00:00", -1, SQLITE_STATIC);
  }
  sqlite3_bind_text(row, by, at_host.name.c_str(), -1, SQLITE_STATIC);
  struct Pending {
    std::int64_t id;
    std::size_t field;
    std::string text;
  };
  std::vector<Pending> pending;
  bool failed = false;
  const auto flush = [&](sqlite3_stmt* st, std::size_t first, std::size_t rows) {
    for (std::size_t k = 0; k < rows; ++k) {
      const Pending& p = pending[first + k];
      const int at = 4 + 3 * int(k);
      sqlite3_bind_int64(st, at, p.id);
      sqlite3_bind_text(st, at + 1, made.fields[p.field].ident.text().c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, at + 2, p.text.c_str(), int(p.text.size()), SQLITE_STATIC);
    }
    failed |= sqlite3_step(st) != SQLITE_DONE;
    sqlite3_reset(st);
  };
  auto source = service::Source::open(the_file().file, {});
  if (!source) std::_Exit(5);
  std::int64_t id = 0;
  const std::vector<core::FieldType> types = plan.types();
  auto read = source->rows_in_batches(
      types,
      [&](import::Batch& batch) -> std::expected<void, import::ImportError> {
        for (const auto& values : batch.rows) {
          ++id;
          if (write) sqlite3_bind_int64(row, 1, id);
          for (std::size_t i = 0; i < made.fields.size(); ++i) {
            const core::Value& v = values[i];
            auto stored = v.to_storage(made.fields[i].field_type, made.fields[i].display_name);
            if (!stored) failed = true;
            if (write)
              core::bind_sql(row, int(i) + 2, stored ? *stored : core::SqlValue(core::SqlNull{}));
            if (v.is_null()) continue;
            pending.push_back({id, i, json::to_text(v)});
          }
          if (!write) {
            pending.clear();
            continue;
          }
          failed |= sqlite3_step(row) != SQLITE_DONE;
          sqlite3_reset(row);
          if (pending.size() >= chunk) {
            flush(many, 0, chunk);
            pending.erase(pending.begin(), pending.begin() + chunk);
          }
        }
        return {};
      },
      5000);
  for (std::size_t k = 0; write && k < pending.size(); ++k) flush(one, k, 1);
  sqlite3_finalize(row);
  sqlite3_finalize(many);
  sqlite3_finalize(one);
  if (!read || failed || sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    std::_Exit(6);
  std::_Exit(std::uint64_t(id) == million ? 0 : 7);
}

// A database made by a first import of the file, and the plan that aims its columns at
// that table (as an update matching on Id when `update`).
struct Filled {
  fs::path db;
  import::ImportPlan plan;
};

Filled filled(const std::string& name, bool with_rows, bool update) {
  const Million& m = the_file();
  Filled f{m.dir / name, m.plan};
  fs::remove(f.db);
  auto made = core::Database::create(f.db, "Bench");
  if (!made) std::abort();
  core::Engine engine(std::move(*made));
  import::ImportPlan create = m.plan;
  if (!with_rows) {
    // The same fields, no rows: a file of the header alone.
    auto answer = engine.execute(at_host, core::Command(core::command::CreateTable{
                                              create.table_name, import::new_fields(create)}));
    if (!answer) std::abort();
  } else if (!service::run(engine, at_host, m.file, {}, create)) {
    std::abort();
  }
  auto def = import::describe(engine, at_host, core::Identifier("orders"));
  if (!def) std::abort();
  f.plan.into = def->ident;
  f.plan.widen = false;
  for (std::size_t i = 0; i < f.plan.fields.size(); ++i)
    f.plan.fields[i].target = def->fields[i].ident;
  if (update) {
    // Every record differs from its row in one field, so every row changes its record.
    if (!engine.database().execute("UPDATE orders SET qty = qty + 1")) std::abort();
    f.plan.update = import::update::Updating{{def->fields[0].ident}, false, false, std::nullopt};
    auto checked = service::check(engine, at_host, m.file, {}, f.plan);
    if (!checked || !checked->update || checked->update->updated != million) std::abort();
    f.plan.update->read = checked->update->reading;
  }
  return f;
}

// Times a child per iteration after `prepare`, which is not timed.
void timed(benchmark::State& state, const std::function<void()>& prepare,
           const std::function<pid_t()>& work) {
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    const rusage use = bench::reap(work());
    peak = std::max(peak, double(use.ru_maxrss) / 1024.0);
    cpu += bench::seconds(use.ru_utime) + bench::seconds(use.ru_stime);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations() * million));
  state.counters["peak_rss_mib"] = peak;
  // Rows per second of the child's own processor time: steadier on a busy machine.
  if (cpu > 0) state.counters["cpu_rows_per_second"] = double(state.iterations() * million) / cpu;
}

// Times `child`, in a process of its own, on a new database named `name` per iteration.
void on_new_database(benchmark::State& state, const char* name,
                     const std::function<void(const fs::path&)>& child) {
  const fs::path db = the_file().dir / name;
  timed(
      state,
      [&] {
        fs::remove(db);
        if (!core::Database::create(db, "Bench")) std::abort();
      },
      [&] {
        const pid_t pid = ::fork();
        if (pid == 0) child(db);
        return pid;
      });
}

void IntoNewTable(benchmark::State& state) {
  on_new_database(state, "new.crv",
                  [](const fs::path& db) { run_and_exit(db, the_file().plan, million); });
}
BENCHMARK(IntoNewTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The road of a window's import: commands of one turn, so the window answers meanwhile.
void IntoNewTableInTurns(benchmark::State& state) {
  on_new_database(state, "turns.crv",
                  [](const fs::path& db) { run_and_exit(db, the_file().plan, million, true); });
}
BENCHMARK(IntoNewTableInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void Sqlite3Import(benchmark::State& state) {
  const Million& m = the_file();
  const fs::path db = m.dir / "import.sqlite";
  timed(
      state, [] {}, [&] { return bench::spawn_sqlite_import(db, m.file); });
  fs::remove(db);
}
BENCHMARK(Sqlite3Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor with SQLite's own page cache (0) and with the engine's (16 MiB).
void SqlFloor(benchmark::State& state) {
  on_new_database(state, "floor.crv", [&](const fs::path& db) {
    floor_and_exit(db, the_file().plan, int(state.range(0)));
  });
}
BENCHMARK(SqlFloor)
    ->Arg(0)
    ->Arg(16 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The floor's reading and converting alone, nothing written.
void ReadAlone(benchmark::State& state) {
  on_new_database(state, "read.crv",
                  [](const fs::path& db) { floor_and_exit(db, the_file().plan, 0, false); });
}
BENCHMARK(ReadAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void IntoExistingTable(benchmark::State& state) {
  static const Filled empty = filled("empty.crv", false, false);
  const fs::path db = the_file().dir / "existing.crv";
  timed(
      state, [&] { fs::copy_file(empty.db, db, fs::copy_options::overwrite_existing); },
      [&] {
        const pid_t pid = ::fork();
        if (pid == 0) run_and_exit(db, empty.plan, million);
        return pid;
      });
}
BENCHMARK(IntoExistingTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void UpdateEveryRow(benchmark::State& state) {
  static const Filled full = filled("full.crv", true, true);
  const fs::path db = the_file().dir / "updated.crv";
  timed(
      state, [&] { fs::copy_file(full.db, db, fs::copy_options::overwrite_existing); },
      [&] {
        const pid_t pid = ::fork();
        if (pid == 0) run_and_exit(db, full.plan, million);
        return pid;
      });
}
BENCHMARK(UpdateEveryRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The check of adding the file again to the table that holds its rows, its first column
// made unique: every row repeats a record's code, so the check reads the table's keys and
// the file's into its working file and names the first rows of a million that stop the
// run. Its peak is what a uniqueness check over a file and a table takes; the check of the
// same plan without the unique field (Arg 0) is the reading and converting it adds to.
void CheckUniqueAgainstTable(benchmark::State& state) {
  static const Filled full = filled("unique.crv", true, false);
  const bool unique = state.range(0) == 1;
  const fs::path db = the_file().dir / "unique-check.crv";
  timed(
      state,
      [&] {
        fs::copy_file(full.db, db, fs::copy_options::overwrite_existing);
        if (!unique) return;
        auto opened = core::Database::open(db);
        if (!opened) std::abort();
        core::Engine engine(std::move(*opened));
        const core::Identifier first = full.plan.fields[0].target.value();
        if (!engine.execute(at_host, core::Command(core::command::SetFieldUnique{
                                         core::Identifier("orders"), first})))
          std::abort();
      },
      [&] {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        auto opened = core::Database::open(db);
        if (!opened) std::_Exit(2);
        core::Engine engine(std::move(*opened));
        auto checked = service::check(engine, at_host, the_file().file, {}, full.plan);
        if (!checked) std::_Exit(3);
        std::_Exit(checked->stops.empty() != unique ? 0 : 4);
      });
}
BENCHMARK(CheckUniqueAgainstTable)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Opening the file as the preview, the check and the run each open it: a UTF-8 file
// without a byte order mark is read to its end once at the open, to be sure that all of
// it is UTF-8 (Arg 0); the same bytes after a mark are taken for UTF-8 as they come
// (Arg 1). The difference is what that whole-file read costs each open.
void OpenUtf8(benchmark::State& state) {
  const Million& m = the_file();
  fs::path file = m.file;
  if (state.range(0) == 1) {
    file = m.dir / "marked.csv";
    std::ofstream out(file, std::ios::binary);
    out << "\xEF\xBB\xBF" << std::ifstream(m.file, std::ios::binary).rdbuf();
  }
  for (auto _ : state) {
    auto opened = service::Source::open(file, {});
    if (!opened) std::abort();
    benchmark::DoNotOptimize(opened);
  }
  state.counters["file_mib"] = double(fs::file_size(file)) / (1 << 20);
  if (file != m.file) fs::remove(file);
}
BENCHMARK(OpenUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// A change of plan on the file, which is too large to hold: its first check (not timed)
// reads every row; the next, with one column's type changed, is timed. Sampled: as the
// window checks it, on its first rows; Whole: reading every row again.
void plan_change(benchmark::State& state, bool sampled) {
  const Million& m = the_file();
  const fs::path db = m.dir / "check.crv";
  fs::remove(db);
  auto made = core::Database::create(db, "Bench");
  if (!made) std::abort();
  core::Engine engine(std::move(*made));
  service::HeldRows held;
  service::HeldRows* road = sampled ? &held : nullptr;
  if (!service::check(engine, at_host, m.file, {}, m.plan, {}, {}, road)) std::abort();
  import::ImportPlan changed = m.plan;
  changed.fields[1].field_type = core::FieldType(core::field_type::Text{});
  std::uint64_t looked_at = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = service::check(engine, at_host, m.file, {}, changed, {}, {}, road);
    if (!answer) std::abort();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    looked_at = answer->sample ? answer->sample->rows : million;
  }
  // A smaller file (ORVAN_BENCH_ROWS) may fit what is held, and is then not sampled.
  state.counters["rows_looked_at"] = double(looked_at);
  fs::remove(db);
}
void PlanChangeSampled(benchmark::State& state) { plan_change(state, true); }
void PlanChangeWhole(benchmark::State& state) { plan_change(state, false); }
BENCHMARK(PlanChangeSampled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlanChangeWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
