// A run of the import service on a 1,000,000-row, 10-column CSV file through the real
// engine, beside the sqlite3 shell's ".import --csv" of the same file in the same run:
// into a new table, into an existing empty table, and an update that matches every row
// (and changes one field of each) of a table holding them. Each side runs in a child
// process, so its peak resident memory ("peak_rss_mib") is its own. Run by hand, never by
// ctest: the copies of the database it works on take a few hundred megabytes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "bench_file.hpp"
#include "child_run.hpp"
#include "csv_file.hpp"
#include "engine/engine.hpp"
#include "import/preview.hpp"
#include "import/run.hpp"
#include "lib/adding.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;
namespace service = app::import;

constexpr std::uint64_t million = 1'000'000;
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

// Runs `plan` into the database at `db` in this process; exits with the run's success.
[[noreturn]] void run_and_exit(const fs::path& db, const import::ImportPlan& plan,
                               std::uint64_t expected) {
  auto opened = core::Database::open(db);
  if (!opened) std::_Exit(2);
  core::Engine engine(std::move(*opened));
  auto ran = service::run(engine, at_host, the_file().file, {}, plan);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().text().c_str());
    std::_Exit(3);
  }
  std::_Exit(ran->rows_imported + ran->updated == expected ? 0 : 4);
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
  double peak = 0;
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    const rusage use = bench::reap(work());
    peak = std::max(peak, double(use.ru_maxrss) / 1024.0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations() * million));
  state.counters["peak_rss_mib"] = peak;
}

void IntoNewTable(benchmark::State& state) {
  const Million& m = the_file();
  const fs::path db = m.dir / "new.crv";
  timed(
      state,
      [&] {
        fs::remove(db);
        if (!core::Database::create(db, "Bench")) std::abort();
      },
      [&] {
        const pid_t pid = ::fork();
        if (pid == 0) run_and_exit(db, m.plan, million);
        return pid;
      });
}
BENCHMARK(IntoNewTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void Sqlite3Import(benchmark::State& state) {
  const Million& m = the_file();
  const fs::path db = m.dir / "import.sqlite";
  timed(
      state, [] {}, [&] { return bench::spawn_sqlite_import(db, m.file); });
  fs::remove(db);
}
BENCHMARK(Sqlite3Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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

}  // namespace
