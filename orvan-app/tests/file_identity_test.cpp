// A byte copy of a database file is told from the file itself when it is opened: the copy
// gets an identity of its own, while a file that was renamed, moved away from where it was
// or restored in place keeps its own. One of the program's own backups opens for reading
// only and stays as it was taken.

#include "backup/file_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"
#include "session_fakes.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::without_snapshots;
using testing_support::read_file;

// Opens the file as a window does and lets it go again; the report of the opening.
OpenReport opened(const fs::path& path, bool create = false) {
  OpenOptions options = OpenOptions::at(path);
  if (create) options = options.creating("Books");
  auto open = startup::open(options, without_snapshots());
  EXPECT_TRUE(open) << (open ? "" : open.error().text());
  return open ? open->report : OpenReport{};
}

std::string identity_of(const fs::path& path) { return core::peek_database_id(path).value_or(""); }

TEST(FileIdentity, ACopyBesideItsOriginalGetsAnIdentityOfItsOwnOnceAndTheOriginalKeepsIts) {
  TempFolder tmp;
  const fs::path original = tmp / "Books.crv";
  const std::string id = *opened(original, true).database_id;
  // As cp makes it: the same bytes in a new file, once in the same folder, once in another.
  for (const fs::path& copy : {tmp / "Books copy.crv", tmp / "elsewhere" / "Books.crv"}) {
    fs::create_directories(copy.parent_path());
    fs::copy_file(original, copy);
    const OpenReport report = opened(copy);
    EXPECT_EQ(report.copied_from, original.string()) << copy;
    ASSERT_TRUE(report.database_id) << copy;
    EXPECT_NE(*report.database_id, id) << copy;
    EXPECT_EQ(identity_of(copy), *report.database_id) << copy;
    // Opened again, it is its own file: nothing more changes.
    const OpenReport again = opened(copy);
    EXPECT_EQ(again.copied_from, std::nullopt) << copy;
    EXPECT_EQ(again.database_id, report.database_id) << copy;
  }
  const OpenReport back = opened(original);
  EXPECT_EQ(back.copied_from, std::nullopt);
  EXPECT_EQ(back.database_id, id);
}

TEST(FileIdentity, AFileRenamedMovedOrPutBackInPlaceKeepsItsIdentity) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> change;  // gives the path opened next
  };
  const Case cases[] = {
      {"renamed",
       [](const fs::path& db) {
         fs::rename(db, db.parent_path() / "Renamed.crv");
         return db.parent_path() / "Renamed.crv";
       }},
      // Moved to another disk: a new file there, the old one gone.
      {"copied and the original removed",
       [](const fs::path& db) {
         fs::create_directories(db.parent_path() / "stick");
         fs::copy_file(db, db.parent_path() / "stick" / "Books.crv");
         fs::remove(db);
         return db.parent_path() / "stick" / "Books.crv";
       }},
      // A copy put back over the file by hand: the same place, a new file.
      {"replaced by its own copy",
       [](const fs::path& db) {
         fs::copy_file(db, db.parent_path() / "spare.crv");
         fs::rename(db.parent_path() / "spare.crv", db);
         return db;
       }},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    const std::string id = *opened(db, true).database_id;
    const fs::path next = c.change(db);
    const OpenReport report = opened(next);
    EXPECT_EQ(report.copied_from, std::nullopt) << c.what;
    EXPECT_EQ(report.database_id, id) << c.what;
  }
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

std::string key_told(const core::Answer& answer) {
  if (answer) return "answered";
  const auto* refused = std::get_if<core::command_error::Invalid>(&answer.error());
  return refused && refused->said ? refused->said->key : answer.error().text();
}

core::Answer sent(AppState& window, std::string_view text) {
  auto command = json::from_text<core::Command>(text);
  EXPECT_TRUE(command) << text;
  return command ? window.execute(std::move(*command))
                 : std::unexpected(core::CommandError::internal("unreadable"));
}

