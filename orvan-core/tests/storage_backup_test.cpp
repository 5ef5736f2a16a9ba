/*
 * Exercises backups of a live database: what a finished copy holds, which stamps it carries, and
 * what is left in the target folder when a backup fails. Tests start from one small source
 * database, call backup_to on it, and usually read the copy back through a separate read-only
 * connection to compare it with the source. Failures come from real conditions, such as a target
 * that already exists, or from injected flush and disk faults. Injected disk faults reach only
 * connections opened after the fault layer exists, so those tests close the fixture's connection
 * first and open their own.
 */
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "failing_calls.hpp"
#include "fault_files.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/fingerprint.hpp"
#include "orvan/core/storage/integrity.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::file_sha256;
using testing::run;
using testing::texts;
using testing::write_file;

// The connection is held in an optional so that a test can close it halfway, either to reopen the
// file in another way or to see what closing does to the log.
class Backup : public testing::TempDir {
 protected:
  // The base goes first because made() puts the source into the folder it prepares.
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("src.crv"));
    run(*db_,
        "CREATE TABLE t (_id INTEGER PRIMARY KEY, n INTEGER, s TEXT);"
        "INSERT INTO t (n, s) VALUES (1, 'one'), (2, 'two');"
        "INSERT INTO _sys_forms (table_ident, name, definition) VALUES ('t', 'Main', "
        "'{\"items\":[]}');");
  }
  // The connection closes before the base tears down, so no open handle is left on the files in
  // the folder.
  void TearDown() override {
    db_.reset();
    TempDir::TearDown();
  }
  std::optional<Database> db_;
};

TEST_F(Backup, TheCopyIsACurrentDatabaseStampedWithItsSource) {
  // A value planted in the source proves two things at once: the copy's own stamp replaces it, and
  // stamping never writes back to the source.
  ASSERT_TRUE(db_->set_meta("backup_source", "stale value").has_value());
  // Neither snapshots nor 2024 exists yet, so the backup has to make both folders.
  auto info = db_->backup_to(at("snapshots/2024/copy.crv"));
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->path, at("snapshots/2024/copy.crv"));
  EXPECT_EQ(info->bytes, std::filesystem::file_size(at("snapshots/2024/copy.crv")));
  EXPECT_TRUE(std::regex_match(info->taken_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // No log may stand beside the copy: the one file must be complete, or moving it alone would lose
  // data.
  EXPECT_FALSE(std::filesystem::exists(at("snapshots/2024/copy.crv-wal")));

  auto copy = Database::peek(at("snapshots/2024/copy.crv"));
  ASSERT_TRUE(copy.has_value()) << copy.error().text();
  // A version that cannot be read turns into 0 and so fails the comparison instead of ending the
  // test.
  EXPECT_EQ(copy->format_version().value_or(0), 20);
  EXPECT_EQ(copy->meta("backup_taken_at").value(), std::optional<std::string>(info->taken_at));
  EXPECT_EQ(copy->meta("backup_source").value(),
            std::optional<std::string>(at("src.crv").native()));
  EXPECT_EQ(copy->meta("display_name").value(), db_->meta("display_name").value());
  EXPECT_EQ(copy->database_id().value(), db_->database_id().value());
  EXPECT_EQ(texts(*copy, "SELECT group_concat(s) FROM t"), std::vector<std::string>{"one,two"});
  // The source keeps its own values.
  EXPECT_EQ(db_->meta("backup_source").value(), std::optional<std::string>("stale value"));

  // The stored fingerprint is the source's.
  auto stored = read_fingerprint(copy->meta("backup_source_fingerprint").value().value());
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, db_->fingerprint().value());
  // Only findings of the "storage" invariant fail the test. The table t was made with plain SQL
  // and has no catalog rows, so findings of other kinds are let through.
  auto problems = copy->check_integrity().value();
  for (const auto& v : problems) EXPECT_NE(v.invariant, "storage") << v.detail;
}

