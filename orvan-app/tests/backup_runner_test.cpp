// The snapshot tick and thread on real database files: first copies, unchanged
// databases, damaged copies thrown away, folders that cannot be made, names run out, and
// the thread's status as a window reads it.

#include <gtest/gtest.h>

#include "fault_files.hpp"
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"
#include "backup_fixture.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "engine_fixture.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using core::testing::host;


// Masks off the file type bits, leaving permissions plus setuid, setgid and sticky, so the tests
// compare exact modes. A failed stat marks the test as failed but doesn't stop it, and the zeroed
// struct then gives mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

using testing_support::entries;
using testing_support::eventually;

// Shares one layout among the tick and thread tests: the database e.crv and, beside it, the folder
// "e Backups". The stem "e" is also the name that list_snapshots and snapshot_name take. Each
// policy() call builds a new value, so a test can alter its own copy without touching later calls.
class SnapshotTick : public testing_support::BackupFile {
 protected:
  fs::path database() { return at("e.crv"); }
  BackupPolicy policy() {
    BackupPolicy p;
    p.dir = at("e Backups");
    // Short enough that tests waiting for a second or third tick of the thread finish quickly.
    p.interval = std::chrono::milliseconds(50);
    return p;
  }
};

TEST_F(SnapshotTick, CopiesANewDatabaseThenSeesItUnchangedUntilItChanges) {
  items();
  add_items(4);
  // With nullopt there is no earlier fingerprint to compare, so the tick has to copy. Results come
  // in two layers: the outer one is an error when the tick could not run, and kind inside it tells
  // what a completed tick did.
  auto first = tick(database(), policy(), std::nullopt);
  ASSERT_TRUE(first) << first.error().text();
  const auto* taken = std::get_if<tick_outcome::Taken>(&first->kind);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(std::holds_alternative<remote_outcome::NotConfigured>(taken->remote));
  const auto listed = list_snapshots(policy().dir, "e");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, taken->copy.path);
  // Only the copy itself is left: nothing written under a temporary name stays behind.
  EXPECT_EQ(entries(policy().dir), std::vector<std::string>{listed[0].path.filename()});
  EXPECT_EQ(mode_of(policy().dir), 0700u);
  EXPECT_EQ(mode_of(listed[0].path), 0600u);
  // The copy holds the records, as the sqlite3 shell reads them.
  auto copy = core::Database::peek(listed[0].path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(core::testing::first_text(*copy, "SELECT count(*) FROM items"), "4");
  // What the copy recorded is what the next runner starts from.
  EXPECT_EQ(newest_source_fingerprint(database(), policy()), first->fingerprint);

  // The caller carries the fingerprint from one tick to the next. Handing back the one just
  // returned is what lets this tick answer Unchanged and leave the folder at one copy.
  auto same = tick(database(), policy(), first->fingerprint);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_TRUE(std::holds_alternative<tick_outcome::Unchanged>(same->kind));
  EXPECT_EQ(list_snapshots(policy().dir, "e").size(), 1u);

  // One more row must change the fingerprint. Both copies may be taken within the same second, so
  // reaching two snapshots must not depend on their stamps being different.
  add_items(1);
  auto changed = tick(database(), policy(), same->fingerprint);
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_TRUE(std::holds_alternative<tick_outcome::Taken>(changed->kind));
  EXPECT_NE(changed->fingerprint, first->fingerprint);
  EXPECT_EQ(list_snapshots(policy().dir, "e").size(), 2u);
}

TEST_F(SnapshotTick, ACopyWithDamageIsDeletedAndSaysWhy) {
  codes_with_a_broken_row();
  auto damaged = tick(database(), policy(), std::nullopt);
  // Damage is not an outer error: the tick ran, made a copy and rejected it, so the reason is in
  // Failed. A folder that can't be made takes the other route and fails the outer result.
  ASSERT_TRUE(damaged) << damaged.error().text();
  const auto* failed = std::get_if<tick_outcome::Failed>(&damaged->kind);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->reason.substr(0, 10), "[storage] ") << failed->reason;
  EXPECT_TRUE(entries(policy().dir).empty());
}

TEST_F(SnapshotTick, AProblemThatDoesNotBlockKeepsTheCopy) {
  items();
  // Raw SQL adds the column behind the program's back, which gives the check something to find
  // that is no reason to throw the copy away.
  testing_support::raw_sql(database(), "ALTER TABLE items ADD COLUMN unrecorded TEXT");
  const fs::path copy = at("copy.crv");
  ASSERT_TRUE(db().backup_to(copy));
  // nullopt means the copy was kept; a returned reason means it was deleted, as the garbage file
  // below shows.
  EXPECT_EQ(verify_or_discard(copy), std::nullopt);
  EXPECT_TRUE(fs::exists(copy));

  testing_support::write_file(at("garbage.crv"), "not a database");
  auto reason = verify_or_discard(at("garbage.crv"));
  ASSERT_TRUE(reason);
  // This file can't be read as a database at all, so the reason starts with "database: " and not
  // with the "[storage] " of a damaged record.
  EXPECT_EQ(reason->substr(0, 10), "database: ") << *reason;
  EXPECT_FALSE(fs::exists(at("garbage.crv")));
}

