// Kill trials of the import service: a run of a CSV file into a new table and into an
// existing one is killed with SIGKILL at a random moment, many times; after each the
// database opens, passes SQLite's integrity check, and holds either the whole import or
// nothing of it. Prints one line of figures per road; exits non-zero on any trial that
// leaves something else. Run by hand: import_kill [TRIALS] [ROWS].

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench_file.hpp"
#include "csv_file.hpp"
#include "orvan/core/engine/engine.hpp"
#include "in_turns.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "kill_harness.hpp"
#include "orvan/import/lib/adding.hpp"
#include "orvan/core/storage/integrity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;
namespace service = app::import;
using Clock = std::chrono::steady_clock;

const core::Caller at_host{"Trials", 1, true, true};
constexpr std::uint64_t before_rows = 100;

// The records of `table`, or none when it does not exist.
std::optional<std::uint64_t> rows_of(core::Database& db, const std::string& table) {
  auto exists = db.statement("SELECT count(*) FROM _sys_table_meta WHERE table_ident = ?1");
  if (!exists) return std::nullopt;
  exists->bind(1, table);
  if (!exists->row()) return std::nullopt;
  auto known = exists->integer(0);
  if (!known || *known == 0) return std::nullopt;
  auto count = db.statement("SELECT count(*) FROM \"" + table + "\"");
  if (!count || !count->row()) return std::nullopt;
  auto n = count->integer(0);
  if (!n) return std::nullopt;
  return std::uint64_t(*n);
}

struct Road {
  std::string name;
  import::ImportPlan plan;
  fs::path seed;  // the database as it is before the run
};

int run_child(const fs::path& db, const fs::path& file, const import::ImportPlan& plan) {
  auto opened = core::Database::open(db);
  if (!opened) return 2;
  core::Engine engine(std::move(*opened));
  // The window's road: many short commands, each one a moment a kill may fall in.
  bench::InTurns turns(engine);
  auto ran = service::run(turns, at_host, file, {}, plan);
  return ran ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::uint64_t rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
  const fs::path dir = bench::scratch_folder("orvan-import-kill");
  const fs::path file = dir / "rows.csv";
  if (bench::write_csv(file, rows) != rows) return 1;
  auto preview = service::preview(file, {});
  if (!preview) return 1;

  // The new-table road starts from an empty database; the existing-table road from one
  // whose table holds `before_rows` records of the same file's first rows.
  Road fresh{"new table", preview->plan, dir / "fresh.crv"};
  fresh.plan.table_name = "Orders";
  Road existing{"existing table", preview->plan, dir / "existing.crv"};
  {
    if (!core::Database::create(fresh.seed, "Trials")) return 1;
    auto made = core::Database::create(existing.seed, "Trials");
    if (!made) return 1;
    core::Engine engine(std::move(*made));
    const fs::path head = dir / "head.csv";
    if (bench::write_csv(head, before_rows) != before_rows) return 1;
    import::ImportPlan first = fresh.plan;
    if (!service::run(engine, at_host, head, {}, first)) return 1;
    auto def = import::describe(engine, at_host, core::Identifier("orders"));
    if (!def) return 1;
    existing.plan.into = def->ident;
    existing.plan.widen = false;
    for (std::size_t i = 0; i < existing.plan.fields.size(); ++i)
      existing.plan.fields[i].target = def->fields[i].ident;
  }

  std::mt19937_64 random(20261217);
  int faults = 0;
  for (Road* road : {&fresh, &existing}) {
    const std::uint64_t start_rows = road == &fresh ? 0 : before_rows;
    const fs::path db = dir / "trial.crv";
    // One whole run gives the span the kills are spread over.
    fs::copy_file(road->seed, db, fs::copy_options::overwrite_existing);
    const auto began = Clock::now();
    if (run_child(db, file, road->plan) != 0) return 1;
    const auto span = Clock::now() - began;
    int whole = 0, nothing = 0, finished = 0;
    bench::KillTrials kills(road->name);
    for (int t = 0; t < trials; ++t) {
      fs::remove(fs::path(db.native() + "-wal"));
      fs::remove(fs::path(db.native() + "-shm"));
      fs::copy_file(road->seed, db, fs::copy_options::overwrite_existing);
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                        std::uniform_real_distribution<double>(0.0, 1.1)(random);
      if (bench::kill_after(wait, [&] { return run_child(db, file, road->plan); })) ++finished;

      auto opened = kills.open_checked(t, db);
      if (!opened) continue;
      const auto count = rows_of(*opened, "orders");
      const std::uint64_t have = count.value_or(0);
      if (have == start_rows && (road == &existing || !count)) {
        ++nothing;
      } else if (have == start_rows + rows) {
        ++whole;
      } else {
        kills.fault(t, fmt::format("{} rows, neither all nor nothing", have));
      }
    }
    std::printf(
        "%s: %d trials of %llu rows over %.0f ms: %d left nothing, %d whole (%d ran to "
        "the end), %d faults\n",
        road->name.c_str(), trials, static_cast<unsigned long long>(rows),
        std::chrono::duration<double, std::milli>(span).count(), nothing, whole, finished,
        kills.faults());
    faults += kills.faults();
  }
  fs::remove_all(dir);
  return faults == 0 ? 0 : 1;
}
