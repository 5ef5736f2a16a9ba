/*
 * Checks the two-step restore of a database from a backup. Staging copies the backup beside the
 * database and describes it in a JSON marker; applying, meant for the next opening, moves the
 * database to a reserved set-aside name and the copy into its place. All state between the two
 * lies in files named after the database, so the tests build those files, spoil them, or stop the
 * work partway, and then apply. Display names tell which file ended up where: "Books" is the
 * database, "Snap" the staged backup. Some tests swap entries of the shared core::file_calls()
 * table to make a system call fail or kill the process.
 */
#include "orvan/app/base/restore_file.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <vector>

#include "app_fixture.hpp"
#include "failing_calls.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::read_file;
using testing_support::write_file;

// The number that goes into set-aside names. Tests pass `at` to staging and often `at + n` to
// applying, so the resulting name shows which of the two chose it.
constexpr std::uint64_t at = 1756070400;

fs::path marker_of(const fs::path& db) { return sidecar(db, "restore-marker.json"); }
fs::path pending_of(const fs::path& db) { return sidecar(db, "restore-pending"); }
// Appends to the file name itself, as SQLite names its companions: Books.crv gives Books.crv-wal.
// The `/` operator would add a path component instead.
fs::path plus(const fs::path& p, const char* suffix) { return fs::path(p.native() + suffix); }

// A database file of this program whose display name tells it apart.
void make_database(const fs::path& path, const std::string& name) {
  // Lets a test name a database in a subfolder that is not there yet, such as
  // elsewhere/victim.crv.
  fs::create_directories(path.parent_path());
  // A failing ASSERT leaves only this helper, not the calling test, and it needs a function that
  // returns void.
  ASSERT_TRUE(core::Database::create(path, name));
}

// Books.crv in the folder, and a backup "Snap" of it staged beside it.
void stage_books(const fs::path& db) {
  make_database(db, "Books");
  make_database(db.parent_path() / "snap.crv", "Snap");
  // Staging with `at` reserves replaced_path(db, at) while that name is free; most tests below
  // look for the old database there.
  ASSERT_TRUE(stage_copy(db, db.parent_path() / "snap.crv", "", at));
}

// "(none)" also stands for a missing file, so tests can compare names without checking first that
// the file exists.
std::string name_of(const fs::path& path) { return core::peek_meta(path, "display_name").value_or("(none)"); }

// Runs SQL on the file in a child that ends without closing, as a killed program does:
// its commits stay in the write-ahead log.
void commit_and_die(const fs::path& db, const std::string& sql) {
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* c = nullptr;
    if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) ::_exit(2);
    // Without this SQLite could fold the log into the database by itself once it grows, and the
    // commits would no longer be only in the log.
    sqlite3_exec(c, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    ::_exit(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3);
  }
  // The child ends through _exit, which skips sqlite3_close; closing the last connection would
  // fold in the log and remove it. Exit code 2 means that opening failed, 3 that the SQL did.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::int64_t count_rows(const fs::path& db, const std::string& table) {
  sqlite3* c = nullptr;
  // Stays -1 when the file does not open or the table is missing, which keeps "no such table"
  // apart from an empty table with 0 rows.
  std::int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  // Needed after a failed open too, since SQLite may still have handed out a handle; closing a
  // null one does nothing.
  sqlite3_close(c);
  return n;
}

TEST(SideFiles, AreNamedAfterTheWholeFileName) {
  // The extension stays in the name, so databases that differ only in their extension do not share
  // side files.
  EXPECT_EQ(sidecar("/d/Books.crv", "restore-pending"), fs::path("/d/Books.crv.restore-pending"));
  EXPECT_EQ(replaced_path("/d/Books.crv", 1756070400), fs::path("/d/Books.crv.replaced-1756070400.crv"));
}