TEST_F(SnapshotTick, AFolderThatCannotBeMadeFailsTheTickAsIo) {
  testing_support::write_file(at("a file"), "in the way");
  BackupPolicy p = policy();
  // A regular file stands where the parent folder should be, so creating the backup folder fails.
  // The second half puts the file at the folder's own path, and both must be reported as io.
  p.dir = at("a file") / "e Backups";
  auto outcome = tick(database(), p, std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text().substr(0, 4), "io: ") << outcome.error().text();
  p.dir = at("a file");
  outcome = tick(database(), p, std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text().substr(0, 4), "io: ") << outcome.error().text();
}

TEST_F(SnapshotTick, RunsOutOfNamesWhenNinetyNineShareTheSecond) {
  fs::create_directories(policy().dir);
  // Every name of this second and the next few: the tick stamps one of them.
  std::vector<std::string> seconds;
  // The tick picks its own stamp after the files are written, so one second isn't enough. Started
  // at 09:30:05, this covers 05 to 08; if writing the 396 files took longer than that, the tick
  // would find a free name and the test would fail.
  for (int ahead = 0; ahead < 4; ++ahead) {
    seconds.push_back(core::testing::first_text(
        db(), "SELECT strftime('%Y%m%d-%H%M%S','now','localtime','+" + std::to_string(ahead) +
                  " seconds')"));
  }
  for (const std::string& stamp : seconds)
    for (int clash = 1; clash <= 99; ++clash)
      testing_support::write_file(policy().dir / snapshot_name("e", stamp, clash), "");
  auto outcome = tick(database(), policy(), std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().text();
  const auto* failed = std::get_if<tick_outcome::Failed>(&outcome->kind);
  ASSERT_NE(failed, nullptr);
  // Which of the four seconds the tick used isn't known, so the match stops at the first digit of
  // the year.
  EXPECT_NE(failed->reason.find("there are already 99 backups stamped 2"), std::string::npos);
  EXPECT_NE(failed->reason.find("; backups are being asked for faster than they can be named"),
            std::string::npos);
}

TEST_F(SnapshotTick, NoRecordedFingerprintWithoutAReadableNewestSnapshot) {
  EXPECT_EQ(newest_source_fingerprint(database(), policy()), std::nullopt);
  // The name has the form of a snapshot of "e", so this file counts as the newest one although its
  // content can't be read.
  testing_support::write_file(policy().dir / "e-20250314-093005.crv", "not a database");
  EXPECT_EQ(newest_source_fingerprint(database(), policy()), std::nullopt);
  // One whose meta table is a view that never ends is not read.
  const fs::path planted = policy().dir / "e-20250314-093006.crv";
  // Stamped one second after the garbage file, so this one is now the newest. It starts as a real
  // copy, leaving the replaced meta table as the thing that is wrong with it.
  ASSERT_TRUE(db().backup_to(planted));
  // The view yields 1, 2, 3 and so on without end, each under the fingerprint's key. Reading it to
  // the end would hang the caller, so the answer must be nullopt and not a number from the view.
  testing_support::raw_sql(planted,
                           "DROP TABLE _sys_meta; CREATE VIEW _sys_meta(key, value) AS WITH RECURSIVE n(i) AS "
                           "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 'backup_source_fingerprint', i FROM n;");
  EXPECT_EQ(newest_source_fingerprint(database(), policy()), std::nullopt);
}

TEST_F(SnapshotTick, TheThreadCopiesAtOnceCountsFailuresAndStopsWhenAsked) {
  items();
  add_items(3);
  auto runner = BackupRunner::start(database(), policy());
  ASSERT_TRUE(eventually([&] { return runner->status().snapshots == 1; }));
  // One copy of the status is taken, so the checks below describe the same moment while the thread
  // goes on ticking.
  BackupStatus s = runner->status();
  EXPECT_EQ(s.failures, 0u);
  EXPECT_EQ(s.last_error, std::nullopt);
  ASSERT_TRUE(s.latest);
  EXPECT_TRUE(is_stamp(*s.latest));
  EXPECT_TRUE(s.same_disk_as_database);

  // A tick that is now unchanged still works the status out afresh: a file a restore
  // set aside shows up, and no second copy is made.
  testing_support::write_file(at("e.crv.replaced-1.crv"), "old");
  ASSERT_TRUE(eventually([&] { return runner->status().replaced_copies == 1; }));
  EXPECT_EQ(runner->status().snapshots, 1u);

  runner->shutdown();
  runner->shutdown();  // nothing left to wait for
  EXPECT_EQ(runner->status().snapshots, 1u);  // still readable once stopped
}

TEST_F(SnapshotTick, TheThreadReportsADamagedCopyAndDeletesIt) {
  codes_with_a_broken_row();
  BackupPolicy p = policy();
  // With an hour between ticks only the first one runs, so failures stays at exactly 1. At 50 ms
  // the count could pass 1 between two polls and the wait would never see it.
  p.interval = std::chrono::hours(1);
  auto runner = BackupRunner::start(database(), p);
  ASSERT_TRUE(eventually([&] { return runner->status().failures == 1; }));
  const BackupStatus s = runner->status();
  ASSERT_TRUE(s.last_error);
  EXPECT_EQ(s.last_error->substr(0, 10), "[storage] ") << *s.last_error;
  // The card words it by its key, with each problem as the program found it.
  ASSERT_TRUE(s.last_error_said);
  EXPECT_EQ(s.last_error_said->key, "backup.copyDamaged");
  EXPECT_EQ(s.last_error_said->params.at("problems.1").substr(0, 10), "[storage] ");
  EXPECT_NE(json::to_text(s).find(R"("last_error_said":{"key":"backup.copyDamaged")"), std::string::npos)
      << json::to_text(s);
  EXPECT_EQ(s.snapshots, 0u);
  EXPECT_TRUE(entries(p.dir).empty());
  // Asleep for an hour, it still stops when the window closes.
  runner.reset();
}

TEST_F(SnapshotTick, AFailedTickIsToldInTheUsersWordsAndASucceedingOneClearsThem) {
  items();
  add_items(1);
  testing_support::write_file(at("a file"), "in the way");
  BackupPolicy p = policy();
  p.dir = at("a file") / "e Backups";
  p.interval = std::chrono::milliseconds(50);
  {
    auto runner = BackupRunner::start(database(), p);
    // At 50 ms the failing tick repeats, so the wait accepts any count from 1 upwards.
    ASSERT_TRUE(eventually([&] { return runner->status().failures >= 1; }));
    const BackupStatus s = runner->status();
    ASSERT_TRUE(s.last_error_said);
    EXPECT_EQ(s.last_error_said->key, "backup.io");
    EXPECT_EQ(s.last_error_said->params.at("path"), (at("a file") / "e Backups").native());
  }
  // Declared before the runner, so it is destroyed after it, even when an ASSERT leaves the test
  // early with the thread still running.
  core::testing::FaultyFiles files;
  files.set(core::testing::FaultyFiles::Fault::DiskFull, at("e Backups").native());
  auto runner = BackupRunner::start(database(), policy());
  ASSERT_TRUE(eventually([&] { return runner->status().failures >= 1; }));
  ASSERT_TRUE(runner->status().last_error_said);
  EXPECT_EQ(runner->status().last_error_said->key, "file.diskFull") << *runner->status().last_error;
  files.set(core::testing::FaultyFiles::Fault::None);
  // The old runner may manage a copy between the fault being lifted and this reset. The count
  // still settles at 1, because a new runner over an unchanged database makes no second copy.
  runner.reset();
  runner = BackupRunner::start(database(), policy());
  ASSERT_TRUE(eventually([&] { return runner->status().snapshots == 1; }));
  EXPECT_EQ(runner->status().last_error_said, std::nullopt);
}

TEST_F(SnapshotTick, ANewRunnerOverAnUnchangedDatabaseMakesNoCopy) {
  items();
  add_items(2);
  {
    auto runner = BackupRunner::start(database(), policy());
    ASSERT_TRUE(eventually([&] { return runner->status().snapshots == 1; }));
  }
  auto runner = BackupRunner::start(database(), policy());
  EXPECT_EQ(runner->status().snapshots, 1u);  // worked out before the thread starts
  // This file appears after the runner has started, so a count of 1 proves that a later tick has
  // run. Without it, the check that snapshots is still 1 could pass before the thread had done
  // anything.
  testing_support::write_file(at("e.crv.replaced-1.crv"), "old");
  ASSERT_TRUE(eventually([&] { return runner->status().replaced_copies == 1; }));
  EXPECT_EQ(runner->status().snapshots, 1u);
  add_items(1);
  ASSERT_TRUE(eventually([&] { return runner->status().snapshots == 2; }));
}

TEST(WindowSnapshots, ADatabaseOpenedInAWindowIsCopiedAtOnceAndTheStatusSaysSo) {
  testing_support::TempFolder tmp;
  AppState window;
  auto report = window.create(tmp / "Shop.crv", "Shop");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->backups_running);
  EXPECT_EQ(report->backups, tmp / "Shop Backups");
  ASSERT_TRUE(eventually([&] {
    // The status is a result holding an optional: s tests that the call succeeded and *s that
    // there is a status, and both must hold before snapshots is read.
    auto s = window.backup_status();
    return s && *s && (*s)->snapshots == 1;
  }));
  const auto listed = list_snapshots(tmp / "Shop Backups", "Shop");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(mode_of(tmp / "Shop Backups"), 0700u);
  EXPECT_EQ(mode_of(listed[0].path), 0600u);
  const std::string diagnostics = window.diagnostics_with_clock("v", "p", std::nullopt);
  // The newlines at both ends pin the whole line, so extra text before or after these words would
  // fail the test.
  EXPECT_NE(diagnostics.find("\nBackups: 1 kept, latest " + listed[0].stamp + ", 0 failures\n"),
            std::string::npos)
      << diagnostics;
}

}  // namespace
}  // namespace orvan::app::backup
