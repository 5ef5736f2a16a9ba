// A restore through a window, end to end on real files: a snapshot of the database,
// later work in it, the point listed, examined, staged and applied by opening the file
// again. The sqlite3 shell is the reference for what each file holds.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "fault_files.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::read_file;
using testing_support::write_file;

// Google Test builds a fresh fixture for every test, so each one starts with its own folder, its
// own Books database and a window that already has it open.
class WindowRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenOptions options = OpenOptions::at(db).creating("Books");
    // The tests count restore points exactly, so the copies written by snapshot() must be the ones
    // found beside the database.
    options.no_backups = true;
    ASSERT_TRUE(window.open(options));
    ok(R"({"command":"create_table","args":{"display_name":"Titles","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":80}}]}})");
  }

  // The ASSERT macros return from the enclosing function, which must therefore return void. A
  // failure here leaves this helper and is recorded, but the calling test runs on.
  void ok(const std::string& command) {
    auto read = json::from_text<core::Command>(command);
    ASSERT_TRUE(read) << command;
    auto answer = window.execute(std::move(*read));
    ASSERT_TRUE(answer) << answer.error().text();
  }
  // The name is spliced into the JSON text as it stands, so it must hold no quote or backslash.
  void add(const std::string& name) {
    ok(R"({"command":"commit_edit","args":{"table":"titles","edits":[
        {"edit":"insert","values":{"name":{"type":"text","value":")" + name + R"("}}}]}})");
  }
  // What the sqlite3 shell prints for `dot_command_or_sql` on `file`.
  std::string sqlite(const fs::path& file, const std::string& input) {
    // The input goes through a file, so quotes inside the SQL need no escaping for the shell. The
    // paths do stand in single quotes on the command line and must not contain one.
    write_file(tmp / "input.sql", input + "\n");
    const std::string command = "sqlite3 '" + file.native() + "' < '" + (tmp / "input.sql").native() + "' > '" +
                                (tmp / "output.txt").native() + "' 2>&1";
    // Standard error is sent to the same output file, so a failing shell shows its complaint in
    // the message. EXPECT is used because a function returning a string cannot hold an ASSERT.
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(tmp / "output.txt");
    return read_file(tmp / "output.txt");
  }
  // A snapshot of the database as it is now, as the snapshot thread names one.
  fs::path snapshot(const std::string& stamp) {
    // The caller picks the stamp, so a test decides which snapshot counts as older without waiting
    // for a clock. The copy goes to the default backup folder under the display name given in
    // SetUp, where restore_points() finds it.
    const fs::path folder = default_backup_directory(db);
    fs::create_directories(folder);
    const fs::path copy = folder / backup::snapshot_name("Books", stamp);
    // A second connection makes the copy while the window keeps the database open, so the window's
    // own state is not touched.
    auto source = core::Database::open(db);
    EXPECT_TRUE(source);
    EXPECT_TRUE(source->backup_to(copy));
    return copy;
  }

  // Members are destroyed in reverse order: the window goes before the folder that holds its
  // files. The path is built from the folder, so the folder must also come first.
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  AppState window;
};

