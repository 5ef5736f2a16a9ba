// The peak resident memory of an update import beside the adding import of the same rows,
// at 100,000, 1,000,000 and 3,000,000 rows of the 10-column CSV file, each in a child
// process of its own through the real engine, so its peak is its own:
// - UpdateCheck: the check alone, its answer written as the text handed to the page;
// - UpdateImport: the check, then the run with the check's reading handed back inside the
//   plan, the two crossing as JSON text and read as the IPC road reads them (the parsed
//   arguments kept for the whole run, as a call keeps them); as a window does both;
// - AddingImport: the same file run into a new table;
// - WindowUpdateImport, WindowAddingImport: the check, then the run, through a window's
//   own commands (its import check and its import), with all the window keeps between
//   them, as the page calls them.
// The update matches every row on Id and changes one field of each record. Besides the
// peak, "answer_mib" and "plan_mib" are the sizes of the check's answer and of the plan
// sent back, "check_peak_mib" the peak reached by the end of the check (the run's own
// is the whole peak when larger) and "check_s" the check's time. Run by hand, never by ctest: at
// 3,000,000 rows the databases take gigabytes.

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "bench_file.hpp"
#include "child_run.hpp"
#include "csv_file.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/json/tree.hpp"
#include "orvan/import/lib/adding.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;
namespace service = app::import;

const core::Caller at_host{"Bench", 1, true, true};

// The file of `rows` rows, a table holding each row's record with one field changed, and
// the plans; made once per size, in child processes so that this one stays small.
struct Sized {
  std::uint64_t rows = 0;
  fs::path dir = bench::scratch_folder("orvan-update-peak-bench");
  fs::path file = dir / "rows.csv";
  fs::path held = dir / "held.crv";
  import::ImportPlan adding;
  import::ImportPlan updating;
  explicit Sized(std::uint64_t n);
  ~Sized() { fs::remove_all(dir); }
};

[[noreturn]] void fill_and_exit(const Sized& s);

void wait_for(pid_t pid) {
  if (bench::reap(pid).ru_maxrss < 0) std::abort();
}

Sized::Sized(std::uint64_t n) : rows(n) {
  if (bench::write_csv(file, n) != n) std::abort();
  auto p = service::preview(file, {});
  if (!p || p->preview.rows != n) std::abort();
  adding = p->plan;
  adding.table_name = "Orders";
  const pid_t pid = ::fork();
  if (pid == 0) fill_and_exit(*this);
  wait_for(pid);
  updating = adding;
  updating.into = core::Identifier("orders");
  updating.widen = false;
  auto opened = core::Database::open(held);
  if (!opened) std::abort();
  core::Engine engine(std::move(*opened));
  auto def = import::describe(engine, at_host, core::Identifier("orders"));
  if (!def) std::abort();
  for (std::size_t i = 0; i < updating.fields.size(); ++i)
    updating.fields[i].target = def->fields[i].ident;
  updating.update = import::update::Updating{{def->fields[0].ident}, false, false, std::nullopt};
}

