/*
 * Exercises opening a database file from start to finish: choosing which path to open, taking its
 * lock, applying a staged restore, migrating, starting backups and reporting the result. The tests
 * work on real files in a temporary folder and use the flock and sqlite3 command-line tools as
 * outside observers, so locks and file contents are checked from another process. Where a second
 * holder is needed, a child process takes the lock first and the test waits for its output before
 * going on. The tests of path choice compare OpenOptions values, and the last test runs the choice
 * and the opening together, including what is printed to stderr.
 */
#include "orvan/app/startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "app_fixture.hpp"
#include "orvan/app/links.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/session.hpp"
#include "session_fakes.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/migration.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::run_status;
using testing_support::TempFolder;
using testing_support::without_snapshots;

// What the sqlite3 command-line tool says to one statement.
std::string sqlite3_says(const fs::path& db, const std::string& sql) {
  // Goes through a separate process, so the answer comes from the file and not from a connection
  // this process holds. Each output line gets its newline back, which is why expected values end
  // in "\n".
  Child child({"sqlite3", db.string(), sql});
  std::string out;
  while (auto line = child.read_line()) out += *line + "\n";
  child.finish();
  return out;
}

// Null when the error holds another alternative, such as app_error::Db, so check the pointer
// before reading through it.
const app_error::Refusal* refusal(const AppError& e) { return std::get_if<app_error::Refusal>(&e); }

TEST(OpeningADatabase, CreatesTwoMissingFolderLevelsAndReportsInOrder) {
  TempFolder tmp;
  const fs::path path = tmp / "one" / "two" / "Shop.crv";
  // Called without a Services argument, unlike most tests here, so the report below has
  // backups_running true.
  auto opened = startup::open(OpenOptions::at(path).creating("Shop"));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(tmp / "one" / "two" / "Shop.crv.lock"));
  EXPECT_EQ(sqlite3_says(path, "PRAGMA application_id; PRAGMA user_version;"), "1129469440\n20\n");
  const OpenReport& r = opened->report;
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.backups, tmp / "one" / "two" / "Shop Backups");
  ASSERT_TRUE(r.database_id);
  // Compares the whole text, so the order of the keys and the nulls for absent values are part of
  // what is checked. The paths are pasted in unescaped, which works while the temporary folder's
  // name has no character that JSON must escape.
  EXPECT_EQ(
      report_json(r),
      R"({"database":")" + path.string() +
          R"(","display_name":"Shop","created":true,"restore":null,"backups":")" +
          (tmp / "one" / "two" / "Shop Backups").string() +
          R"(","off_machine":null,"off_machine_error":null,"backups_running":true,"database_id":")" +
          *r.database_id + R"(","copied_from":null,"backup_of":null,"backup_taken_at":null,"log_set_aside":null})");
}

TEST(OpeningADatabase, AMissingFileIsNotCreatedWithoutAName) {
  TempFolder tmp;
  const fs::path path = tmp / "nowhere" / "Shop.crv";
  auto opened = startup::open(OpenOptions::at(path), without_snapshots());
  ASSERT_FALSE(opened);
  const auto* r = refusal(opened.error());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "there is no database at " + path.string());
  EXPECT_EQ(r->said, core::Said("file.noDatabaseAt", {{"path", path.string()}}));
  // The refusal has to come before any folder is made: a mistyped path must not leave an empty
  // "nowhere" behind.
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST(OpeningADatabase, HoldsTheLockFileWhileOpen) {
  TempFolder tmp;
  const fs::path path = tmp / "Shop.crv";
  const std::string lock = (tmp / "Shop.crv.lock").string();
  {
    // The inner block sets the lifetime of the window. Its end destroys the AppState, and only
    // then can the flock check after the block succeed.
    AppState window(without_snapshots());
    ASSERT_TRUE(window.create(path, "Shop"));
    // With -n, flock does not wait: it exits with 1 if the lock is taken, and otherwise runs
    // "true" and exits with 0.
    EXPECT_EQ(run_status({"flock", "-n", lock, "true"}), 1);
    // Reopening the file the window has closes it first: it opens again, not "already open".
    auto again = window.open(OpenOptions::at(path));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(again->created);
    EXPECT_EQ(run_status({"flock", "-n", lock, "true"}), 1);
  }
  EXPECT_EQ(run_status({"flock", "-n", lock, "true"}), 0);
  EXPECT_TRUE(fs::exists(lock));  // never deleted
}