TEST(Staging, CopiesTheBackupWholeAndDescribesItInTheMarker) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  make_database(db, "Books");
  make_database(tmp / "snap.crv", "Snap");
  auto staged = stage_copy(db, tmp / "snap.crv", "2026-01-01 10:00:00", at);
  ASSERT_TRUE(staged) << staged.error().text();
  // In order: the staged copy, the reserved set-aside name, the backup it came from, and the time
  // text just as it was passed in.
  EXPECT_EQ(*staged, (PendingRestore{pending_of(db).native(), replaced_path(db, at).native(),
                                     (tmp / "snap.crv").native(), "2026-01-01 10:00:00"}));
  EXPECT_EQ(read_file(pending_of(db)), read_file(tmp / "snap.crv"));
  const std::string bytes = read_file(tmp / "snap.crv");
  const std::string marker = read_file(marker_of(db));
  // Compared only up to the hash, which changes with the bytes of the backup.
  EXPECT_EQ(marker.substr(0, marker.find("\"sha256\"")),
            "{\n  \"pending\": \"" + pending_of(db).native() + "\",\n  \"replaced\": \"" +
                replaced_path(db, at).native() + "\",\n  \"source\": \"" + (tmp / "snap.crv").native() +
                "\",\n  \"staged_at\": \"2026-01-01 10:00:00\",\n  \"bytes\": " + std::to_string(bytes.size()) +
                ",\n  ");
  EXPECT_TRUE(marker.ends_with("\"\n}"));
  // What is left after taking off the 14 characters of the key, its punctuation and the closing
  // lines is the hash: 64 hex digits, the length of a SHA-256.
  EXPECT_EQ(marker.size() - marker.find("\"sha256\"") - std::strlen("\"sha256\": \"\"\n}"), 64u);
  // Both files are built under a .part name and renamed when complete, so neither of these may
  // remain.
  EXPECT_FALSE(fs::exists(plus(pending_of(db), ".part")));
  EXPECT_FALSE(fs::exists(plus(marker_of(db), ".part")));
  EXPECT_EQ(pending_restore(db), *staged);
  EXPECT_EQ(name_of(db), "Books");  // the open database is not touched
}

TEST(Staging, ReservesTheNextFreeSetAsideName) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  make_database(db, "Books");
  make_database(tmp / "snap.crv", "Snap");
  write_file(replaced_path(db, at), "earlier");
  // A log alone makes a name unusable: SQLite would take it for the log of whatever database is
  // moved there. So `at` and `at + 1` are both taken, and `at + 2` is reserved.
  write_file(plus(replaced_path(db, at + 1), "-wal"), "a log left behind");
  auto staged = stage_copy(db, tmp / "snap.crv", "", at);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->replaced, replaced_path(db, at + 2).native());
}

TEST(Staging, AFailedStagingLeavesTheEarlierOneAsItWas) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  stage_books(db);
  const std::string marker = read_file(marker_of(db));

  // The earlier marker goes only once a new copy is whole: a copy that cannot be made
  // leaves the earlier staging, whole, as the one applied.
  auto failed = stage_copy(db, tmp / "gone.crv", "", at);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("io: ")) << failed.error().text();
  EXPECT_EQ(read_file(marker_of(db)), marker);
  EXPECT_FALSE(fs::exists(plus(pending_of(db), ".part")));
  auto applied = apply_pending_restore(db, at);
  // Two layers: the outer value is success or an error, the inner one is empty when nothing was
  // staged.
  ASSERT_TRUE(applied);
  ASSERT_TRUE(*applied);
  EXPECT_EQ(name_of(db), "Snap");

  // A path that is not UTF-8 cannot be written into the marker: nothing is copied.
  const fs::path odd = tmp / "B\xff.crv";
  auto refused = stage_copy(odd, tmp / "snap.crv", "", at);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "json: path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(pending_of(odd)));
}

// The names in `folder` that staging makes: the copies, their side files, the marker.
std::vector<std::string> staging_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().native().find(".restore-") != std::string::npos)
      names.push_back(entry.path().filename().native());
  // A directory is listed in no particular order, and the tests compare whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Staging, ASecondStagingThatFailsPartWayLeavesTheEarlierOneStaged) {
  using core::testing::FailingCall;
  struct Case {
    const char* what;
    FailingCall::Call call;
    // Part of the file name that picks out which call fails, so the same kind of call on other
    // files still goes through.
    const char* piece;
  };
  const Case cases[] = {
      {"the copy cannot take its name", FailingCall::rename, "restore-pending.part"},
      {"the new marker cannot be written", FailingCall::open, "restore-marker.json.part"},
      {"the copy cannot be flushed", FailingCall::fsync, "restore-pending.part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    stage_books(db);
    make_database(tmp / "newer.crv", "Newer");
    const std::string marker = read_file(marker_of(db));
    {
      FailingCall failing(c.call, EIO, c.piece);
      // `at + 5` would reserve another name than the first staging did, so a marker replaced by
      // mistake could not pass the comparison below.
      auto staged = stage_copy(db, tmp / "newer.crv", "", at + 5);
      ASSERT_FALSE(staged);
      EXPECT_TRUE(staged.error().text().starts_with("io: ")) << staged.error().text();
      EXPECT_GE(failing.failed(), 1);
    }
    EXPECT_EQ(read_file(marker_of(db)), marker);
    EXPECT_EQ(staging_files(tmp.path()),
              (std::vector<std::string>{"Books.crv.restore-marker.json", "Books.crv.restore-pending"}));
    // Applying checks the copy against the size and hash in the marker, so getting "Snap" also
    // shows that the earlier copy itself was not disturbed.
    auto applied = apply_pending_restore(db, at + 10);
    ASSERT_TRUE(applied) << applied.error().text();
    ASSERT_TRUE(*applied);
    EXPECT_EQ(name_of(db), "Snap");
  }
}