// The table made by the program and its records written by hand (no history: the update
// does not read it), then every record's Qty raised by one so that each row changes it.
[[noreturn]] void fill_and_exit(const Sized& s) {
  auto made = core::Database::create(s.held, "Bench");
  if (!made) std::_Exit(2);
  core::TableDef table;
  {
    core::Engine engine(std::move(*made));
    auto answer = engine.execute(at_host, core::Command(core::command::CreateTable{
                                              s.adding.table_name, import::new_fields(s.adding)}));
    if (!answer) std::_Exit(3);
    table = answer->get_if<core::response::Table>()->data;
  }
  auto opened = core::Database::open(s.held);
  if (!opened) std::_Exit(4);
  sqlite3* h = opened->handle();
  std::string cols = "\"_id\"", marks = "?1";
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    cols += ", " + table.fields[i].ident.quoted();
    marks += fmt::format(", ?{}", i + 2);
  }
  const int by = int(table.fields.size()) + 2;
  const std::string insert = fmt::format(
      "INSERT INTO {} ({}, \"_created_at\", \"_updated_at\", \"_created_by\", "
      "\"_updated_by\") VALUES ({}, datetime('now'), datetime('now'), ?{}, ?{})",
      table.ident.quoted(), cols, marks, by, by);
  sqlite3_stmt* row = nullptr;
  if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(h, insert.c_str(), -1, &row, nullptr) != SQLITE_OK)
    std::_Exit(5);
  sqlite3_bind_text(row, by, at_host.name.c_str(), -1, SQLITE_STATIC);
  auto source = service::Source::open(s.file, {});
  if (!source) std::_Exit(6);
  std::int64_t id = 0;
  bool failed = false;
  const std::vector<core::FieldType> types = s.adding.types();
  auto read = source->rows_in_batches(
      types,
      [&](import::Batch& batch) -> std::expected<void, import::ImportError> {
        for (const auto& values : batch.rows) {
          sqlite3_bind_int64(row, 1, ++id);
          for (std::size_t i = 0; i < table.fields.size(); ++i) {
            auto stored =
                values[i].to_storage(table.fields[i].field_type, table.fields[i].display_name);
            failed |= !stored;
            core::bind_sql(row, int(i) + 2, stored ? *stored : core::SqlValue(core::SqlNull{}));
          }
          failed |= sqlite3_step(row) != SQLITE_DONE;
          sqlite3_reset(row);
        }
        return {};
      },
      5000);
  sqlite3_finalize(row);
  const std::string raise = fmt::format("UPDATE {} SET qty = qty + 1", table.ident.quoted());
  if (!read || failed || sqlite3_exec(h, raise.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    std::_Exit(7);
  std::_Exit(std::uint64_t(id) == s.rows ? 0 : 8);
}

const Sized& sized(std::uint64_t rows) {
  static std::unique_ptr<Sized> now;
  if (!now || now->rows != rows) {
    now.reset();
    now = std::make_unique<Sized>(rows);
  }
  return *now;
}

// The sizes a child wrote of the JSON it made, in MiB: answer, plan.
std::pair<double, double> sizes_of(const fs::path& file) {
  std::ifstream in(file);
  double answer = 0, plan = 0;
  in >> answer >> plan;
  return {answer, plan};
}

// Notes the child's peak so far and the time since `start`, once its check is done.
void note_check(const Sized& s, std::chrono::steady_clock::time_point start) {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  std::ofstream(s.dir / "check")
      << double(use.ru_maxrss) / 1024.0 << ' '
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << '\n';
}

[[noreturn]] void exit_with(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "%s failed\n", what);
  std::_Exit(ok ? 0 : 9);
}

// The check in a child on a copy of the held table; with `run`, then the run with the
// check's reading handed back through JSON text.
[[noreturn]] void update_and_exit(const Sized& s, const fs::path& db, bool run) {
  auto opened = core::Database::open(db);
  if (!opened) std::_Exit(2);
  core::Engine engine(std::move(*opened));
  const auto start = std::chrono::steady_clock::now();
  // No rows held for later checks: the peak is the update's own.
  auto checked = service::check(engine, at_host, s.file, {}, s.updating, {}, {}, nullptr);
  if (!checked || !checked->update || checked->update->updated != s.rows) {
    if (!checked) std::fprintf(stderr, "%s\n", checked.error().text().c_str());
    std::_Exit(3);
  }
  std::string answer = json::to_text(*checked);
  checked = import::ImportCheck{};
  note_check(s, start);
  const double answer_mib = double(answer.size()) / (1 << 20);
  if (!run) {
    std::ofstream(s.dir / "sizes") << answer_mib << " 0\n";
    std::_Exit(0);
  }
  // The page's side: the reading taken from the answer into the plan it sends back.
  std::string back;
  {
    nlohmann::json page = nlohmann::json::parse(answer);
    answer = {};
    nlohmann::json plan = nlohmann::json::parse(json::to_text(s.updating));
    plan["update"]["read"] = std::move(page["update"]["reading"]);
    back = plan.dump();
  }
  std::ofstream(s.dir / "sizes") << answer_mib << ' ' << double(back.size()) / (1 << 20) << '\n';
  // The program's side: the call's arguments parsed whole and kept while the call runs.
  const nlohmann::json args = nlohmann::json::parse(back);
  back = {};
  auto plan = json::from_tree<import::ImportPlan>(args);
  if (!plan) exit_with(false, "reading the plan");
  auto ran = service::run(engine, at_host, s.file, {}, *plan);
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().text().c_str());
  exit_with(ran && ran->updated == s.rows, "the run");
}

[[noreturn]] void add_and_exit(const Sized& s, const fs::path& db) {
  auto opened = core::Database::open(db);
  if (!opened) std::_Exit(2);
  core::Engine engine(std::move(*opened));
  auto ran = service::run(engine, at_host, s.file, {}, s.adding);
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().text().c_str());
  exit_with(ran && ran->rows_imported == s.rows, "the adding import");
}

// A window on `db` that checks `plan` and then runs it, the check's reading handed back
// as the page hands it back; `rows` is what the run must have added or updated.
[[noreturn]] void window_and_exit(const Sized& s, const fs::path& db,
                                  const import::ImportPlan& plan) {
  app::Services services;
  services.start_backups = nullptr;
  app::AppState window(std::move(services));
  if (!window.open(app::OpenOptions::at(db))) exit_with(false, "opening the window");
  const auto start = std::chrono::steady_clock::now();
  auto checked = window.check_import(s.file, plan, {}, {});
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().text().c_str());
    exit_with(false, "the window's check");
  }
  import::ImportPlan back = plan;
  if (back.update) {
    if (!checked->update) exit_with(false, "the window's update check");
    back.update->read = checked->update->reading;
  }
  checked = import::ImportCheck{};
  note_check(s, start);
  auto ran = window.import(s.file, back, {}, {});
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().text().c_str());
  exit_with(ran && ran->rows_imported + ran->updated == s.rows, "the window's import");
}