TEST(OpeningADatabase, ALockHeldByAnotherProcessRefusesTheOpen) {
  TempFolder tmp;
  const fs::path path = tmp / "Shop.crv";
  { ASSERT_TRUE(core::Database::create(path, "Shop")); }
  // flock prints "held" only after it has the lock, so waiting for that word rules out a race with
  // the open below. The cat keeps the command running, and -o keeps the lock's descriptor out of
  // it, so the lock belongs to the flock process alone and goes when that process ends.
  Child holder({"flock", "-o", (tmp / "Shop.crv.lock").string(), "-c", "echo held; cat"});
  ASSERT_TRUE(holder.wait_for("held"));

  auto opened = startup::open(OpenOptions::at(path), without_snapshots());
  ASSERT_FALSE(opened);
  const auto* r = refusal(opened.error());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->said, core::Said("file.alreadyOpen", {{"path", path.string()}}));
  EXPECT_TRUE(
      r->message.starts_with(path.string() + " is open in another copy of Orvanta, and only one copy "));
  EXPECT_TRUE(r->message.ends_with("then connect to it from here"));

  // The lock of the one that has the file open stays where it is, and held.
  EXPECT_TRUE(fs::exists(tmp / "Shop.crv.lock"));
  EXPECT_EQ(run_status({"flock", "-n", (tmp / "Shop.crv.lock").string(), "true"}), 1);

  // Once the holder has ended, the same call that was refused succeeds, so the refusal left
  // nothing behind that blocks a later open.
  holder.finish();
  auto later = startup::open(OpenOptions::at(path), without_snapshots());
  EXPECT_TRUE(later) << later.error().text();
}

// The staged restore of `database`: a copy of `source` waiting beside it.
void stage(const fs::path& database, const fs::path& source) {
  // A failed ASSERT returns from this helper only, and the calling test runs on. The last argument
  // comes back in backup::replaced_path(path, 1756070400), so the tests must use the same number
  // there.
  ASSERT_TRUE(backup::stage_copy(database, source, "2026-01-01 10:00:00", 1756070400));
}

TEST(OpeningADatabase, AStagedRestoreWaitsForTheLock) {
  TempFolder tmp;
  const fs::path path = tmp / "Books.crv";
  const fs::path source = tmp / "Other.crv";
  { ASSERT_TRUE(core::Database::create(path, "Books")); }
  { ASSERT_TRUE(core::Database::create(source, "Other")); }
  stage(path, source);

  // While another process holds the file, nothing of it is replaced.
  {
    Child holder({"flock", "-o", (tmp / "Books.crv.lock").string(), "-c", "echo held; cat"});
    ASSERT_TRUE(holder.wait_for("held"));
    auto refused = startup::open(OpenOptions::at(path), without_snapshots());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(backup::pending_restore(path));
    // The name is read from the file itself: still "Books", so the staged "Other" has not been
    // moved into place. The check after it shows that the old file was not set aside either.
    EXPECT_EQ(core::peek_meta(path, "display_name"), "Books");
    EXPECT_FALSE(fs::exists(backup::replaced_path(path, 1756070400)));
  }

  auto opened = startup::open(OpenOptions::at(path), without_snapshots());
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(opened->report.restore);
  EXPECT_EQ(opened->report.restore->restored_from, source.string());
  EXPECT_EQ(opened->report.restore->previous_database,
            backup::replaced_path(path, 1756070400).string());
  // The source was created as a database of its own, not copied from this one, so the restore
  // counts as bringing in another database. The display name then changes from "Books" to "Other".
  EXPECT_TRUE(opened->report.restore->other_database);
  EXPECT_EQ(opened->report.display_name, "Other");
  EXPECT_FALSE(backup::pending_restore(path));
  EXPECT_EQ(json::to_text(*opened->report.restore),
            R"({"restored_from":")" + source.string() + R"(","previous_database":")" +
                backup::replaced_path(path, 1756070400).string() + R"(","other_database":true})");
}