// Shows that the fingerprint covers contents and not just row counts: the update at the end keeps
// the number of rows and changes only a form's definition.
TEST_F(Backup, AChangeOfTextAloneMakesTheNextFingerprintDiffer) {
  auto info = db_->backup_to(at("first.crv"));
  ASSERT_TRUE(info.has_value());
  auto copy = Database::peek(at("first.crv"));
  auto stored = read_fingerprint(copy->meta("backup_source_fingerprint").value().value()).value();
  EXPECT_EQ(stored, db_->fingerprint().value());
  // Without its three stamps the copy itself measures as the source does.
  {
    // Opened for writing in its own scope, so this connection is closed again before the source is
    // changed.
    auto writable = Database::open_wherever(at("first.crv"));
    ASSERT_TRUE(writable.has_value());
    run(*writable,
        "DELETE FROM _sys_meta WHERE key IN ('backup_taken_at', 'backup_source', "
        "'backup_source_fingerprint')");
    EXPECT_EQ(writable->fingerprint().value(), db_->fingerprint().value());
  }
  // The definition goes from an empty items list to one holding 1, in the same single row, so a
  // fingerprint built from counts alone would stay equal.
  run(*db_, "UPDATE _sys_forms SET definition = '{\"items\":[1]}'");
  EXPECT_NE(db_->fingerprint().value(), stored);
}

// A fingerprint taken just before the copy is stamped as it is while nothing commits in
// between; once another connection commits, the copy's own is stamped instead, so the stamp
// always describes what the copy holds.
TEST_F(Backup, AGivenFingerprintIsStampedOnlyWhileNothingCommittedSinceItWasTaken) {
  struct Case {
    const char* name;
    bool other_commits;
  };
  for (const Case c : {Case{"quiet", false}, Case{"another connection commits", true}}) {
    SCOPED_TRACE(c.name);
    // The version is read before the fingerprint. A commit slipping in between then makes the
    // version look old and the fingerprint is measured anew; in the other order a stale
    // fingerprint could pass as current.
    const auto version = db_->data_version();
    ASSERT_TRUE(version.has_value());
    const Fingerprint given = db_->fingerprint().value();
    if (c.other_commits) {
      // A second connection to the same file plays the other program. It lives only inside this
      // block, so its insert is committed and the connection closed before the backup starts.
      auto other = Database::open(at("src.crv"));
      ASSERT_TRUE(other.has_value());
      run(*other, "INSERT INTO t (n, s) VALUES (40, 'forty')");
    }
    const SourcePrint source{given, *version};
    const auto target = at(std::string(c.name) + ".crv");
    auto info = db_->backup_to(target, &source);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    auto copy = Database::peek(target);
    ASSERT_TRUE(copy.has_value());
    auto stored = read_fingerprint(copy->meta("backup_source_fingerprint").value().value()).value();
    // Holds in both cases, since the stamp must match the source as it stands at the time of the
    // copy.
    EXPECT_EQ(stored, db_->fingerprint().value());
    // In the quiet case the given print is stored, so both sides are true. After the insert of 40
    // the given print lacks that row, so the stored one differs and both sides are false.
    EXPECT_EQ(stored == given, !c.other_commits);
  }
}

// An empty file and an empty folder both count as existing, so the refusal does not depend on the
// target holding a backup or being a plain file.
TEST_F(Backup, AnExistingTargetIsRefusedAndLeftAlone) {
  write_file(at("empty.crv"), "");
  std::filesystem::create_directory(at("folder.crv"));
  for (const char* name : {"empty.crv", "folder.crv"}) {
    auto r = db_->backup_to(at(name));
    ASSERT_FALSE(r.has_value()) << name;
    // Equality covers the structured part too: the message key and the path argument, from which a
    // translated text can be made.
    EXPECT_EQ(r.error(), BackupError::message(
                             at(name).native() +
                                 " already exists; choose another name rather than writing over a "
                                 "backup",
                             Said("backup.targetExists", {{"path", at(name).native()}})));
    EXPECT_EQ(r.error().text(),
              at(name).native() +
                  " already exists; choose another name rather than writing over a backup");
  }
  EXPECT_EQ(std::filesystem::file_size(at("empty.crv")), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(at("folder.crv")));
}