// A second point staged over an earlier one while the program is killed at each file call
// of the staging in turn (a child that kills itself as it makes the call): the next opening
// applies the earlier staging, or the new one once its marker is whole, and leaves no copy.
TEST(Staging, AKillAtAnyStepOfASecondStagingKeepsAWholeStagingAndLeavesNoCopy) {
  // Collected over all rounds, to show at the end that the kills fell on both sides of the moment
  // when the new staging takes over.
  std::set<std::string> applied_names;
  // Round n kills the child at its nth file call, in a fresh folder. The loop ends at the first
  // round whose number is larger than the calls the staging makes, when the child finishes by
  // itself.
  for (int kill_at = 1;; ++kill_at) {
    SCOPED_TRACE(kill_at);
    ASSERT_LT(kill_at, 100) << "the staging never ended";
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    stage_books(db);
    make_database(tmp / "newer.crv", "Newer");
    // The kill takes the whole process, so the staging runs in a child. The child changes its own
    // copy of the call table; the parent's stays as it was.
    const pid_t child = ::fork();
    if (child == 0) {
      // The replacements must be plain function pointers, so their lambdas cannot capture; what
      // they share has to be static.
      static int calls_left;
      static core::FileCalls real;
      calls_left = kill_at;
      // Saved before the entries are replaced; otherwise each replacement would call itself.
      real = core::file_calls();
      core::FileCalls& calls = core::file_calls();
      static constexpr auto countdown = [] {
        // Comes before the real call, so the files stay as the earlier calls left them. SIGKILL
        // cannot be caught: no destructor or clean-up runs in the child.
        if (--calls_left == 0) ::raise(SIGKILL);
      };
      calls.open = [](const char* path, int flags, mode_t mode) {
        countdown();
        return real.open(path, flags, mode);
      };
      calls.write = [](int fd, const void* data, size_t size) {
        countdown();
        return real.write(fd, data, size);
      };
      calls.rename = [](const char* from, const char* to, unsigned flags) {
        countdown();
        return real.rename(from, to, flags);
      };
      calls.fsync = [](int fd) {
        countdown();
        return real.fsync(fd);
      };
      ::_exit(stage_copy(db, tmp / "newer.crv", "", at + 5) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit means the countdown never reached zero and the staging ran to its end.
    const bool finished = WIFEXITED(status);
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    // The first staging was complete before the fork, so at every point of the second there must
    // be one that can be applied.
    ASSERT_TRUE(pending_restore(db)) << "the staging was dropped";
    auto applied = apply_pending_restore(db, at + 10);
    ASSERT_TRUE(applied) << applied.error().text();
    ASSERT_TRUE(*applied);
    const std::string name = name_of(db);
    EXPECT_TRUE(name == "Snap" || name == "Newer") << name;
    // Once the second staging has reported success, falling back to the first would be wrong.
    if (finished) {
      EXPECT_EQ(name, "Newer");
    }
    applied_names.insert(name);
    // Applying also clears away what the killed staging left behind, such as half-written .part
    // files.
    EXPECT_EQ(staging_files(tmp.path()), std::vector<std::string>{}) << "a copy is left";
    if (finished) break;
  }
  // Kills before the new marker and after it were both met.
  EXPECT_EQ(applied_names, (std::set<std::string>{"Snap", "Newer"}));
}

TEST(Cancelling, RemovesTheStagedCopyAndTheMarkerOnly) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  stage_books(db);
  cancel_pending_restore(db);
  EXPECT_FALSE(fs::exists(pending_of(db)));
  EXPECT_FALSE(fs::exists(marker_of(db)));
  // The backup that was copied from is the user's own file and outlives the cancelling.
  EXPECT_TRUE(fs::exists(tmp / "snap.crv"));
  cancel_pending_restore(db);  // nothing staged: nothing to do
  EXPECT_EQ(name_of(db), "Books");
}

TEST(PendingRestore, AMarkerThatDoesNotReadIsNothingStaged) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  make_database(db, "Books");
  // Not JSON, then an object without `staged_at`, then one with all four texts but neither size
  // nor hash to check the copy against.
  for (const char* text : {"not json", R"({"pending": "p", "replaced": "r", "source": "s"})",
                           R"({"pending": "p", "replaced": "r", "source": "s", "staged_at": ""})"}) {
    SCOPED_TRACE(text);
    write_file(marker_of(db), text);
    write_file(pending_of(db), "a staged copy");
    EXPECT_FALSE(pending_restore(db));
    auto applied = apply_pending_restore(db, at);
    ASSERT_TRUE(applied);
    // Not an error: opening goes on with the database as it is.
    EXPECT_FALSE(*applied);
    EXPECT_EQ(name_of(db), "Books");
    // With no readable marker to describe it, the copy is neither used nor deleted.
    EXPECT_EQ(read_file(pending_of(db)), "a staged copy");
  }
}