// Books.crv with a table and one snapshot of it taken by the tick; the snapshot's path.
fs::path books_with_a_snapshot(const fs::path& db, const BackupPolicy& policy) {
  AppState window(without_snapshots());
  EXPECT_TRUE(window.create(db, "Books"));
  EXPECT_EQ(key_told(sent(window, R"({"command":"create_table","args":{"display_name":"Loans",
      "fields":[{"display_name":"Who","field_type":{"kind":"text","max_len":null}}]}})")),
            "answered");
  EXPECT_TRUE(backup::tick(db, policy, std::nullopt));
  const std::vector<std::string> taken = entries_of(policy.dir);
  EXPECT_EQ(taken.size(), 1u);
  return taken.empty() ? fs::path() : policy.dir / taken[0];
}

TEST(FileIdentity, OneOfTheProgramsOwnBackupsOpensForReadingOnlyAndStaysAsItWasTaken) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  BackupPolicy policy;
  policy.dir = tmp / "Books Backups";
  const fs::path snapshot = books_with_a_snapshot(db, policy);
  ASSERT_FALSE(snapshot.empty());
  const std::vector<std::string> taken = entries_of(policy.dir);
  const std::string bytes = read_file(snapshot);
  const std::string id = identity_of(snapshot);
  ASSERT_EQ(id, identity_of(db));

  int runners = 0;
  Services services = without_snapshots();
  services.start_backups = [&](const fs::path&, const BackupPolicy&) -> std::unique_ptr<BackupRunner> {
    ++runners;
    return nullptr;
  };
  {
    AppState window(services);
    auto opened = window.open(OpenOptions::at(snapshot));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->backup_of, db.native());
    EXPECT_TRUE(opened->backup_taken_at && !opened->backup_taken_at->empty());
    EXPECT_EQ(opened->database_id, id);
    EXPECT_EQ(opened->copied_from, std::nullopt);
    EXPECT_FALSE(opened->backups_running);
    EXPECT_EQ(opened->display_name, "Books");
    EXPECT_EQ(key_told(sent(window, R"({"command":"list_tables"})")), "answered");
    EXPECT_EQ(key_told(sent(window, R"({"command":"commit_edit","args":{"table":"loans","edits":[
        {"edit":"insert","values":{"who":{"type":"text","value":"Ann"}}}]}})")),
              "file.readOnly");
  }
  EXPECT_EQ(runners, 0);
  EXPECT_EQ(read_file(snapshot), bytes);
  EXPECT_EQ(entries_of(policy.dir), taken) << "nothing is made beside the backup";

  // The database restored from it is itself again: it opens as the database it is.
  ASSERT_TRUE(backup::stage_copy(db, snapshot, "", 1756070400));
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    AppState window(without_snapshots());
    auto opened = window.open(OpenOptions::at(db));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->backup_of, std::nullopt);
    EXPECT_EQ(opened->database_id, id);
    EXPECT_EQ(key_told(sent(window, R"({"command":"commit_edit","args":{"table":"loans","edits":[
        {"edit":"insert","values":{"who":{"type":"text","value":"Ann"}}}]}})")),
              "answered");
  }
}

// Opens the file in a window whose backups are counted, adds a record and says how it went.
struct Worked {
  OpenReport report;
  std::string insert;  // the key of the insert's answer
  int runners = 0;
};
Worked work_in(const fs::path& path) {
  Worked out;
  Services services = without_snapshots();
  services.start_backups = [&](const fs::path&,
                               const BackupPolicy&) -> std::unique_ptr<BackupRunner> {
    ++out.runners;
    return nullptr;
  };
  AppState window(services);
  auto opened = window.open(OpenOptions::at(path));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
  if (!opened) return out;
  out.report = *opened;
  out.insert = key_told(sent(window, R"({"command":"commit_edit","args":{"table":"loans","edits":[
      {"edit":"insert","values":{"who":{"type":"text","value":"Ann"}}}]}})"));
  return out;
}

