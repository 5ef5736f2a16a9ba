// Kill trials of a restore: staging a backup beside a database and applying it at the
// next opening are killed with SIGKILL at a random moment, many times. After each the
// database opens, and it is either the old database whole or the backup whole; wherever
// the old one lies (its own name or its set-aside copy), it holds every commit that was
// acknowledged before, those still in its write-ahead log included. Prints one line of
// figures per road; exits non-zero on any trial that leaves something else. Run by hand:
// restore_kill [TRIALS PER ROAD] [ROWS].

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "bench_file.hpp"
#include "kill_harness.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/core/storage/database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t late_rows = 7;  // committed into the log just before the trial

struct Content {
  std::string name;
  std::int64_t rows = 0;
  std::int64_t late = 0;
};

// What a whole, sound file holds; none when it does not open or fails SQLite's check.
std::optional<Content> content_of(const fs::path& path) {
  sqlite3* c = nullptr;
  std::optional<Content> out;
  if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    auto one = [&](const char* sql) -> std::optional<std::string> {
      sqlite3_stmt* st = nullptr;
      std::optional<std::string> v;
      if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        v = t ? reinterpret_cast<const char*>(t) : "";
      }
      sqlite3_finalize(st);
      return v;
    };
    const auto ok = one("PRAGMA integrity_check");
    const auto name = one("SELECT value FROM _sys_meta WHERE key = 'display_name'");
    const auto rows = one("SELECT count(*) FROM payload");
    const auto late = one("SELECT count(*) FROM late");
    if (ok == "ok" && name && rows) out = Content{*name, std::atoll(rows->c_str()), late ? std::atoll(late->c_str()) : 0};
  }
  sqlite3_close(c);
  return out;
}

bool run_sql(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  bool ok = sqlite3_open(db.c_str(), &c) == SQLITE_OK &&
            sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(c);
  return ok;
}

// A database of the program holding `rows` rows of 100 random bytes.
bool make_seed(const fs::path& path, const std::string& name, std::int64_t rows) {
  if (!core::Database::create(path, name)) return false;
  return run_sql(path, "CREATE TABLE payload(x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                       "FROM n WHERE i < " + std::to_string(rows) + ") INSERT INTO payload SELECT randomblob(100) FROM n;");
}

// Commits in a child that dies without closing: they are acknowledged and sit in the log.
bool commit_late(const fs::path& db) {
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* c = nullptr;
    if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) ::_exit(2);
    sqlite3_exec(c, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    const std::string sql = "CREATE TABLE late(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < " + std::to_string(late_rows) + ") INSERT INTO late SELECT i FROM n;";
    ::_exit(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void clear(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().native();
    if (name.starts_with("Books.crv")) fs::remove(e.path());
  }
}

// The set-aside copy in the folder, if any.
std::optional<fs::path> set_aside_in(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (app::backup::is_replaced_copy(e.path())) return e.path();
  }
  return std::nullopt;
}

int open_database(const fs::path& db) {
  app::OpenOptions options = app::OpenOptions::at(db);
  options.no_backups = true;
  auto opened = app::startup::open(options);
  return opened ? 0 : 4;
}

enum class Road { staging, applying };

// The child's work on the road: staging the backup, or opening the database with it staged.
int work(Road road, const fs::path& db, const fs::path& backup) {
  if (road == Road::staging) return app::backup::stage_copy(db, backup, "", 1756070400) ? 0 : 5;
  return open_database(db);
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 40;
  const std::int64_t rows = argc > 2 ? std::atoll(argv[2]) : 200000;
  const fs::path dir = bench::scratch_folder("orvan-restore-kill");
  const fs::path old_seed = dir / "old-seed.crv";
  const fs::path backup = dir / "backup.crv";
  if (!make_seed(old_seed, "Old", rows) || !make_seed(backup, "Backup", rows / 2)) return 1;
  const fs::path db = dir / "Books.crv";

  // The database as each trial starts: the old one, its newest commits still in its log,
  // and on the applying road the backup staged beside it.
  auto prepare = [&](Road road) {
    clear(dir);
    fs::copy_file(old_seed, db);
    if (!commit_late(db)) return false;
    return road == Road::staging || app::backup::stage_copy(db, backup, "", 1756070400).has_value();
  };

  std::mt19937_64 random(20261217);
  int faults = 0;
  for (Road road : {Road::staging, Road::applying}) {
    const char* label = road == Road::staging ? "staging" : "applying at opening";
    if (!prepare(road)) return 1;
    const auto began = Clock::now();
    if (work(road, db, backup) != 0) return 1;
    const auto span = Clock::now() - began;
    int old_whole = 0, backup_whole = 0, finished = 0;
    bench::KillTrials kills(label);
    // Where the kill left the files: marker and database untouched, the database set
    // aside and none in its place, the backup in place with the marker left, all done.
    int untouched = 0, set_aside = 0, in_place = 0, done = 0;
    for (int t = 0; t < trials; ++t) {
      if (!prepare(road)) return 1;
      // Every other trial aims at the first third, where the files are moved; the
      // others reach past the end too.
      const double reach = t % 2 == 0 ? 1.6 : 0.35;
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                        std::uniform_real_distribution<double>(0.0, reach)(random);
      if (bench::kill_after(wait, [&] { return work(road, db, backup); })) ++finished;
      const bool marker = fs::exists(app::backup::sidecar(db, "restore-marker.json"));
      if (!marker) ++done;
      else if (!fs::exists(db)) ++set_aside;
      else if (!fs::exists(app::backup::sidecar(db, "restore-pending"))) ++in_place;
      else ++untouched;

      // The next opening applies whatever is staged; it must open.
      if (open_database(db) != 0) {
        kills.fault(t, "the program does not open the database");
        continue;
      }
      // The trial's tables are plain SQLite tables: only the storage is the program's to keep.
      if (!kills.open_checked(t, db, bench::AfterFailedCheck::stop, bench::Check::storage)) continue;
      const auto now = content_of(db);
      const auto aside = set_aside_in(dir);
      const auto old = now && now->name == "Old" ? now : (aside ? content_of(*aside) : std::nullopt);
      const bool is_old = now && now->name == "Old" && now->rows == rows;
      const bool is_backup = now && now->name == "Backup" && now->rows == rows / 2;
      if (!is_old && !is_backup) {
        kills.fault(t, "the database is neither the old one nor the backup whole");
      } else if (!old || old->name != "Old" || old->rows != rows || old->late != late_rows) {
        kills.fault(t, "the old database lost acknowledged commits");
      } else {
        ++(is_old ? old_whole : backup_whole);
      }
    }
    std::printf("%s: %d trials over %.0f ms: %d the old database whole, %d the backup whole (%d ran to the end), %d faults\n",
                label, trials, std::chrono::duration<double, std::milli>(span).count(), old_whole, backup_whole,
                finished, kills.faults());
    std::printf("  killed with a marker and the files untouched %d, the database set aside and none in its place %d, "
                "the backup in place and the marker left %d, no marker %d\n",
                untouched, set_aside, in_place, done);
    faults += kills.faults();
  }
  fs::remove_all(dir);
  return faults == 0 ? 0 : 1;
}
