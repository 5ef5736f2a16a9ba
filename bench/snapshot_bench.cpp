// A snapshot of a large database (about 1 GB; ORVAN_SNAPSHOT_BENCH_MB sets the size) as
// the snapshot thread takes one — fingerprint, compacted copy, inspection, pruning —
// beside the sqlite3 shell's VACUUM INTO the same file and PRAGMA integrity_check on its
// copy, and the same two through SQLite's own calls in this process; the look at an
// unchanged database, which costs its fingerprint alone, beside the sqlite3 shell reading
// every row once; and staging one of its snapshots for a restore, the copy made lasting
// beside `cp` and `sync` of the copy, the copy with the check of what was staged beside
// those and the sqlite3 shell's PRAGMA integrity_check of the copy, and the whole staging
// of the point as the restore screen asks for it. "read_x" is the bytes this process read
// (the system's count, the page cache included) over the file's size.
// Run by hand, never by ctest; the scratch files are deleted at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_file.hpp"
#include "orvan/app/backup/inspection.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/app/base/restore_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;

std::uint64_t wanted_bytes() {
  const char* mb = std::getenv("ORVAN_SNAPSHOT_BENCH_MB");
  return (mb ? std::strtoull(mb, nullptr, 10) : 1024) * 1000 * 1000;
}

void sql(sqlite3* db, const std::string& text) {
  char* error = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", error ? error : "sqlite failed");
    std::abort();
  }
}

void shell(const std::string& command) {
  if (std::system((command + " > /dev/null").c_str()) != 0) std::abort();
}

std::string quoted(const fs::path& p) { return "'" + p.native() + "'"; }

// Every byte this process's reads returned so far ("rchar"), the page cache included.
std::uint64_t read_so_far() {
  char text[4096];
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  std::uint64_t value = 0;
  std::sscanf(text, "rchar: %lu", &value);
  return value;
}

// The reads of the timed work over `bytes`, per iteration.
struct Reads {
  std::uint64_t total = 0;
  std::uint64_t start = 0;
  void begin() { start = read_so_far(); }
  void end() { total += read_so_far() - start; }
  double times(std::uint64_t bytes, std::uint64_t iterations) const {
    return static_cast<double>(total) / static_cast<double>(bytes) /
           static_cast<double>(iterations);
  }
};

// One database of the program's own, filled with rows of about 500 bytes.
struct Large {
  bench::ScratchFile scratch{"Large.crv",
                             bench::table_of("rows", "Rows",
                                             {bench::field("name", core::field_type::Text{}),
                                              bench::field("qty", core::field_type::Integer{}),
                                              bench::field("note", core::field_type::Text{})})};
  app::backup::BackupPolicy policy;