// A database restored from a backup, then copied as people copy files: the copy is a
// database of its own with backups of its own wherever it lies, and the backup it came from
// stays a backup. Once by this program's restore, once as an earlier release left a restored
// file (stamps kept, its place recorded by the opening that applied the restore).
TEST(FileIdentity, ACopyOfARestoredDatabaseOpensAsADatabaseWithBackupsOfItsOwn) {
  struct Copy {
    const char* how;
    std::function<fs::path(const fs::path&)> make;  // gives the copy's path
    bool beside;                                    // the original is still there
  };
  const Copy copies[] = {
      {"cp into the same folder",
       [](const fs::path& db) {
         fs::copy_file(db, db.parent_path() / "Books copy.crv");
         return db.parent_path() / "Books copy.crv";
       },
       true},
      {"cp into another folder",
       [](const fs::path& db) {
         fs::create_directories(db.parent_path() / "elsewhere");
         fs::copy_file(db, db.parent_path() / "elsewhere" / "Books.crv");
         return db.parent_path() / "elsewhere" / "Books.crv";
       },
       true},
      // mv to another disk: a new file there, the original gone.
      {"moved to another disk",
       [](const fs::path& db) {
         fs::create_directories(db.parent_path() / "stick");
         fs::copy_file(db, db.parent_path() / "stick" / "Books.crv");
         fs::remove(db);
         return db.parent_path() / "stick" / "Books.crv";
       },
       false},
  };
  for (const bool earlier_release : {false, true}) {
    for (const Copy& c : copies) {
      SCOPED_TRACE(std::string(c.how) +
                   (earlier_release ? ", restored by an earlier release" : ""));
      TempFolder tmp;
      const fs::path db = tmp / "Books.crv";
      BackupPolicy policy;
      policy.dir = tmp / "Books Backups";
      const fs::path snapshot = books_with_a_snapshot(db, policy);
      const std::string snapshot_bytes = read_file(snapshot);
      ASSERT_TRUE(backup::stage_copy(db, snapshot, "", 1756070400));
      if (earlier_release) {
        ASSERT_TRUE(backup::apply_pending_restore(db));
        auto restored = core::Database::open(db);
        ASSERT_TRUE(restored);
        (void)backup::claim_file(*restored, db);
      } else {
        const Worked restored = work_in(db);
        EXPECT_EQ(restored.report.backup_of, std::nullopt);
        EXPECT_EQ(restored.insert, "answered");
      }
      ASSERT_TRUE(core::peek_meta(db, "backup_taken_at").has_value() == earlier_release);
      // Such a file moved away, with nothing left where it was, is told from a backup by no
      // mark: it sheds the stamps once this program opens it where it was restored.
      if (earlier_release && !c.beside) {
        EXPECT_EQ(work_in(db).insert, "answered");
        ASSERT_EQ(core::peek_meta(db, "backup_taken_at"), std::nullopt);
      }

      const fs::path copy = c.make(db);
      const Worked worked = work_in(copy);
      EXPECT_EQ(worked.report.backup_of, std::nullopt);
      EXPECT_EQ(worked.report.backup_taken_at, std::nullopt);
      EXPECT_EQ(worked.insert, "answered");
      EXPECT_EQ(worked.runners, 1);
      EXPECT_EQ(worked.report.backups, copy.parent_path() / (copy.stem().native() + " Backups"));
      EXPECT_EQ(worked.report.copied_from.has_value(), c.beside);
      // Edited and opened again, it is the database it is: no stamps, no identity change.
      const Worked again = work_in(copy);
      EXPECT_EQ(again.report.backup_of, std::nullopt);
      EXPECT_EQ(again.report.copied_from, std::nullopt);
      EXPECT_EQ(again.report.database_id, worked.report.database_id);
      EXPECT_EQ(again.insert, "answered");
      EXPECT_EQ(core::peek_meta(copy, "backup_taken_at"), std::nullopt);

      // The backup itself, and a copy of it, still open as backups, unchanged.
      for (const fs::path& backup : {snapshot, tmp / "kept.crv"}) {
        if (backup != snapshot) fs::copy_file(snapshot, backup);
        const Worked read = work_in(backup);
        EXPECT_FALSE(read.report.backup_of.value_or("").empty()) << backup;
        EXPECT_EQ(read.insert, "file.readOnly") << backup;
        EXPECT_EQ(read.runners, 0) << backup;
        EXPECT_EQ(read_file(backup), snapshot_bytes) << backup;
      }
    }
  }
}

}  // namespace
}  // namespace orvan::app