// A plain file stands where a parent folder is needed, so creating "sub" below it must fail before
// there is anything to copy.
TEST_F(Backup, AFolderThatCannotBeMadeIsAnIoError) {
  write_file(at("plainfile"), "x");
  auto r = db_->backup_to(at("plainfile/sub/copy.crv"));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<BackupError::Io>(r.error().kind));
  EXPECT_TRUE(r.error().text().starts_with("io: ")) << r.error().text();
}

// Everything in the test's folder, by name.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().native());
  // A directory iterator gives names in no particular order, so they are sorted to compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Backup, AFailureAfterTheCopyLeavesNothingBehind) {
  // The two integers are valid to store, but their sum, 9223372036854775808, is one past the
  // largest signed 64-bit value. The backup is expected to end in an SQLite error because of them.
  run(*db_, "CREATE TABLE big (n INT); INSERT INTO big VALUES (9223372036854775807), (1);");
  auto r = db_->backup_to(at("copy.crv"));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<BackupError::Database>(r.error().kind));
  EXPECT_TRUE(r.error().text().starts_with("database: sqlite: ")) << r.error().text();
  // The log and its shared-memory file belong to the source, which is still open. Neither the copy
  // nor a temporary file may appear next to them.
  EXPECT_EQ(folder_names(dir_),
            (std::vector<std::string>{"src.crv", "src.crv-shm", "src.crv-wal"}));
}

TEST_F(Backup, TheCopyIsTheOwnersAloneAndNothingElseIsLeftBeside) {
  std::filesystem::create_directory(at("snap"));
  auto info = db_->backup_to(at("snap/copy.crv"));
  ASSERT_TRUE(info.has_value()) << info.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(at("snap/copy.crv").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions; 0600 is read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_names(at("snap")), std::vector<std::string>{"copy.crv"});
}