// Every state the files can be found in at opening, a marker present: the database, the
// staged copy, the file at the reserved set-aside name.
TEST(ApplyPendingRestore, ResumesFromEveryStateOfTheFiles) {
  enum class Outcome { Restored, LeftAsItWas };
  struct Row {
    const char* name;
    // Whether a file lies at the database's path, at the staged copy's path and at the reserved
    // set-aside name when applying begins.
    bool db, staged, set_aside;
    Outcome outcome;
    const char* db_after;           // the display name at the database's path
    const char* previous_after;     // at the set-aside name, "" when nothing is there
  };
  // With only the set-aside copy left there is nothing to restore, so it is moved back: "Books" is
  // at its own path again and the set-aside name is empty. The call still reports an error,
  // because no restore took place.
  const Row rows[] = {
      {"normal case", true, true, false, Outcome::Restored, "Snap", "Books"},
      {"stopped after moving aside", false, true, true, Outcome::Restored, "Snap", "Books"},
      {"stopped after the rename", true, false, true, Outcome::Restored, "Snap", "Books"},
      {"no database file", false, true, false, Outcome::Restored, "Snap", ""},
      {"staged copy missing", true, false, false, Outcome::LeftAsItWas, "Books", ""},
      {"only the set-aside copy", false, false, true, Outcome::LeftAsItWas, "Books", ""},
      {"nothing at all", false, false, false, Outcome::LeftAsItWas, "(none)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    const fs::path aside = replaced_path(db, at);
    stage_books(db);
    // The states an earlier apply stopped in are made with the apply's own moves.
    if (row.set_aside && !row.db) {
      ASSERT_TRUE(move_database(db, aside));
    }
    if (row.set_aside && row.db) {
      // The database has to leave its path first, so that the staged copy can take it.
      ASSERT_TRUE(move_database(db, aside));
      ASSERT_TRUE(move_database(pending_of(db), db));
    }
    if (!row.db && !row.set_aside) fs::remove(db);
    // Has no effect where the copy was already moved above; removing a missing file is not an
    // error.
    if (!row.staged) fs::remove(pending_of(db));

    // Another number than at staging: `aside` is formed from `at`, so a resumed restore must use
    // the name in the marker and not form a new one.
    auto applied = apply_pending_restore(db, at + 50);
    if (row.outcome == Outcome::Restored) {
      ASSERT_TRUE(applied) << applied.error().text();
      ASSERT_TRUE(*applied);
      EXPECT_EQ((*applied)->restored_from, (tmp / "snap.crv").native());
      // With no database file to replace, the restore succeeds but names no previous database.
      EXPECT_EQ((*applied)->previous_database.has_value(), *row.previous_after != '\0');
      if ((*applied)->previous_database) {
        EXPECT_EQ(*(*applied)->previous_database, aside.native());
      }
      // The database keeps its identity: the replaced file's id went into the restored one.
      if (*row.previous_after) {
        EXPECT_EQ(core::peek_database_id(db), core::peek_database_id(aside));
      }
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().text(),
                "the restore could not be completed, and " + db.native() + " has been left as it was");
    }
    EXPECT_EQ(name_of(db), row.db_after);
    // The empty text means no file at all; a file there without a readable name would give
    // "(none)" and fail the row.
    EXPECT_EQ(fs::exists(aside) ? name_of(aside) : "", row.previous_after);
    // Gone after a failure as well: with the staged copy missing, another try could not succeed. A
    // move that fails for a passing reason keeps its marker, as a later test shows.
    EXPECT_FALSE(fs::exists(marker_of(db)));
    EXPECT_FALSE(fs::exists(plus(db, "-wal")));
  }
}