TEST(OpeningADatabase, AnOldFileIsNotMigratedWhileAnotherProcessHoldsIt) {
  TempFolder tmp;
  const fs::path path = tmp / "Old.crv";
  {
    auto db = core::Database::create(path, "Old");
    ASSERT_TRUE(db);
    // Sets the version back to 18, two behind the 20 of a new file, so an open that got past the
    // lock would have a migration to do.
    ASSERT_TRUE(db->execute("PRAGMA user_version = 18"));
  }
  Child holder({"flock", "-o", (tmp / "Old.crv.lock").string(), "-c", "echo held; cat"});
  ASSERT_TRUE(holder.wait_for("held"));
  auto refused = startup::open(OpenOptions::at(path), without_snapshots());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refusal(refused.error())->said.key, "file.alreadyOpen");
  // The lock must come before the migration: neither the version nor the copy made ahead of an
  // upgrade may show any trace of the refused open.
  EXPECT_EQ(sqlite3_says(path, "PRAGMA user_version;"), "18\n");
  EXPECT_FALSE(fs::exists(core::upgrade_copy_path(path, 18)));
}

TEST(OpeningADatabase, ADatabaseWithoutADisplayNameOpensWithAnEmptyOne) {
  TempFolder tmp;
  const fs::path path = tmp / "Nameless.crv";
  {
    auto db = core::Database::create(path, "x");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("DELETE FROM _sys_meta WHERE key = 'display_name'"));
  }
  auto opened = startup::open(OpenOptions::at(path), without_snapshots());
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->report.display_name, "");
  EXPECT_FALSE(opened->report.created);
}

