// The inspection tool end to end, checked with the sqlite3 command-line tool and file
// digests from outside the program.

#include <cstdio>

#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::file_sha256;
using testing::raw_sql;
using testing::sqlite3_cli;

// `status` is the program's exit code, or -1 when it could not be started or did not exit
// normally. Exit codes run from 0 to 255, so -1 matches no code that a test expects.
struct Ran {
  int status;
  std::string out;
};

// Hands the command to the shell through `popen` and collects standard output until end of file.
// The arguments are pasted in unescaped, so paths must go through `q` first. Standard error is
// discarded, which means the exact output comparisons below see standard output alone.
Ran devtool(const std::string& arguments) {
  std::string command = std::string(ORVAN_DEVTOOL) + " " + arguments + " 2>/dev/null";
  Ran ran{-1, {}};
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) ran.out.append(buffer, n);
    int status = ::pclose(p);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return ran;
}

class Devtool : public testing::TempDir {
 protected:
  // Single quotes carry the temporary path through the shell as one word. A name containing an
  // apostrophe would end the quoting early.
  std::string q(const std::string& name) { return "'" + at(name).native() + "'"; }
};

TEST_F(Devtool, CreateGivesAFileTheCommandLineToolRecognises) {
  auto made = devtool("create " + q("s.crv") + " Shop");
  ASSERT_EQ(made.status, 0) << made.out;
  // Only the beginning is compared, because the database id that follows is not known in advance.
  EXPECT_TRUE(made.out.starts_with("{\"path\":\"" + at("s.crv").native() +
                                   "\",\"format\":20,\"display_name\":\"Shop\","
                                   "\"database_id\":\""))
      << made.out;
  // These values are read by a separate program, so they must be stored in the file itself. The
  // user version is the same 20 that the tool printed as `format`.
  EXPECT_EQ(
      sqlite3_cli(at("s.crv"), "PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;"),
      "1129469440\n20\nwal\n");
  EXPECT_EQ(sqlite3_cli(at("s.crv"), "SELECT * FROM _sys_roles ORDER BY id"),
            "1|Administrator|1\n2|User|0\n");
  // `sqlite3` ends the value with a newline that the JSON does not have, so only the leading 32
  // characters are searched for.
  std::string id =
      sqlite3_cli(at("s.crv"), "SELECT value FROM _sys_meta WHERE key = 'database_id'");
  EXPECT_NE(made.out.find(id.substr(0, 32)), std::string::npos);

  // A refused operation, here a path already in use, exits with 1, while a command missing its
  // arguments exits with 2.
  EXPECT_EQ(devtool("create " + q("s.crv") + " Again").status, 1);
  EXPECT_EQ(devtool("create").status, 2);
}

TEST_F(Devtool, InspectionWritesNothing) {
  ASSERT_EQ(devtool("create " + q("s.crv") + " Shop").status, 0);
  std::string before = file_sha256(at("s.crv"));
  auto peeked = devtool("peek " + q("s.crv"));
  EXPECT_EQ(peeked.status, 0);
  EXPECT_NE(peeked.out.find("\"tables\":[]"), std::string::npos) << peeked.out;
  EXPECT_EQ(devtool("check " + q("s.crv")).out, "[]\n");
  EXPECT_TRUE(devtool("fingerprint " + q("s.crv"))
                  .out.starts_with("{\"row_counts\":{\"_sys_app_tables\":0,"));
  auto described = devtool("describe " + q("s.crv") + " nothing");
  EXPECT_EQ(described.status, 1);
  EXPECT_EQ(described.out, "{\"error\":\"no table named 'nothing'\",\"said\":null}\n");
  // SQLite keeps the log and shared memory of a WAL database in side files, which the digest of
  // the main file would not reveal.
  EXPECT_FALSE(std::filesystem::exists(at("s.crv-wal")));
  EXPECT_FALSE(std::filesystem::exists(at("s.crv-shm")));
  EXPECT_EQ(file_sha256(at("s.crv")), before);
}

TEST_F(Devtool, AFileOpenInAnotherProgramIsReadWithWhatItsLogHolds) {
  // `writer` stays open to the end of the test. Closing the last connection would normally fold
  // the log into the main file and delete it, leaving nothing in the log for the tool to read.
  auto writer = Database::create(at("s.crv"), "Shop");
  ASSERT_TRUE(writer) << writer.error().text();
  auto made = schema_changes::create_table(
      *writer, testing::table("items", {testing::field("name", field_type::Text{})}));
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_GT(std::filesystem::file_size(at("s.crv-wal")), 0u);
  const std::string log = file_sha256(at("s.crv-wal"));
  auto peeked = devtool("peek " + q("s.crv"));
  EXPECT_EQ(peeked.status, 0) << peeked.out;
  EXPECT_NE(peeked.out.find("\"display_name\":\"Shop\""), std::string::npos) << peeked.out;
  EXPECT_NE(peeked.out.find("\"items\""), std::string::npos) << peeked.out;
  auto checked = devtool("check " + q("s.crv"));
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "[]\n");
  // An equal digest shows that reading neither appended to the log nor reset it.
  EXPECT_EQ(file_sha256(at("s.crv-wal")), log);
}