TEST(ApplyPendingRestore, TheSetAsideCopyKeepsTheCommitsInItsLog) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  stage_books(db);
  commit_and_die(db, "CREATE TABLE late(x); INSERT INTO late VALUES (1), (2), (3);");
  // Makes sure of the starting point: the three rows are in the log when applying begins.
  ASSERT_GT(fs::file_size(plus(db, "-wal")), 0u);

  auto applied = apply_pending_restore(db, at);
  ASSERT_TRUE(applied) << applied.error().text();
  const fs::path aside = replaced_path(db, at);
  // Folded into the file itself: the copy holds them without any log beside it.
  EXPECT_FALSE(fs::exists(plus(aside, "-wal")) && fs::file_size(plus(aside, "-wal")) > 0);
  // With the companions deleted, the count below can only come from the main file.
  fs::remove(plus(aside, "-wal"));
  fs::remove(plus(aside, "-shm"));
  EXPECT_EQ(count_rows(aside, "late"), 3);
  EXPECT_EQ(name_of(db), "Snap");
  // The restored backup never had this table, and no log of the old database was left beside it to
  // bring the table in.
  EXPECT_EQ(count_rows(db, "late"), -1);
}

// The rename in place of the system's, failing for names that end with `failing_suffix`.
class RenameRefusal {
 public:
  // Keeps the whole table for the destructor. The suffix and the real rename are static because
  // the lambda cannot capture, so only one object of this class may live at a time.
  explicit RenameRefusal(const char* failing_suffix) : saved_(core::file_calls()) {
    suffix_ = failing_suffix;
    real_ = saved_.rename;
    core::file_calls().rename = [](const char* from, const char* to, unsigned flags) {
      // Looks at the name moved from: "-wal" matches Books.crv-wal but not Books.crv, so the
      // database itself still moves and only its companion is refused.
      if (std::string_view(from).ends_with(suffix_)) {
        // Callers read the reason from errno, as after the real call.
        errno = EACCES;
        return -1;
      }
      return real_(from, to, flags);
    };
  }
  // Runs also when an ASSERT leaves the block early, so a failing test does not hand its refusal
  // on to the next.
  ~RenameRefusal() { core::file_calls() = saved_; }

 private:
  core::FileCalls saved_;
  static inline const char* suffix_ = nullptr;
  static inline int (*real_)(const char*, const char*, unsigned) = nullptr;
};

TEST(ApplyPendingRestore, ACompanionThatCannotMovePutsEverythingBack) {
  for (const char* companion : {"-wal", "-shm"}) {
    SCOPED_TRACE(companion);
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    stage_books(db);
    // Another connection keeps the log and its index in place while the apply runs.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // The row is committed but stays in the log, which gives the apply a companion that matters.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_autocheckpoint=0; CREATE TABLE kept(x); INSERT INTO kept VALUES (7);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    {
      // Lives only in this block, so the second apply below can rename freely.
      RenameRefusal refusal(companion);
      auto applied = apply_pending_restore(db, at);
      ASSERT_FALSE(applied);
      EXPECT_TRUE(applied.error().text().starts_with("io: ")) << applied.error().text();
    }
    EXPECT_TRUE(fs::exists(plus(db, "-wal")));
    EXPECT_TRUE(fs::exists(plus(db, "-shm")));
    // The database may have moved before its companion was refused; it must be back, with nothing
    // left at the reserved name.
    EXPECT_FALSE(fs::exists(replaced_path(db, at)));
    EXPECT_FALSE(fs::exists(plus(replaced_path(db, at), "-wal")));
    EXPECT_FALSE(fs::exists(plus(replaced_path(db, at), "-shm")));
    EXPECT_TRUE(pending_restore(db));  // the next opening tries again
    sqlite3_close(other);
    // The committed row survived the move there and back, so the log was again beside the database
    // it belongs to.
    EXPECT_EQ(count_rows(db, "kept"), 1);

    auto again = apply_pending_restore(db, at);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(name_of(db), "Snap");
    EXPECT_EQ(count_rows(replaced_path(db, at), "kept"), 1);
  }
}