TEST(OpeningADatabase, ARefusedFileLeavesNoLockFileBehind) {
  TempFolder tmp;
  struct Case {
    // Serves as the file name and as the label in failure messages, so it must be unique and valid
    // in a path.
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  // The created database is a temporary, closed at the end of the statement, so the sqlite3 tool
  // can then change the journal mode, which needs the file to itself.
  auto made = [](const fs::path& p) { ASSERT_TRUE(core::Database::create(p, "Made")); };
  const std::vector<Case> cases = {
      {"text", [](const fs::path& p) { testing_support::write_file(p, "not a database at all"); }},
      {"plain sqlite", [](const fs::path& p) { sqlite3_says(p, "CREATE TABLE t(x);"); }},
      {"newer",
       [&](const fs::path& p) {
         made(p);
         // Leaving write-ahead mode puts everything into the one main file. Version 21 is one
         // above the 20 of a new file.
         sqlite3_says(p, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 21;");
       }},
      {"malformed",
       [&](const fs::path& p) {
         made(p);
         sqlite3_says(p, "PRAGMA journal_mode = DELETE;");
         // 1000 bytes keep the 100-byte SQLite header but cut off content behind it, so the file
         // still starts like a database and fails further in.
         fs::resize_file(p, 1000);
       }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a lock file left from before",
       [](const fs::path& p) {
         testing_support::write_file(p, "not a database at all");
         // Here the lock file exists before the open, and the refused open still has to remove it.
         // That differs from a lock held by another process, which stays.
         testing_support::write_file(lock_path(p), "");
       }},
  };
  for (const Case& c : cases) {
    const fs::path path = tmp / (c.name + ".crv");
    c.make(path);
    auto opened = startup::open(OpenOptions::at(path), without_snapshots());
    ASSERT_FALSE(opened) << c.name;
    // These files fail as database errors, not as the Refusal used for a missing or already open
    // file.
    EXPECT_TRUE(std::holds_alternative<app_error::Db>(opened.error()))
        << c.name << ": " << opened.error().text();
    EXPECT_FALSE(fs::exists(lock_path(path))) << c.name;
  }
}

// A refused opener removes the lock file while it holds the lock; one that opened that file
// just before and locks it just after holds a lock on nothing, and takes the new file's.
TEST(OpeningADatabase, ALockFileRemovedBeforeItIsLockedIsTakenAnew) {
  TempFolder tmp;
  const fs::path path = tmp / "Shop.crv";
  { ASSERT_TRUE(core::Database::create(path, "Shop")); }
  static const core::FileCalls plain = core::file_calls();
  // Static, like the saved calls above, so the replacement below can use both without capturing
  // anything. The value is assigned separately because a static initializer runs once, while the
  // temporary path differs if the test is repeated in one process.
  static std::string removed;
  removed = lock_path(path).string();
  core::file_calls().open = [](const char* name, int flags, mode_t mode) {
    // Opens first and unlinks second, so the caller gets a valid descriptor for a file that no
    // longer has a name. Locking it succeeds but keeps nobody out. Clearing the name makes this
    // happen once, so the next attempt gets a file that stays.
    int fd = plain.open(name, flags, mode);
    if (removed == name) {
      ::unlink(name);
      removed.clear();
    }
    return fd;
  };
  auto opened = startup::open(OpenOptions::at(path), without_snapshots());
  // Put back before the first ASSERT, since a failing one returns at once and would leave the
  // replacement in place for later tests.
  core::file_calls() = plain;
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(removed.empty());
  // The outside flock opens the lock by its path, so exit code 1 proves that the lock is on the
  // file now there, not on the unlinked one.
  EXPECT_EQ(run_status({"flock", "-n", lock_path(path).string(), "true"}), 1);
}

TEST(OpeningADatabase, StartsTheBackupRunnerUnlessAskedNotTo) {
  TempFolder tmp;
  Services services;
  std::vector<fs::path> started;
  services.start_backups = [&](const fs::path& p,
                               const BackupPolicy& policy) -> std::unique_ptr<BackupRunner> {
    started.push_back(p);
    // The defaults fit together: 96 recent copies at 900 seconds apart cover 86400 seconds, one
    // day.
    EXPECT_EQ(policy.interval, std::chrono::seconds(900));
    EXPECT_EQ(policy.keep_recent, 96u);
    EXPECT_EQ(policy.keep_days, 14u);
    EXPECT_EQ(policy.dir, tmp / "elsewhere");
    EXPECT_EQ(policy.prefix, "");
    EXPECT_EQ(policy.remote, nullptr);
    return std::make_unique<testing_support::FixedRunner>(BackupStatus{});
  };
  OpenOptions options = OpenOptions::at(tmp / "a.crv").creating("A");
  options.backups_folder = tmp / "elsewhere";
  auto opened = startup::open(options, services);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->report.backups_running);
  EXPECT_EQ(opened->report.backups, tmp / "elsewhere");
  // Lets go of the first database, so the second open of the same path is not refused as already
  // open. The file exists by now, so the request to create it is dropped too.
  opened->database.reset();
  options.no_backups = true;
  options.create_as.reset();
  auto quiet = startup::open(options, services);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->report.backups_running);
  // Still one entry after two opens: with no_backups set, start_backups is not called at all.
  EXPECT_EQ(started.size(), 1u);
}

TEST(DefaultBackupDirectory, IsNamedAfterTheStem) {
  EXPECT_EQ(default_backup_directory("/home/a/Shop.crv"), fs::path("/home/a/Shop Backups"));
  EXPECT_EQ(default_backup_directory("Shop.crv"), fs::path("./Shop Backups"));
  // Only the last extension is dropped, so "archive.tar.crv" keeps its ".tar".
  EXPECT_EQ(default_backup_directory("/home/a/archive.tar.crv"),
            fs::path("/home/a/archive.tar Backups"));
}