TEST_F(WindowRestore, TheReopenedDatabaseHoldsTheBackupAndTheOldOneIsSetAsideWhole) {
  add("Emma");
  add("Persuasion");
  const fs::path copy = snapshot("20261201-090000");
  add("Sanditon");  // the last work, after the snapshot
  // This dump is the reference for two later checks: that staging leaves the open database alone,
  // and that the copy set aside still holds all three titles.
  const std::string before = sqlite(db, ".dump");
  ASSERT_NE(before.find("Sanditon"), std::string::npos);

  auto list = window.restore_points();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->points.size(), 1u);
  EXPECT_EQ(list->points[0].stamp, "20261201-090000");
  EXPECT_EQ(list->points[0].on_this_computer, copy);
  EXPECT_FALSE(list->pending);

  auto choice = window.examine_restore_point("20261201-090000");
  ASSERT_TRUE(choice) << choice.error().text();
  EXPECT_TRUE(choice->can_restore);
  ASSERT_EQ(choice->warnings.size(), 1u);
  // Three titles are in the database now and two were there when the snapshot was taken, so
  // restoring would lose Sanditon. The warning informs and does not block, as can_restore stays
  // true.
  EXPECT_EQ(json::to_text(choice->warnings[0]), R"({"kind":"RowsLost","now":3,"in_backup":2})");

  auto staged = window.stage_restore("20261201-090000");
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(staged->source, copy.native());
  auto listed = window.restore_points();
  ASSERT_TRUE(listed);
  // The staged restore is read back through the list, so what a page would show as pending is the
  // same value that staging returned.
  EXPECT_EQ(listed->pending, *staged);
  EXPECT_EQ(sqlite(db, ".dump"), before);  // staging changes nothing in the open database

  // Opening the file the window has closes it first, so the restore is applied now.
  auto reopened = window.open(OpenOptions::at(db));
  ASSERT_TRUE(reopened) << reopened.error().text();
  ASSERT_TRUE(reopened->restore);
  EXPECT_EQ(reopened->restore->restored_from, copy.native());
  ASSERT_TRUE(reopened->restore->previous_database);
  const fs::path aside = *reopened->restore->previous_database;
  EXPECT_TRUE(backup::is_replaced_copy(aside));
  EXPECT_EQ(aside.parent_path(), db.parent_path());
  EXPECT_FALSE(reopened->restore->other_database);

  EXPECT_EQ(sqlite(aside, ".dump"), before);
  // Ordering by _id gives the rows in the order they were added. Sanditon is missing because it
  // came after the snapshot.
  EXPECT_EQ(sqlite(db, "SELECT name FROM titles ORDER BY _id;"), "Emma\nPersuasion\n");
  EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;"), "ok\n");
  // Both files carry one database id, because the snapshot was taken from this very database. That
  // is also why other_database is empty above.
  EXPECT_EQ(sqlite(db, "SELECT value FROM _sys_meta WHERE key = 'database_id';"),
            sqlite(aside, "SELECT value FROM _sys_meta WHERE key = 'database_id';"));
  // The files that carried the restore are gone once it is applied, so a later opening finds
  // nothing left to apply.
  EXPECT_FALSE(fs::exists(backup::sidecar(db, "restore-marker.json")));
  EXPECT_FALSE(fs::exists(backup::sidecar(db, "restore-pending")));

  // A record added now does not take the id of one the set-aside copy has.
  add("Lady Susan");
  // The restored file holds ids 1 and 2, so plain counting on would give 3, which is Sanditon's id
  // in the set-aside copy. The new record must land above 3.
  EXPECT_EQ(sqlite(db, "SELECT _id > 3 FROM titles WHERE name = 'Lady Susan';"), "1\n");

  // The restore screen names the set-aside copy, where it is and how large, to be opened.
  auto after = window.restore_points();
  ASSERT_TRUE(after) << after.error().text();
  ASSERT_EQ(after->replaced.size(), 1u);
  EXPECT_EQ(after->replaced[0].path, aside);
  EXPECT_EQ(after->replaced[0].bytes, fs::file_size(aside));
  // The set-aside file is named Books.crv.replaced-, then a stamp, then .crv. Cutting off the
  // prefix leaves the stamp and the extension, which is what set_aside plus .crv must equal.
  EXPECT_EQ(after->replaced[0].set_aside + ".crv", aside.filename().string().substr(std::string("Books.crv.replaced-").size()));
  EXPECT_NE(json::to_text(*after).find(R"("replaced":[{"path":")" + aside.native() + R"(","bytes":)"), std::string::npos);
}

TEST_F(WindowRestore, AStagedRestoreIsCancelledAndAnUnknownStampRefused) {
  add("Emma");
  snapshot("20261201-090000");
  snapshot("20261202-090000");
  ASSERT_TRUE(window.stage_restore("20261201-090000"));
  ASSERT_TRUE(window.cancel_restore());
  auto list = window.restore_points();
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->pending);
  ASSERT_EQ(list->points.size(), 2u);
  EXPECT_EQ(list->points[0].stamp, "20261202-090000");  // newest first
  auto reopened = window.open(OpenOptions::at(db));
  ASSERT_TRUE(reopened);
  // The restore was staged and then cancelled, so opening the file again applies nothing and
  // reports no restore.
  EXPECT_FALSE(reopened->restore);

  auto unknown = window.examine_restore_point("20990101-000000");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "there is no backup stamped 20990101-000000 to restore from");
  auto older = window.examine_restore_point("20261201-090000");
  ASSERT_TRUE(older);
  // One snapshot, of 20261202, is newer than the chosen one. Both hold the single title the
  // database has, so no loss of rows is reported beside it.
  EXPECT_EQ(json::to_text(older->warnings), R"([{"kind":"NotTheNewest","newer":1}])");
}