// The inner scope closes the database before other programs look at it. SQLite reports `hidden` as
// 2 for a virtual generated column, and plain `table_info` leaves such columns out, so `check` has
// to find the column another way to report no problems.
TEST_F(Devtool, CheckTakesACalculatedFieldsColumnForWhatItIs) {
  {
    auto db = Database::create(at("s.crv"), "Shop");
    ASSERT_TRUE(db) << db.error().text();
    auto made = schema_changes::create_table(
        *db, testing::table("items", {testing::field("name", field_type::Text{}),
                                      testing::worked_out("shout", "UPPER([name])")}));
    ASSERT_TRUE(made) << made.error().text();
  }
  EXPECT_EQ(sqlite3_cli(at("s.crv"),
                        "SELECT hidden FROM pragma_table_xinfo('items') "
                        "WHERE name = 'shout'"),
            "2\n");
  auto checked = devtool("check " + q("s.crv"));
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "[]\n");
}

TEST_F(Devtool, RefusedFilesKeepTheirBytes) {
  raw_sql(at("plain.crv"), "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  ASSERT_EQ(devtool("create " + q("new.crv") + " New").status, 0);
  // Leaving WAL mode first means the new version number is written straight to the main file. 21
  // is one more than the highest format the tool reads.
  raw_sql(at("new.crv"), "PRAGMA journal_mode = DELETE; PRAGMA user_version = 21");
  std::filesystem::create_directories(at("Dropbox"));
  // The file is created outside the folder and then moved in, so its location is the only reason
  // to refuse it.
  ASSERT_EQ(devtool("create " + q("ok.crv") + " Ok").status, 0);
  std::filesystem::rename(at("ok.crv"), at("Dropbox/ok.crv"));

  struct Case {
    std::string file;
    std::string text;
  } cases[] = {
      {"plain.crv", at("plain.crv").native() + " is not an Orvanta file"},
      {"new.crv",
       at("new.crv").native() +
           " was made by a newer version of Orvanta (format 21; this version reads up to 20). "
           "Update Orvanta to open it."},
      {"Dropbox/ok.crv", at("Dropbox/ok.crv").native() + " is inside a Dropbox folder"},
  };
  for (const auto& c : cases) {
    std::string before = file_sha256(at(c.file));
    auto ran = devtool("backup " + q(c.file) + " " + q(c.file + ".copy"));
    EXPECT_EQ(ran.status, 1) << c.file;
    EXPECT_TRUE(ran.out.starts_with("{\"error\":\"" + c.text)) << ran.out;
    EXPECT_EQ(file_sha256(at(c.file)), before) << c.file;
    EXPECT_FALSE(std::filesystem::exists(at(c.file + "-wal"))) << c.file;
    EXPECT_FALSE(std::filesystem::exists(at(c.file + ".copy"))) << c.file;
  }
  // The destination is now outside the synced folder, so the refusal comes from the source's
  // location. Unlike the unknown table above, this error fills `said` with a key and parameters.
  auto misplaced = devtool("backup " + q("Dropbox/ok.crv") + " " + q("x.crv"));
  EXPECT_NE(misplaced.out.find("\"said\":{\"key\":\"file.syncFolder\",\"params\":{\"path\":"),
            std::string::npos)
      << misplaced.out;
}

TEST_F(Devtool, BackupWritesACopyWhoseStoredFingerprintIsTheSources) {
  ASSERT_EQ(devtool("create " + q("s.crv") + " Shop").status, 0);
  // The test does not create `snap` itself, so the backup has to.
  auto ran = devtool("backup " + q("s.crv") + " " + q("snap/b.crv"));
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_TRUE(
      ran.out.starts_with("{\"path\":\"" + at("snap/b.crv").native() + "\",\"taken_at\":\""))
      << ran.out;
  // Both outputs end in a newline, so plain equality compares the stored text byte for byte with a
  // fresh fingerprint of the unchanged source.
  std::string stored = sqlite3_cli(
      at("snap/b.crv"), "SELECT value FROM _sys_meta WHERE key = 'backup_source_fingerprint'");
  EXPECT_EQ(stored, devtool("fingerprint " + q("s.crv")).out);
}

}  // namespace
}  // namespace orvan::core