TEST(ChooseDatabase, FollowsArgumentsThenTheVariableThenTheDataFolder) {
  TempFolder tmp;
  fs::create_directories(tmp / "folder");
  const fs::path data = tmp / "data";
  using Args = std::vector<std::string>;
  const auto in_data = OpenOptions::at(data / "My Database.crv").creating("My Database");
  // Neither an option nor a link counts as a file argument, so the choice falls through to the
  // data folder.
  EXPECT_EQ(choose_database(Args{"-v", "orvan://table/x/y"}, std::nullopt, data), in_data);
  EXPECT_EQ(choose_database(Args{}, std::string("   "), data), in_data);  // blanks are ignored
  EXPECT_EQ(choose_database(Args{(tmp / "folder").string()}, std::nullopt, data),
            OpenOptions::at(tmp / "folder" / "My Database.crv").creating("My Database"));
  // The argument beats the variable even when its file is missing. It is chosen without a name to
  // create, so opening it reports the missing file instead of making one.
  EXPECT_EQ(choose_database(Args{"/missing.crv"}, std::string("/env.crv"), data),
            OpenOptions::at("/missing.crv"));
  EXPECT_EQ(choose_database(Args{}, std::string(" /env.crv"), data),
            OpenOptions::at(" /env.crv"));  // not trimmed
}

TEST(ChooseDatabaseForLink, AFileOnTheCommandLineWinsOverLinks) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string link = "orvan://table/" + id + "/people";
  std::vector<RecentDatabase> recent{{"/recent/Shop.crv", "Shop", "t", true, id, false}};
  using Args = std::vector<std::string>;
  // The link comes first on the command line, yet the file wins: position does not matter.
  EXPECT_EQ(choose_database_for_link(Args{link, "/named.crv"}, std::nullopt, "/data", recent),
            OpenOptions::at("/named.crv"));
  // The id inside the link equals the id of the recent entry, so that entry's path is chosen, with
  // no request to create it.
  EXPECT_EQ(choose_database_for_link(Args{"-x", link}, std::nullopt, "/data", recent),
            OpenOptions::at("/recent/Shop.crv"));
  // No recent entry has this id, so the link is passed over and the usual default applies.
  EXPECT_EQ(choose_database_for_link(Args{"orvan://table/ffffffffffffffffffffffffffffffff/t"},
                                     std::nullopt, "/data", recent),
            OpenOptions::at("/data/My Database.crv").creating("My Database"));
}

}  // namespace
}  // namespace orvan::app

namespace orvan::app {
namespace {

TEST(StartDatabase, FallsBackToTheSecondCandidateWhenItIsAnotherFile) {
  testing_support::TempFolder tmp;
  AppState main(testing_support::without_snapshots());
  testing::internal::CaptureStderr();
  auto opened = open_start_database(main, OpenOptions::at(tmp / "linked.crv"),
                                    OpenOptions::at(tmp / "My Database.crv").creating("My Database"));
  // Ends the capture before any ASSERT can return, because GoogleTest allows only one stderr
  // capture at a time.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->display_name, "My Database");
  EXPECT_EQ(err, "Orvanta: there is no database at " + (tmp / "linked.crv").string() + "\n");

  AppState other(testing_support::without_snapshots());
  testing::internal::CaptureStderr();
  // The two spellings differ by a "." but name the same file, so the second candidate is skipped
  // and the message appears once, not twice.
  auto none = open_start_database(other, OpenOptions::at(tmp / "gone.crv"), OpenOptions::at(tmp / "." / "gone.crv"));
  const std::string once = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(none);
  EXPECT_EQ(once, "Orvanta: there is no database at " + (tmp / "gone.crv").string() + "\n");  // tried once
}

}  // namespace
}  // namespace orvan::app
