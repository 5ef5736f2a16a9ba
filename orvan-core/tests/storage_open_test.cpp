/*
 * Tests what creating, opening and peeking at a database do to the files on disk. Most cases
 * prepare a file, call one of the Database functions, then check the result or the exact error.
 * The effect is judged from outside as well: by hashing the file before and after, by looking for
 * log files beside it, or by reading it through separate helpers. The peeking cases need a log
 * that has not been folded into its file, so they keep a writer open or kill one.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::file_sha256;
using testing::raw_sql;
using testing::raw_texts;
using testing::run;
using testing::sqlite3_cli;
using testing::texts;
using testing::write_file;

class Opening : public testing::TempDir {};

TEST_F(Opening, CreateMakesAFormat20WalDatabaseTheCommandLineToolSees) {
  auto path = at("s.crv");
  { auto db = made("s.crv", "Shop"); }
  // The command line tool ends its output with a newline, so each expected value has one too.
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA application_id"), "1129469440\n");
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA user_version"), "20\n");
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode"), "wal\n");
  // An underscore matches any single character in LIKE, so both are escaped to count only names
  // that really begin with _sys_. A table added to the catalog changes this number.
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name LIKE "
                        "'\\_sys\\_%' ESCAPE '\\'"),
            "21\n");
  EXPECT_EQ(sqlite3_cli(path, "SELECT * FROM _sys_roles ORDER BY id"),
            "1|Administrator|1\n2|User|0\n");
  std::string id = sqlite3_cli(path, "SELECT value FROM _sys_meta WHERE key='database_id'");
  // The id is 32 characters and the tool's newline makes 33. The first character that is not a
  // lower-case hex digit must then be that newline, at index 32.
  ASSERT_EQ(id.size(), 33u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 32u);

  auto again = Database::open_as_found(path);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->format_version().value_or(0), 20);
  // Neither making a file at the current format nor reopening it may leave a backup beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().native().ends_with(".backup.crv")) << entry.path();
  }
}

TEST_F(Opening, CreateRefusesAnythingAlreadyThere) {
  write_file(at("empty.crv"), "");
  std::filesystem::create_directory(at("folder.crv"));
  for (const char* name : {"empty.crv", "folder.crv"}) {
    // A folder has no content to hash, so its empty string also serves as the mark that skips the
    // comparison below. The empty file still has a digest and is compared.
    std::string before = std::filesystem::is_directory(at(name)) ? "" : file_sha256(at(name));
    auto db = Database::create(at(name), "X");
    ASSERT_FALSE(db.has_value()) << name;
    EXPECT_TRUE(db.error().is<db_error::Invalid>()) << name;
    EXPECT_EQ(db.error().text(), at(name).native() + " already exists");
    if (!before.empty()) {
      EXPECT_EQ(file_sha256(at(name)), before);
    }
  }
}

TEST_F(Opening, AFailedCreateLeavesNoFileBehind) {
  // A folder where the write-ahead log must go makes the setup fail after the file was
  // made; what was made goes again, and the folder (not ours) stays.
  std::filesystem::create_directory(at("shop.crv-wal"));
  auto db = Database::create(at("shop.crv"), "Shop");
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().is<db_error::Sqlite>()) << db.error().text();
  EXPECT_FALSE(std::filesystem::exists(at("shop.crv")));
  EXPECT_TRUE(std::filesystem::is_directory(at("shop.crv-wal")));

  // With the obstacle gone, the same path is free again.
  std::filesystem::remove(at("shop.crv-wal"));
  EXPECT_TRUE(Database::create(at("shop.crv"), "Shop").has_value());
}

TEST_F(Opening, CreateInAMissingFolderFailsWithTheEnginesWords) {
  auto db = Database::create(at("no/such/folder/shop.crv"), "Shop");
  ASSERT_FALSE(db.has_value());
  ASSERT_TRUE(db.error().is<db_error::Sqlite>()) << db.error().text();
  EXPECT_NE(db.error().text().find("unable to open database file"), std::string::npos)
      << db.error().text();
  // Looking for the topmost missing folder shows that create makes no parent folders on the way to
  // failing.
  EXPECT_FALSE(std::filesystem::exists(at("no")));
}

TEST_F(Opening, ForeignFilesAreRefusedUntouched) {
  write_file(at("zero.crv"), "");
  write_file(at("text.crv"),
             "this is just some text, long enough to look like a header of something\n");
  // This one is a real SQLite database with a table and a row, so a valid engine header alone must
  // not be enough to be accepted.
  raw_sql(at("plain.crv"), "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  for (const char* name : {"zero.crv", "text.crv", "plain.crv"}) {
    std::string before = file_sha256(at(name));
    // The braced list is deduced as one type, so these functions must keep the same signature to
    // be looped over together.
    for (auto opener :
         {&Database::open_as_found, &Database::open, &Database::open_wherever, &Database::peek}) {
      auto db = opener(at(name));
      ASSERT_FALSE(db.has_value()) << name;
      EXPECT_TRUE(db.error().is<db_error::NotOurs>()) << name << ": " << db.error().text();
      EXPECT_EQ(db.error().text(), at(name).native() + " is not an Orvanta file");
    }
    EXPECT_EQ(file_sha256(at(name)), before) << name;
    // A refused file must not gain a write-ahead log either, which the hash of the main file would
    // not show.
    EXPECT_FALSE(std::filesystem::exists(at(std::string(name) + "-wal"))) << name;
  }
}

// The cases are one past the newest format, zero and a negative number; the last two both count as
// too old.
TEST_F(Opening, FormatsOutOfRangeAreRefusedWithoutChangingTheFile) {
  struct Case {
    int format;
    bool too_new;
  } cases[] = {{21, true}, {0, false}, {-3, false}};
  for (const auto& c : cases) {
    // Adding 10 keeps a minus sign out of the file name: 21 gives f31, 0 gives f10 and -3 gives
    // f7.
    std::string name = "f" + std::to_string(c.format + 10) + ".crv";
    { auto db = made(name); }
    // Leaving WAL mode puts all content into the main file, so the hash covers everything. It also
    // lets the last check of the loop notice an opener that switched the mode back before
    // refusing.
    raw_sql(at(name),
            "PRAGMA journal_mode = DELETE; PRAGMA user_version = " + std::to_string(c.format));
    std::string before = file_sha256(at(name));
    for (auto opener :
         {&Database::open_as_found, &Database::open, &Database::open_wherever, &Database::peek}) {
      auto db = opener(at(name));
      ASSERT_FALSE(db.has_value()) << c.format;
      if (c.too_new) {
        // The error carries the format found and the newest one readable, and both numbers appear
        // in its text.
        EXPECT_EQ(db.error(), DbError(db_error::TooNew{at(name), 21, 20}));
        EXPECT_EQ(db.error().text(),
                  at(name).native() +
                      " was made by a newer version of Orvanta (format 21; this version "
                      "reads up to 20). Update Orvanta to open it.");
      } else {
        EXPECT_EQ(db.error(), DbError(db_error::TooOld{at(name), c.format}));
      }
    }
    EXPECT_EQ(file_sha256(at(name)), before) << c.format;
    EXPECT_EQ(raw_texts(at(name), "PRAGMA journal_mode"), std::vector<std::string>{"delete"})
        << c.format;
  }
}

TEST_F(Opening, FoldersAndMissingPathsAreNamedAsSuch) {
  std::filesystem::create_directory(at("dir.crv"));
  for (auto opener : {&Database::open_as_found, &Database::open_wherever, &Database::peek}) {
    auto db = opener(at("dir.crv"));
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(),
              DbError(db_error::CannotOpen{at("dir.crv"), "it is a folder, not a file"}));
  }
  // For a missing file peek gives its own wording, while open_as_found below passes on the
  // engine's message with the path added.
  auto peeked = Database::peek(at("none.crv"));
  ASSERT_FALSE(peeked.has_value());
  EXPECT_EQ(peeked.error(), DbError(db_error::CannotOpen{at("none.crv"), "there is no such file"}));

  auto opened = Database::open_as_found(at("none.crv"));
  ASSERT_FALSE(opened.has_value());
  // get_if gives null when the error is of another kind, so the pointer is asserted before it is
  // read.
  const auto* why = opened.error().get_if<db_error::CannotOpen>();
  ASSERT_NE(why, nullptr) << opened.error().text();
  EXPECT_EQ(why->why, "unable to open database file: " + at("none.crv").native());
  // SQLite can create a missing file on opening; opening as found must not.
  EXPECT_FALSE(std::filesystem::exists(at("none.crv")));
}

TEST_F(Opening, PeekReadsWithoutWritingAnythingBesideTheFile) {
  { auto db = made("p.crv"); }
  // The writer was closed at the end of its block, so the hash is taken from a file no connection
  // is using.
  std::string before = file_sha256(at("p.crv"));
  {
    auto db = Database::peek(at("p.crv"));
    ASSERT_TRUE(db.has_value()) << db.error().text();
    EXPECT_TRUE(db->read_only());
    EXPECT_EQ(texts(*db, "SELECT value FROM _sys_meta WHERE key = 'display_name'"),
              std::vector<std::string>{"Shop"});
    // Checked while the peek is still open, because an ordinary WAL connection has these files
    // beside it and may remove them on closing.
    EXPECT_FALSE(std::filesystem::exists(at("p.crv-wal")));
    EXPECT_FALSE(std::filesystem::exists(at("p.crv-shm")));
    EXPECT_FALSE(db->execute("CREATE TABLE t(x)").has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(at("p.crv-wal")));
  EXPECT_EQ(file_sha256(at("p.crv")), before);
  // The short read of one meta value leaves nothing beside the file either.
  EXPECT_TRUE(peek_database_id(at("p.crv")));
  EXPECT_FALSE(std::filesystem::exists(at("p.crv-wal")));
  EXPECT_FALSE(std::filesystem::exists(at("p.crv-shm")));
  EXPECT_EQ(file_sha256(at("p.crv")), before);
}

// Files whose latest pages are only in their write-ahead log: one open in another
// connection, and one left behind by a writer killed before it closed.
class PeekingALog : public testing::TempDir {
 protected:
  // The display name is changed after the file is made, so only the log holds it.
  static void write_late(Database& db) {
    // The change stays out of the main file only until a checkpoint, so the connection must not be
    // closed normally before the peeks.
    run(db, "UPDATE _sys_meta SET value = 'Late' WHERE key = 'display_name'");
  }

  // Both peeks read the file as its log has it, and leave the file and its log as they were.
  void expect_peeks_read_the_log(const std::string& name, const std::string& id) {
    const auto log = at(name + "-wal");
    ASSERT_TRUE(std::filesystem::exists(log));
    // With an empty log the peeks would be reading the main file alone and the case would prove
    // nothing.
    ASSERT_GT(std::filesystem::file_size(log), 0u);
    const std::string file_before = file_sha256(at(name));
    const std::string log_before = file_sha256(log);
    {
      auto db = Database::peek(at(name));
      ASSERT_TRUE(db.has_value()) << db.error().text();
      EXPECT_EQ(texts(*db, "SELECT value FROM _sys_meta WHERE key = 'display_name'"),
                std::vector<std::string>{"Late"});
      // A single ok row means that the pages of the file and those of its log fit together as one
      // database.
      EXPECT_EQ(texts(*db, "PRAGMA quick_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_EQ(peek_database_id(at(name)), id);
    EXPECT_EQ(peek_meta(at(name), "display_name"), "Late");
    // The last connection to close normally folds the log in and deletes it. After a killed writer
    // the peek is the only connection, so this shows that it does neither.
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(file_sha256(log), log_before);
    EXPECT_EQ(file_sha256(at(name)), file_before);
  }
};

TEST_F(PeekingALog, AFileOpenElsewhereIsReadFromItsLogAndKeepsIt) {
  auto writer = made("w.crv");
  write_late(writer);
  // The id is read through the writer itself, so no second ordinary connection touches the file
  // before the peeks.
  const auto id = texts(writer, "SELECT value FROM _sys_meta WHERE key = 'database_id'");
  ASSERT_EQ(id.size(), 1u);
  expect_peeks_read_the_log("w.crv", id[0]);
  // The writer goes on as before.
  run(writer, "UPDATE _sys_meta SET value = 'Later' WHERE key = 'display_name'");
  EXPECT_EQ(texts(writer, "SELECT value FROM _sys_meta WHERE key = 'display_name'"),
            std::vector<std::string>{"Later"});
}

TEST_F(PeekingALog, AFileLeftByAKilledWriterIsReadFromItsLogAndKeepsIt) {
  // The child makes its own connection after the fork, as an SQLite connection must not be carried
  // across one.
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child must never return into the test runner, so every path ends in _exit or the signal.
  // SIGKILL runs no destructors, so the database is not closed and its log stays. Exit code 3
  // means the create or the update failed, 4 that the signal did not end the process.
  if (child == 0) {
    auto db = Database::create(at("k.crv"), "Shop");
    if (!db || !db->execute("UPDATE _sys_meta SET value = 'Late' WHERE key = 'display_name'"))
      ::_exit(3);
    // The id goes out beside the file: a connection of the test's own would fold the log in.
    write_file(at("k.id"),
               texts(*db, "SELECT value FROM _sys_meta WHERE key = 'database_id'").at(0));
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  // Waiting also makes sure the writer is gone, and its file locks with it, before the peeks
  // begin.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer exited with " << WEXITSTATUS(status);
  std::ifstream id_file(at("k.id"));
  std::string id;
  ASSERT_TRUE(std::getline(id_file, id));
  expect_peeks_read_the_log("k.crv", id);
}

TEST_F(Opening, PeekTakesFormats16To20AndAsksOlderOnesToMigrate) {
  { auto db = made("m.crv"); }
  // Only the stamp is changed; the tables stay those of format 20. The case is therefore about
  // which numbers peek accepts, not about reading an older layout.
  raw_sql(at("m.crv"), "PRAGMA user_version = 16");
  EXPECT_TRUE(Database::peek(at("m.crv")).has_value());
  // The stamp is still 16, so peek read the file without migrating it.
  EXPECT_EQ(raw_texts(at("m.crv"), "PRAGMA user_version"), std::vector<std::string>{"16"});
  raw_sql(at("m.crv"), "PRAGMA user_version = 12");
  auto db = Database::peek(at("m.crv"));
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), DbError(db_error::NeedsMigrating{at("m.crv"), 12, 20}));
  EXPECT_EQ(db.error().text(), at("m.crv").native() + " needs migrating from format 12 to 20");
}

TEST_F(Opening, PathsThatLookLikeUrisStayPlainFiles) {
  // Relative "file:" names would be read as URIs by the engine; they are made absolute.
  std::filesystem::path cwd = std::filesystem::current_path();
  // The name has to be relative to begin with "file:", so the test moves into its own folder. The
  // working directory belongs to the whole process and is put back below.
  std::filesystem::current_path(dir_);
  {
    auto db = Database::create("file:odd.crv?mode=memory", "Odd");
    ASSERT_TRUE(db.has_value()) << db.error().text();
    // The path is reported as the caller gave it, not in its absolute form.
    EXPECT_EQ(db->path(), std::filesystem::path("file:odd.crv?mode=memory"));
  }
  std::filesystem::current_path(cwd);
  // Read as a URI, mode=memory would have left no file; here the whole text, question mark
  // included, is the file's name.
  EXPECT_TRUE(std::filesystem::exists(at("file:odd.crv?mode=memory")));
  auto peeked = Database::peek(at("file:odd.crv?mode=memory"));
  ASSERT_TRUE(peeked.has_value()) << peeked.error().text();
}

TEST(FileUri, EscapesEverythingButThePlainCharacters) {
  EXPECT_EQ(file_uri("/home/ann/My Shop #2.crv"), "file:/home/ann/My%20Shop%20%232.crv");
  // Escaping works byte by byte: the accented letter is two bytes in UTF-8 and becomes two
  // escapes. The question mark is escaped too, as it would otherwise start the URI's query.
  EXPECT_EQ(file_uri("/a/\xC3\xA9?x=1.crv"), "file:/a/%C3%A9%3Fx%3D1.crv");
  // The percent sign itself becomes %25, or the reader would take it for the start of an escape.
  EXPECT_EQ(file_uri("/a-b_c.d~e/50%"), "file:/a-b_c.d~e/50%25");
  // The byte FF is not valid UTF-8, so the replacement character U+FFFD takes its place, written
  // as its three bytes EF BF BD.
  EXPECT_EQ(file_uri("/bad\xFF"), "file:/bad%EF%BF%BD");
}

TEST_F(Opening, ConnectionsCarryTheProtectiveSettings) {
  auto db = made("h.crv");
  // SQLite usually has foreign keys off for a new connection, so they must be switched on each
  // time one is opened.
  EXPECT_EQ(texts(db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The value 1 is NORMAL, which in WAL mode syncs at checkpoints rather than at every commit.
  EXPECT_EQ(texts(db, "PRAGMA synchronous"), std::vector<std::string>{"1"});
  // The limit is in bytes: 16 * 1024 * 1024 = 16777216.
  EXPECT_EQ(texts(db, "PRAGMA journal_size_limit"), std::vector<std::string>{"16777216"});
  // Double-quoted strings are identifiers, never text.
  EXPECT_FALSE(db.statement("SELECT \"no such column\"").has_value());
  // orvan_fold is not built into SQLite, so this query works only if the function was registered
  // on this connection.
  EXPECT_EQ(texts(db, "SELECT orvan_fold('ABC')"), std::vector<std::string>{"abc"});
  // Defensive mode refuses writing the schema by hand.
  EXPECT_FALSE(db.execute("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = '' WHERE 0")
                   .has_value());
}

}  // namespace
}  // namespace orvan::core