  Large() {
    scratch.db.reset();
    bench::Plain plain(scratch.file);
    sql(plain.db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF");
    while (fs::file_size(scratch.file) + fs::file_size(scratch.file.native() + "-wal") <
           wanted_bytes()) {
      sql(plain.db,
          "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000) "
          "INSERT INTO rows (name, qty, note) SELECT 'name ' || i, i, hex(randomblob(220)) FROM c");
      sql(plain.db, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    policy.dir = scratch.dir / "Large Backups";
    policy.keep_recent = 1;
    policy.keep_days = 0;
  }
  void change() {
    bench::Plain plain(scratch.file);
    sql(plain.db, "UPDATE rows SET qty = qty + 1 WHERE _id = 1");
  }
};

Large& large() {
  static Large made;
  return made;
}

void SnapshotTick(benchmark::State& state) {
  Large& l = large();
  std::optional<core::Fingerprint> last;
  Reads reads;
  for (auto _ : state) {
    state.PauseTiming();
    l.change();
    state.ResumeTiming();
    reads.begin();
    auto outcome = app::backup::tick(l.scratch.file, l.policy, last);
    reads.end();
    if (!outcome || !std::holds_alternative<app::backup::tick_outcome::Taken>(outcome->kind))
      std::abort();
    last = outcome->fingerprint;
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(l.scratch.file));
  state.counters["read_x"] = reads.times(fs::file_size(l.scratch.file), state.iterations());
}
BENCHMARK(SnapshotTick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void SqliteVacuumIntoAndCheck(benchmark::State& state) {
  Large& l = large();
  const fs::path copy = l.scratch.dir / "by-sqlite.crv";
  for (auto _ : state) {
    state.PauseTiming();
    l.change();
    fs::remove(copy);
    state.ResumeTiming();
    shell("sqlite3 " + quoted(l.scratch.file) + " \"VACUUM INTO '" + copy.native() + "'\"");
    shell("sqlite3 " + quoted(copy) + " 'PRAGMA integrity_check'");
  }
  fs::remove(copy);
}
BENCHMARK(SqliteVacuumIntoAndCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor again, through SQLite's calls in this process, so that its reads are counted.
void SqliteApiVacuumIntoAndCheck(benchmark::State& state) {
  Large& l = large();
  const fs::path copy = l.scratch.dir / "by-sqlite.crv";
  Reads reads;
  for (auto _ : state) {
    state.PauseTiming();
    l.change();
    fs::remove(copy);
    state.ResumeTiming();
    reads.begin();
    {
      bench::Plain plain(l.scratch.file);
      sql(plain.db, "VACUUM INTO '" + copy.native() + "'");
    }
    {
      bench::Plain checked(copy);
      sql(checked.db, "PRAGMA integrity_check");
    }
    reads.end();
  }
  state.counters["read_x"] = reads.times(fs::file_size(l.scratch.file), state.iterations());
  fs::remove(copy);
}
BENCHMARK(SqliteApiVacuumIntoAndCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void UnchangedTick(benchmark::State& state) {
  Large& l = large();
  auto first = app::backup::tick(l.scratch.file, l.policy, std::nullopt);
  if (!first) std::abort();
  const core::Fingerprint last = first->fingerprint;
  for (auto _ : state) {
    auto outcome = app::backup::tick(l.scratch.file, l.policy, last);
    if (!outcome || !std::holds_alternative<app::backup::tick_outcome::Unchanged>(outcome->kind))
      std::abort();
  }
}
BENCHMARK(UnchangedTick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void SqliteReadEveryRow(benchmark::State& state) {
  Large& l = large();
  for (auto _ : state) {
    shell("sqlite3 " + quoted(l.scratch.file) +
          " 'SELECT count(*), sum(qty), sum(length(name)), sum(length(note)) FROM rows'");
  }
}
BENCHMARK(SqliteReadEveryRow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A snapshot of the large database, as a restore point to stage.
struct Point {
  fs::path file;
  std::string stamp;
  fs::path target;  // the database it is staged for, never made
  Point() {
    Large& l = large();
    auto taken = app::backup::tick(l.scratch.file, l.policy, std::nullopt);
    if (!taken) std::abort();
    const auto listed = app::backup::list_snapshots(l.policy.dir, app::backup::snapshot_stem(l.scratch.file));
    if (listed.empty()) std::abort();
    file = listed.back().path;
    stamp = listed.back().stamp;
    target = l.scratch.dir / "Target.crv";
    // The snapshot's write-back is not left to the first measurement.
    ::sync();
  }
};

Point& point() {
  static Point made;
  return made;
}

// Stages the point once per iteration, the staging undone outside the timing.
void stage_each(benchmark::State& state, const Point& p, const app::backup::StagedCheck& check) {
  for (auto _ : state) {
    auto staged = app::backup::stage_copy(p.target, p.file, "", 1756070400, {}, check);
    if (!staged) {
      std::fprintf(stderr, "%s\n", staged.error().text().c_str());
      std::abort();
    }
    state.PauseTiming();
    app::backup::cancel_pending_restore(p.target);
    state.ResumeTiming();
  }
}

void StageCopy(benchmark::State& state) {
  const Point& p = point();
  stage_each(state, p, {});
  state.counters["bytes"] = static_cast<double>(fs::file_size(p.file));
}
BENCHMARK(StageCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void CpAndSync(benchmark::State& state) {
  const Point& p = point();
  const fs::path copy = p.target.native() + ".by-cp";
  for (auto _ : state) {
    shell("cp " + quoted(p.file) + " " + quoted(copy) + " && sync " + quoted(copy));
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
}
BENCHMARK(CpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void StageCopyChecked(benchmark::State& state) {
  const Point& p = point();
  const app::backup::StagedCheck check = [](const fs::path& copy,
                                            const app::backup::Progress& progress)
      -> std::expected<std::optional<std::string>, core::BackupError> {
    auto problems = app::backup::check_for_restore(copy, progress);
    if (!problems) return std::unexpected(problems.error());
    if (app::backup::refuses_restore(*problems)) std::abort();
    return std::nullopt;
  };
  stage_each(state, p, check);
}
BENCHMARK(StageCopyChecked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void CpSyncAndIntegrityCheck(benchmark::State& state) {
  const Point& p = point();
  const fs::path copy = p.target.native() + ".by-cp";
  for (auto _ : state) {
    shell("cp " + quoted(p.file) + " " + quoted(copy) + " && sync " + quoted(copy));
    shell("sqlite3 " + quoted(copy) + " 'PRAGMA integrity_check'");
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
  }
}
BENCHMARK(CpSyncAndIntegrityCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole staging of the point as the restore screen asks for it (the point listed, its
// copy made lasting and checked), the staging undone outside the timing.
void StagePoint(benchmark::State& state) {
  const Point& p = point();
  Large& l = large();
  const app::backup::RestoreSession session(l.scratch.file, l.policy);
  Reads reads;
  for (auto _ : state) {
    reads.begin();
    auto staged = session.stage(p.stamp);
    reads.end();
    if (!staged) {
      std::fprintf(stderr, "%s\n", staged.error().text().c_str());
      std::abort();
    }
    state.PauseTiming();
    app::backup::cancel_pending_restore(l.scratch.file);
    state.ResumeTiming();
  }
  state.counters["read_x"] = reads.times(fs::file_size(p.file), state.iterations());
}
BENCHMARK(StagePoint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