// A log already at the set-aside name, as a move that stopped halfway leaves it.
TEST(ApplyPendingRestore, ALogAlreadySetAsideIsNeverWrittenOver) {
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "the database's log still holds commits" : "the database's log is empty");
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    stage_books(db);
    const fs::path aside_log = plus(replaced_path(db, at), "-wal");
    // Written after staging: had it been there before, staging would have reserved another number.
    write_file(aside_log, "frames of the log moved first");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_autocheckpoint=0; CREATE TABLE kept(x); INSERT INTO kept VALUES (7);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A reader keeps the log from being folded in.
    if (reading) {
      // BEGIN alone takes no lock; the SELECT starts the read, and the open transaction holds its
      // snapshot until the COMMIT below.
      ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT * FROM kept;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    auto applied = apply_pending_restore(db, at);
    // Fails harmlessly in the round where no transaction is open; its result is not looked at.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(read_file(aside_log), "frames of the log moved first");
    // Commits still in the database's log would have to move to the occupied name, so the restore
    // is refused and stays staged. Once the log could be folded in, there is nothing to move and
    // the restore goes through.
    if (reading) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(name_of(db), "Books");
      EXPECT_EQ(count_rows(db, "kept"), 1);
      EXPECT_TRUE(pending_restore(db));
    } else {
      ASSERT_TRUE(applied) << applied.error().text();
      EXPECT_EQ(name_of(db), "Snap");
      EXPECT_FALSE(fs::exists(plus(db, "-wal")));
    }
  }
}