TEST_F(Backup, AFlushThatFailsIsAnIoErrorNamingWhatWouldNotFlush) {
  using testing::FailingCall;
  // Each row pairs the flush that fails with the path the error must name and the names that may
  // remain in the folder afterwards.
  const struct {
    FailingCall::Call call;
    const char* path;
    std::vector<std::string> left;
  } rows[] = {
      // The copy before it takes its name: nothing is left of it.
      {FailingCall::fsync, "snap/copy.crv", {}},
      // The folder once the copy has its name: the copy may not outlive a crash.
      {FailingCall::folder_fsync, "snap", {"copy.crv"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // Each round starts from an empty folder, since a copy.crv left by an earlier one would be
    // refused as an existing target before any flush.
    std::filesystem::remove_all(at("snap"));
    std::filesystem::create_directory(at("snap"));
    FailingCall failing(row.call, EIO, "snap");
    auto r = db_->backup_to(at("snap/copy.crv"));
    ASSERT_FALSE(r.has_value()) << "a copy that did not flush is not done";
    // Exactly one call failed, so the backup gives up at the first failed flush and does not try
    // it again.
    EXPECT_EQ(failing.failed(), 1);
    const auto* io = std::get_if<BackupError::Io>(&r.error().kind);
    ASSERT_NE(io, nullptr) << r.error().text();
    EXPECT_EQ(io->code, EIO);
    EXPECT_EQ(io->path, at(row.path));
    EXPECT_EQ(folder_names(at("snap")), row.left);
  }
}

TEST_F(Backup, ACopyThatFailsOnAFullDiskCanBeTakenAgainUnderTheSameName) {
  testing::FaultyFiles files;
  // The copy is written through the source's connection, so that one opens over the faults.
  db_.reset();
  auto source = Database::open_wherever(at("src.crv"));
  ASSERT_TRUE(source.has_value()) << source.error().text();
  // The folder is there: the copy's own writes meet the full disk.
  std::filesystem::create_directory(at("snap"));
  // The fault is limited to the target folder, so the source and its log stay usable and only the
  // copy's writes fail.
  files.set(testing::FaultyFiles::Fault::DiskFull, at("snap").native());
  auto r = source->backup_to(at("snap/copy.crv"));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<BackupError::Database>(r.error().kind)) << r.error().text();
  EXPECT_EQ(r.error().text(), "database: sqlite: database or disk is full");
  // Proves that the error came from the injected fault and not from something else on the way.
  EXPECT_GT(files.refused_writes(), 0);
  EXPECT_EQ(folder_names(at("snap")), std::vector<std::string>{});

  // The second try uses the same connection, so the failed one must not leave it in a state that
  // blocks another backup.
  files.set(testing::FaultyFiles::Fault::None);
  auto again = source->backup_to(at("snap/copy.crv"));
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(folder_names(at("snap")), std::vector<std::string>{"copy.crv"});
  auto copy = Database::peek(at("snap/copy.crv"));
  ASSERT_TRUE(copy.has_value()) << copy.error().text();
  // The stamp must be the one reported by the second call, which shows that the file is the new
  // copy.
  EXPECT_EQ(texts(*copy, "SELECT value FROM _sys_meta WHERE key = 'backup_taken_at'"),
            std::vector<std::string>{again->taken_at});
  EXPECT_EQ(texts(*copy, "SELECT group_concat(s) FROM t"), std::vector<std::string>{"one,two"});
}

TEST_F(Backup, AFolderTheDiskWillNotWriteIsToldInTheUsersWordsAndLeftAsItWas) {
  using Fault = testing::FaultyFiles::Fault;
  struct Row {
    Fault fault;
    bool folder_there;
    int code;
    const char* key;
  };
  // Without the folder, creating it is what fails. A full disk with the folder present is not
  // listed, because it shows up as a database error and has its own test above.
  const Row rows[] = {
      {Fault::DiskFull, false, ENOSPC, "file.diskFull"},
      {Fault::ReadOnly, false, EROFS, "file.readOnlyDisk"},
      {Fault::Denied, false, EACCES, "file.noPermission"},
      {Fault::ReadOnly, true, EROFS, "file.readOnlyDisk"},
      {Fault::Denied, true, EACCES, "file.noPermission"},
  };
  testing::FaultyFiles files;
  db_.reset();
  auto source = Database::open_wherever(at("src.crv"));
  ASSERT_TRUE(source.has_value()) << source.error().text();
  int n = 0;
  for (const Row& row : rows) {
    // Every row gets its own folder, snaps1 to snaps5, so a fault or leftover of one row cannot
    // touch the next.
    const std::filesystem::path folder = at("snaps" + std::to_string(++n));
    SCOPED_TRACE(folder.native());
    if (row.folder_there) std::filesystem::create_directory(folder);
    files.set(row.fault, folder.native());
    auto r = source->backup_to(folder / "copy.crv");
    ASSERT_FALSE(r.has_value());
    const auto* io = std::get_if<BackupError::Io>(&r.error().kind);
    ASSERT_NE(io, nullptr) << r.error().text();
    EXPECT_EQ(io->code, row.code);
    // The io error must become an Invalid command error that carries a message key, so that the
    // user reads about the disk or the permission and not an error number.
    const CommandError told = to_command_error(r.error());
    const auto* refused = std::get_if<command_error::Invalid>(&told);
    ASSERT_NE(refused, nullptr) << told.text();
    ASSERT_TRUE(refused->said);
    EXPECT_EQ(refused->said->key, row.key);
    // The folder's existence must be unchanged: one that was missing is not left behind, and one
    // that was there is not removed.
    EXPECT_EQ(std::filesystem::exists(folder), row.folder_there);
    if (row.folder_there) {
      EXPECT_EQ(folder_names(folder), std::vector<std::string>{});
    }

    files.set(Fault::None);
    auto again = source->backup_to(folder / "copy.crv");
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"copy.crv"});
  }
}

TEST_F(Backup, CheckpointMovesTheLogIntoTheFile) {
  // Without a log at the start, its absence at the end would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(at("src.crv-wal")));
  db_->checkpoint();
  // The last connection to close removes the log; a read-only one cannot checkpoint and
  // still closes without a word.
  { auto peeked = Database::peek(at("src.crv")); }
  db_.reset();
  EXPECT_FALSE(std::filesystem::exists(at("src.crv-wal")));
  // With the log gone, both rows can only come from the main file, so nothing was lost when it was
  // folded in.
  auto reopened = Database::peek(at("src.crv"));
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(texts(*reopened, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace orvan::core
