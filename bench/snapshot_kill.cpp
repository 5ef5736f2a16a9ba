// Kill trials of the automatic snapshots: a process commits records one by one while its
// snapshot thread looks at the database without pause (copying, inspecting and pruning
// to three copies), and is killed with SIGKILL at a random moment, many times. After each
// kill the database opens, passes the integrity check and holds every record whose
// commit was acknowledged, and every snapshot in the folder is a whole, sound copy.
// First it times how long a database opened by the program waits for its first snapshot.
// Prints its figures; exits non-zero on any trial that leaves something else. Run by
// hand: snapshot_kill [TRIALS].

#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "orvan/app/backup/inspection.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "bench_file.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/json/codec.hpp"
#include "kill_harness.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/startup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;
using Clock = std::chrono::steady_clock;

const core::Caller at_host{"Trials", 1, true, true};

core::Command command(const std::string& json) {
  auto c = json::from_text<core::Command>(json);
  if (!c) std::abort();
  return std::move(*c);
}

app::backup::BackupPolicy policy_for(const fs::path& db) {
  app::backup::BackupPolicy p;
  p.dir = app::default_backup_directory(db);
  p.interval = std::chrono::milliseconds(0);  // one look after another
  p.keep_recent = 3;
  p.keep_days = 1;
  return p;
}

// Commits one record at a time, telling the parent each acknowledged count.
[[noreturn]] void run_child(const fs::path& db, int told) {
  auto opened = core::Database::open(db);
  if (!opened) std::_Exit(2);
  auto runner = app::backup::BackupRunner::start(db, policy_for(db));
  core::Engine engine(std::move(*opened));
  for (std::uint64_t n = 1;; ++n) {
    auto done = engine.execute(
        at_host, command(R"({"command":"commit_edit","args":{"table":"items","edits":[
            {"edit":"insert","values":{"name":{"type":"text","value":"item"}}}]}})"));
    if (!done) std::_Exit(3);
    if (::write(told, &n, sizeof n) != sizeof n) std::_Exit(4);
  }
}

std::uint64_t rows_in(core::Database& db) {
  auto st = db.statement("SELECT count(*) FROM items");
  if (!st || !st->row()) return 0;
  return static_cast<std::uint64_t>(st->integer(0).value_or(0));
}

// Milliseconds from the program's opening of a new database to its first snapshot.
double first_snapshot_ms(const fs::path& dir) {
  const fs::path db = dir / "first.crv";
  const auto began = Clock::now();
  auto opened = app::startup::open(app::OpenOptions::at(db).creating("First"));
  if (!opened) std::abort();
  while (app::backup::list_snapshots(app::default_backup_directory(db), "first").empty()) {
    if (Clock::now() - began > std::chrono::seconds(60)) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 60;
  const fs::path dir = bench::scratch_folder("orvan-snapshot-kill");
  std::printf("first snapshot %.0f ms after opening a new database\n", first_snapshot_ms(dir));

  const fs::path db = dir / "trial.crv";
  {
    auto made = core::Database::create(db, "Trials");
    if (!made) return 1;
    core::Engine engine(std::move(*made));
    if (!engine.execute(at_host, command(R"({"command":"create_table","args":{"display_name":"Items",
        "fields":[{"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})")))
      return 1;
  }

  std::mt19937_64 random(20261217);
  bench::KillTrials kills;
  std::uint64_t copies_seen = 0, leftovers = 0, acknowledged = 0;
  for (int t = 0; t < trials; ++t) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const auto wait = std::chrono::milliseconds(
        std::uniform_int_distribution<int>(30, 900)(random));
    bench::kill_after(wait, [&]() -> int {
      ::close(pipe_fds[0]);
      run_child(db, pipe_fds[1]);
    });
    ::close(pipe_fds[1]);
    std::uint64_t told = 0, n = 0;
    while (::read(pipe_fds[0], &n, sizeof n) == sizeof n) told = n;
    ::close(pipe_fds[0]);
    acknowledged += told;

    // A failed check still has its records counted.
    if (auto opened = kills.open_checked(t, db, bench::AfterFailedCheck::go_on)) {
      const std::uint64_t have = rows_in(*opened);
      if (have < told)
        kills.fault(t, fmt::format("{} records, {} were acknowledged", have, told));
    }
    for (const auto& s : app::backup::list_snapshots(policy_for(db).dir, "trial")) {
      ++copies_seen;
      auto report = app::backup::inspect(s.path);
      if (!report || app::backup::has_blocking_problem(report->problems)) {
        kills.fault(t, fmt::format("{} is not a sound copy", s.path.native()));
      }
    }
  }
  // The next runner clears what a killed one left half-written.
  for (const auto& e : fs::directory_iterator(policy_for(db).dir))
    if (e.path().native().find(".partial-") != std::string::npos) ++leftovers;
  std::printf(
      "%d kill trials: %llu commits acknowledged in all, %llu snapshots inspected after the "
      "kills, %llu half-written copies left under temporary names at the end, %d faults\n",
      trials, static_cast<unsigned long long>(acknowledged),
      static_cast<unsigned long long>(copies_seen), static_cast<unsigned long long>(leftovers),
      kills.faults());
  fs::remove_all(dir);
  return kills.faults() == 0 ? 0 : 1;
}