TEST(ApplyPendingRestore, OnlyTheCopyThatWasStagedTakesThePlace) {
  struct Row {
    const char* name;
    // A plain function pointer; the lambdas in the rows capture nothing and convert to it.
    void (*spoil)(const fs::path& pending);
  };
  const Row rows[] = {
      {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"one byte changed",
       [](const fs::path& p) {
         std::string bytes = read_file(p);
         // Flips a single bit and keeps the size, so only the hash can tell the copies apart.
         bytes[bytes.size() / 2] ^= 1;
         write_file(p, bytes);
       }},
      {"another file", [](const fs::path& p) { write_file(p, "SQLite format 3"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    stage_books(db);
    row.spoil(pending_of(db));
    auto applied = apply_pending_restore(db, at);
    ASSERT_FALSE(applied);
    EXPECT_EQ(name_of(db), "Books");
    EXPECT_FALSE(fs::exists(replaced_path(db, at)));
    // The staging is given up, since a copy that does not match its marker would not match at the
    // next opening either.
    EXPECT_FALSE(fs::exists(marker_of(db)));
  }
}

// The marker is rewritten so its names point elsewhere; applying uses the database's own.
TEST(ApplyPendingRestore, TheMarkersPathsAreNotFollowed) {
  struct Row {
    const char* name;
    std::string pending, replaced;  // relative to the test folder; "" keeps the marker's
    // True when the name reserved at staging is still used; false when the marker's name is
    // refused and a new one is formed from the number given to applying.
    bool keeps_reserved;
  };
  const Row rows[] = {
      {"staged copy named elsewhere", "elsewhere/victim.crv", "", true},
      {"set-aside in another folder", "", "elsewhere/Books.crv.replaced-9.crv", false},
      {"set-aside of another database", "", "Other.crv.replaced-9.crv", false},
      {"set-aside not of the program's form", "", "Books.crv.replaced-09.crv", false},
      {"set-aside over the database itself", "", "Books.crv", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    make_database(tmp / "elsewhere/victim.crv", "Victim");
    stage_books(db);
    std::string marker = read_file(marker_of(db));
    // Replaces the text between the quotes after the member's key and leaves the rest of the
    // marker as staging wrote it, size and hash included.
    auto swap = [&](const std::string& member, const std::string& with) {
      const std::string key = "\"" + member + "\": \"";
      const auto from = marker.find(key) + key.size();
      marker.replace(from, marker.find('"', from) - from, (tmp / with).native());
    };
    if (!row.pending.empty()) swap("pending", row.pending);
    if (!row.replaced.empty()) swap("replaced", row.replaced);
    write_file(marker_of(db), marker);

    auto applied = apply_pending_restore(db, at + 10);
    ASSERT_TRUE(applied) << applied.error().text();
    ASSERT_TRUE(*applied);
    // `at` when the reserved name was accepted, `at + 10` when it was not. Only the row that
    // changes just the staged copy's path keeps the reserved name.
    const fs::path aside = replaced_path(db, row.keeps_reserved ? at : at + 10);
    EXPECT_EQ((*applied)->previous_database, aside.native());
    EXPECT_EQ(name_of(db), "Snap");
    EXPECT_EQ(name_of(aside), "Books");
    // The marker named this file as the staged copy in one row; it must be neither moved nor used.
    EXPECT_EQ(name_of(tmp / "elsewhere/victim.crv"), "Victim");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/Books.crv.replaced-9.crv"));
    EXPECT_FALSE(fs::exists(tmp / "Other.crv.replaced-9.crv"));
  }
}

TEST(ApplyPendingRestore, AFileAtTheReservedNameGetsAFreshNumber) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  stage_books(db);
  // Both files appear after staging, when `at` is already reserved. Applying counts on from there
  // past both and ends at `at + 2`.
  write_file(replaced_path(db, at), "someone else's file");
  write_file(replaced_path(db, at + 1), "and another");

  auto applied = apply_pending_restore(db, at);
  ASSERT_TRUE(applied) << applied.error().text();
  ASSERT_TRUE(*applied);
  EXPECT_EQ((*applied)->previous_database, replaced_path(db, at + 2).native());
  EXPECT_EQ(read_file(replaced_path(db, at)), "someone else's file");
  EXPECT_EQ(read_file(replaced_path(db, at + 1)), "and another");
  EXPECT_EQ(name_of(replaced_path(db, at + 2)), "Books");
  EXPECT_EQ(name_of(db), "Snap");
}

TEST(DiscardJournals, KeepsALogThatHoldsSomething) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  // The -shm file is only an index that SQLite can rebuild from the log, so it may go. The log may
  // hold commits found nowhere else, so it is renamed rather than deleted.
  write_file(plus(db, "-shm"), "index");
  write_file(plus(db, "-wal"), "frames");
  discard_journals(db);
  EXPECT_FALSE(fs::exists(plus(db, "-shm")));
  EXPECT_FALSE(fs::exists(plus(db, "-wal")));
  EXPECT_EQ(read_file(plus(db, "-wal.kept-1")), "frames");
  // An empty log holds nothing worth keeping: it is deleted, and no second kept file appears.
  write_file(plus(db, "-wal"), "");
  discard_journals(db);
  EXPECT_FALSE(fs::exists(plus(db, "-wal")));
  EXPECT_FALSE(fs::exists(plus(db, "-wal.kept-2")));
}

// Goes by the name alone; none of these paths has to exist.
TEST(SetAside, RecognisesTheProgramsOwnCopies) {
  struct Row {
    const char* path;
    bool set_aside;
  };
  // The number must read back to the same text, which rules out leading zeros, a sign, letters and
  // an empty number. Twenty nines exceed the largest 64-bit value, 18446744073709551615, and are
  // refused too. A database name must stand before ".replaced-", and the extension must be lower
  // case.
  const Row rows[] = {
      {"/d/Books.crv.replaced-1756070400.crv", true},
      {"/d/Books.crv.replaced-0.crv", true},
      {"/d/Books.crv.replaced-007.crv", false},  // formed again without the zeros
      {"/d/Books.crv.replaced-.crv", false},
      {"/d/Books.crv.replaced-12a.crv", false},
      {"/d/Books.crv.replaced-+12.crv", false},
      {"/d/Books.crv.replaced-12.CRV", false},
      {"/d/.replaced-12.crv", false},
      {"/d/Books.crv.replaced-99999999999999999999.crv", false},
      {"/d/a.replaced-1.crv.replaced-2.crv", true},  // split at the last
      {"/d/Books.v7.backup.crv", true},
      {"/d/Books.crv", false},
      {"/d/Books-20250314-093005.crv", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_set_aside(row.path), row.set_aside) << row.path;
}

}  // namespace
}  // namespace orvan::app::backup