// The key and the English sentence the page is given for a refused restore command.
std::string told_restore(const AppError& error) {
  const core::CommandError shown = app::to_command_error(error);
  const auto* refused = std::get_if<core::command_error::Invalid>(&shown);
  // An error of another kind, or one without a key, comes back with a marker in front, so the
  // comparison fails with a message that shows what arrived.
  if (refused == nullptr || !refused->said) return "not worded: " + shown.text();
  return refused->said->key + ": " + refused->message;
}

TEST_F(WindowRestore, AStagingTheDiskRefusesAndAnUnknownPointAreToldInWordsWithAKey) {
  using Fault = core::testing::FaultyFiles::Fault;
  add("Emma");
  snapshot("20261201-090000");
  const struct {
    Fault fault;
    std::string said;
  } cases[] = {
      {Fault::DiskFull, "file.diskFull: The disk is full: nothing was saved"},
      {Fault::ReadOnly, "file.readOnlyDisk: " + tmp.path().native() +
                            "/Books.crv.restore-pending is on a disk that is read-only here, so nothing can be written there"},
      {Fault::Denied, "file.noPermission: You do not have permission to write to " + tmp.path().native() +
                          "/Books.crv.restore-pending"},
  };
  for (const auto& c : cases) {
    // The faults last as long as this object, so every case starts from a disk that takes writes,
    // and so does the staging after the loop.
    core::testing::FaultyFiles files;
    files.set(c.fault, tmp.path().native());
    auto staged = window.stage_restore("20261201-090000");
    ASSERT_FALSE(staged) << c.said;
    EXPECT_EQ(told_restore(staged.error()), c.said);
  }
  auto unknown = window.examine_restore_point("20990101-000000");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(told_restore(unknown.error()), "backup.noSuchPoint: there is no backup stamped 20990101-000000 to restore from");
  EXPECT_EQ(core::backup_said(std::get<app_error::Backup>(unknown.error()).error),
            core::Said("backup.noSuchPoint", {{"stamp", "20990101-000000"}}));
  // Staged whole once the disk takes it.
  EXPECT_TRUE(window.stage_restore("20261201-090000"));
}

TEST_F(WindowRestore, ACopyOfAnotherDatabaseIsWarnedOf) {
  add("Emma");
  const fs::path folder = default_backup_directory(db);
  fs::create_directories(folder);
  {
    auto other = core::Database::create(tmp / "Other.crv", "Other");
    ASSERT_TRUE(other);
    // The id has to exist before the copy is made, or the copy would carry none to compare with
    // that of the open database.
    other->ensure_database_id();
    // The copy is named as a snapshot of Books though its content is Other, so it is listed as a
    // restore point and the mismatch shows in the id inside.
    ASSERT_TRUE(other->backup_to(folder / backup::snapshot_name("Books", "20261201-090000")));
  }
  auto choice = window.examine_restore_point("20261201-090000");
  ASSERT_TRUE(choice) << choice.error().text();
  ASSERT_FALSE(choice->warnings.empty());
  // The warning is looked for in the last place, since other warnings may stand before it.
  const auto* other = std::get_if<backup::restore_warning::OtherDatabase>(&choice->warnings.back());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->in_backup, core::peek_database_id(tmp / "Other.crv"));
  EXPECT_EQ(other->now, core::peek_database_id(db));
  EXPECT_TRUE(choice->can_restore);
}

// This test stands outside the fixture because it needs a window in which nothing was ever opened.
TEST(WindowRestoreRefusals, AnEmptyWindowHasNoRestorePoints) {
  AppState window;
  auto list = window.restore_points();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "no database is open");
  EXPECT_EQ(window.stage_restore("20261201-090000").error().text(), "no database is open");
  EXPECT_EQ(window.cancel_restore().error().text(), "no database is open");
}

}  // namespace
}  // namespace orvan::app