// Times one child per iteration on a database `prepare` makes at `db` (not timed).
void in_child(benchmark::State& state, const Sized& s, const fs::path& db,
              const std::function<void()>& prepare, const std::function<void()>& child,
              bool sizes) {
  fs::remove(s.dir / "sizes");
  fs::remove(s.dir / "check");
  bench::timed_in_child(state, s.rows, [&] {
    prepare();
    const pid_t pid = ::fork();
    if (pid == 0) child();
    return pid;
  });
  if (sizes) {
    auto [answer, plan] = sizes_of(s.dir / "sizes");
    state.counters["answer_mib"] = answer;
    if (plan > 0) state.counters["plan_mib"] = plan;
  }
  if (std::ifstream check(s.dir / "check"); check) {
    double peak = 0, seconds = 0;
    check >> peak >> seconds;
    state.counters["check_peak_mib"] = peak;
    state.counters["check_s"] = seconds;
  }
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(db.native() + end);
}

void copy_held(const Sized& s, const fs::path& db) {
  fs::copy_file(s.held, db, fs::copy_options::overwrite_existing);
}

void UpdateCheck(benchmark::State& state) {
  const Sized& s = sized(std::uint64_t(state.range(0)));
  const fs::path db = s.dir / "checked.crv";
  in_child(
      state, s, db, [&] { copy_held(s, db); }, [&] { update_and_exit(s, db, false); }, true);
}

// A new empty database in place of whatever the last run left.
void make_empty(const fs::path& db) {
  fs::remove(db);
  if (!core::Database::create(db, "Bench")) std::abort();
}

void UpdateImport(benchmark::State& state) {
  const Sized& s = sized(std::uint64_t(state.range(0)));
  const fs::path db = s.dir / "updated.crv";
  in_child(
      state, s, db, [&] { copy_held(s, db); }, [&] { update_and_exit(s, db, true); }, true);
}

void AddingImport(benchmark::State& state) {
  const Sized& s = sized(std::uint64_t(state.range(0)));
  const fs::path db = s.dir / "added.crv";
  in_child(
      state, s, db,
      [&] { make_empty(db); },
      [&] { add_and_exit(s, db); }, false);
}

void WindowUpdateImport(benchmark::State& state) {
  const Sized& s = sized(std::uint64_t(state.range(0)));
  const fs::path db = s.dir / "window-updated.crv";
  in_child(
      state, s, db, [&] { copy_held(s, db); }, [&] { window_and_exit(s, db, s.updating); }, false);
}

void WindowAddingImport(benchmark::State& state) {
  const Sized& s = sized(std::uint64_t(state.range(0)));
  const fs::path db = s.dir / "window-added.crv";
  in_child(
      state, s, db,
      [&] { make_empty(db); },
      [&] { window_and_exit(s, db, s.adding); }, false);
}

// Grouped by size, so that each size's file and table are made once.
void sizes(benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1); }
BENCHMARK(UpdateCheck)->Arg(100'000)->Apply(sizes);
BENCHMARK(UpdateImport)->Arg(100'000)->Apply(sizes);
BENCHMARK(AddingImport)->Arg(100'000)->Apply(sizes);
BENCHMARK(WindowUpdateImport)->Arg(100'000)->Apply(sizes);
BENCHMARK(WindowAddingImport)->Arg(100'000)->Apply(sizes);
BENCHMARK(UpdateCheck)->Arg(1'000'000)->Apply(sizes);
BENCHMARK(UpdateImport)->Arg(1'000'000)->Apply(sizes);
BENCHMARK(AddingImport)->Arg(1'000'000)->Apply(sizes);
BENCHMARK(WindowUpdateImport)->Arg(1'000'000)->Apply(sizes);
BENCHMARK(WindowAddingImport)->Arg(1'000'000)->Apply(sizes);
BENCHMARK(UpdateCheck)->Arg(3'000'000)->Apply(sizes);
BENCHMARK(UpdateImport)->Arg(3'000'000)->Apply(sizes);
BENCHMARK(AddingImport)->Arg(3'000'000)->Apply(sizes);
BENCHMARK(WindowUpdateImport)->Arg(3'000'000)->Apply(sizes);
BENCHMARK(WindowAddingImport)->Arg(3'000'000)->Apply(sizes);

}  // namespace
