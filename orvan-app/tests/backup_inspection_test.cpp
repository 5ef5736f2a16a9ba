// Describing a backup file: a real copy of a real database, files the storage layer
// refuses, and the rule that decides which problems make a backup unusable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_fixture.hpp"
#include "backup_fixture.hpp"
#include "engine_fixture.hpp"
#include "orvan/app/backup/inspection.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/schema_size.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using core::testing::host;


// Adds nothing to BackupFile; it gives these tests a suite name and a base whose SetUp
// PlantedSnapshot extends.
class Inspection : public testing_support::BackupFile {};

// The key of a backup error's sentence, "" when it has none.
std::string said_key(const BackupError& e) {
  // get_if gives null when the error is of another kind, and a Message may still lack its `said`.
  // Both are tested before the key is read, so such an error shows up as "" in a failed comparison
  // and not as a crash.
  const auto* m = std::get_if<BackupError::Message>(&e.kind);
  return m && m->said ? m->said->key : "";
}

// Builds known contents through the program's own calls, copies them with backup_to and compares
// each part of the report with what was put in: one table, five rows, three devices.
TEST_F(Inspection, DescribesACopyWithItsRecordsDevicesAndStamps) {
  items();
  add_items(5);
  ASSERT_TRUE(core::enrol_device(db(), "Laptop"));
  ASSERT_TRUE(core::enrol_device(db(), "Desk"));
  auto revoked = core::enrol_device(db(), "Old phone");
  ASSERT_TRUE(revoked);
  auto listed = core::list_devices(db());
  // The size is asserted before back() is used below. Which of the three gets revoked does not
  // matter: the report has to count 3 either way.
  ASSERT_TRUE(listed && listed->size() == 3);
  ASSERT_TRUE(core::revoke_device(db(), listed->back().id));
  const fs::path copy = at("copy.crv");
  // Copied after the revocation, so the copy holds a revoked device as well as two live ones.
  ASSERT_TRUE(db().backup_to(copy));

  auto report = inspect(copy);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->path, copy);
  EXPECT_EQ(report->database_name, "Shop");
  EXPECT_EQ(report->format_version, core::CURRENT_FORMAT);
  ASSERT_TRUE(report->taken_at);
  // The stamp comes from the moment of the copy, so only its length can be compared: 19
  // characters, ten for the date, a space and eight for the time.
  EXPECT_EQ(report->taken_at->size(), std::string("2025-03-14 09:30:05").size());
  EXPECT_EQ(report->bytes, fs::file_size(copy));
  EXPECT_EQ(report->tables, 1u);
  EXPECT_EQ(report->total_rows, 5);
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(report->paired_devices, 3u);  // the revoked one too

  // Every member present and in order, an empty problem list included.
  const std::string text = json::to_text(*report);
  // The start ends at the "bytes" key and the check below resumes at "tables", so the size itself
  // is not pinned in the text. The format is written out as 20 here and in the next test, while
  // the check above uses CURRENT_FORMAT: a new format needs both literals changed. The path is
  // pasted in unescaped, which holds only while it has no character JSON would escape.
  const std::string expected_start = "{\"path\":\"" + copy.string() +
                                     "\",\"database_name\":\"Shop\",\"format_version\":20,"
                                     "\"taken_at\":\"" + *report->taken_at + "\",\"bytes\":";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
  // The closing brace is part of the sought text, so paired_devices must be the last member.
  EXPECT_NE(text.find(",\"tables\":1,\"total_rows\":5,\"problems\":[],\"paired_devices\":3}"),
            std::string::npos)
      << text;
}

// Inspects the live file itself, which backup_to never wrote. The two absences differ in the JSON:
// a missing name becomes "", a missing stamp null.
TEST_F(Inspection, AFileNeverCopiedHasNoStampAndANamelessOneAnEmptyName) {
  // A backup is described as its file alone holds it, as a restore copies it: the log goes in.
  testing_support::raw_sql(
      at("e.crv"),
      "DELETE FROM _sys_meta WHERE key = 'display_name'; PRAGMA wal_checkpoint(TRUNCATE)");
  auto report = inspect(at("e.crv"));
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->database_name, "");
  EXPECT_EQ(report->taken_at, std::nullopt);
  const std::string text = json::to_text(*report);
  EXPECT_NE(text.find("\"database_name\":\"\",\"format_version\":20,\"taken_at\":null,"),
            std::string::npos)
      << text;
}

TEST_F(Inspection, DamageInsideAFileThatOpensIsReportedAndBlocks) {
  codes_with_a_broken_row();
  const fs::path copy = at("copy.crv");
  // Through a connection of its own, as the snapshot thread copies: it reads the schema
  // as the file now holds it.
  auto source = core::Database::open(at("e.crv"));
  ASSERT_TRUE(source) << source.error().text();
  auto copied = source->backup_to(copy);
  ASSERT_TRUE(copied) << copied.error().text();
  auto report = inspect(copy);
  ASSERT_TRUE(report) << report.error().text();
  // Exactly one problem, asserted before problems[0] is read: the missing code is the only damage.
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_EQ(report->problems[0].invariant, "storage");
  // These are the words of SQLite's integrity check, with the place given as table.column.
  EXPECT_NE(report->problems[0].detail.find("NULL value in codes.code"), std::string::npos)
      << report->problems[0].detail;
  EXPECT_TRUE(has_blocking_problem(report->problems));
}

// Compares the whole file byte for byte, then looks for the -wal and -shm files that SQLite can
// create beside a database even when it is only read.
TEST_F(Inspection, ReadsWithoutChangingTheFile) {
  items();
  add_items(2);
  const fs::path copy = at("copy.crv");
  ASSERT_TRUE(db().backup_to(copy));
  const std::string before = testing_support::read_file(copy);
  ASSERT_TRUE(inspect(copy));
  EXPECT_EQ(testing_support::read_file(copy), before);
  EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
  EXPECT_FALSE(fs::exists(copy.string() + "-shm"));
}

// A snapshot in the backups folder, as the program made it, then changed by someone else
// who can write there.
class PlantedSnapshot : public Inspection {
 protected:
  // The stamp in the snapshot's name, by which examine and stage find it. The tests give examine
  // 20260820-180000 as well, one hour later.
  static constexpr const char* stamp = "20260820-170000";
  // The order matters: the base makes the database that items() fills, and the folder must exist
  // before backup_to writes into it. The three records are the total_rows of 3 that later tests
  // expect. A failed assertion here makes GoogleTest skip the test's body.
  void SetUp() override {
    Inspection::SetUp();
    items();
    add_items(3);
    policy_.dir = at("backups");
    fs::create_directories(policy_.dir);
    snapshot_ = policy_.dir / snapshot_name(snapshot_stem(at("e.crv")), stamp);
    ASSERT_TRUE(db().backup_to(snapshot_));
  }
  // Only the folder is set, and no store is given, so the points in these tests are local ones.
  BackupPolicy policy_;
  fs::path snapshot_;
};

// Plants one foreign object of each sort, a table, a trigger and a view, and follows them through
// the report and each way of starting a restore.
TEST_F(PlantedSnapshot, ItsOwnTriggersViewsAndTablesAreNamedAndItIsNotRestored) {
  testing_support::raw_sql(snapshot_,
                           "CREATE TABLE _sys_spy (v TEXT);"
                           "CREATE TRIGGER spy AFTER UPDATE ON items BEGIN "
                           "INSERT INTO _sys_spy VALUES (new.name); END;"
                           "CREATE VIEW everyone AS SELECT login, password_hash FROM _sys_users;");
  auto report = inspect(snapshot_);
  ASSERT_TRUE(report) << report.error().text();
  // Runs before the count is asserted, so that an unexpected problem is printed with its detail
  // even when the number is wrong.
  for (const core::Violation& v : report->problems) EXPECT_EQ(v.invariant, "schema") << v.detail;
  ASSERT_EQ(report->problems.size(), 3u);
  // The indexes rely on the report's order, which here is the order in which the objects were
  // created: table, trigger, view.
  EXPECT_NE(report->problems[0].detail.find("'_sys_spy'"), std::string::npos);
  EXPECT_NE(report->problems[1].detail.find("trigger 'spy' on 'items'"), std::string::npos);
  EXPECT_NE(report->problems[2].detail.find("view 'everyone'"), std::string::npos);
  EXPECT_EQ(report->total_rows, 3);
  // A snapshot made of a live file like it is kept; restoring it is refused.
  EXPECT_FALSE(has_blocking_problem(report->problems));
  // The two rules differ on purpose for the same list: "schema" is not among the blocking
  // invariants, yet it is enough to refuse a restore.
  EXPECT_TRUE(refuses_restore(report->problems));

  // An examination of a refused point still succeeds: the user gets the report, with can_restore
  // false. Only staging turns the problems into an error.
  auto choice = examine(at("e.crv"), policy_, "20260820-180000", stamp);
  ASSERT_TRUE(choice) << choice.error().text();
  EXPECT_FALSE(choice->can_restore);
  EXPECT_EQ(choice->report.problems, report->problems);
  // Staging by stamp and staging by path are separate entries with separate sentences:
  // pointDamaged for a point of the list, damaged for a file given directly. Both have to refuse.
  auto staged = RestoreSession(at("e.crv"), policy_).stage(stamp);
  ASSERT_FALSE(staged);
  EXPECT_EQ(said_key(staged.error()), "backup.pointDamaged");
  auto direct = stage_restore(at("e.crv"), snapshot_);
  ASSERT_FALSE(direct);
  EXPECT_EQ(said_key(direct.error()), "backup.damaged");
  EXPECT_NE(direct.error().text().find("[schema] the file holds a trigger 'spy'"), std::string::npos)
      << direct.error().text();
  // Asks the program and looks on the disk: a refused staging may leave neither a pending restore
  // nor its file.
  EXPECT_FALSE(pending_restore(at("e.crv")));
  EXPECT_FALSE(fs::exists(sidecar(at("e.crv"), "restore-pending")));
}

// A point whose tables carry columns or checks of their own: each is named with its table
// and column, the point is not restored, and the integrity check, which would run the
// point's checks on every record, is not run on it.
TEST_F(PlantedSnapshot, ItsOwnColumnsAndChecksAreNamedAndItIsNotRestored) {
  const fs::path clean = at("clean.crv");
  fs::copy_file(snapshot_, clean);
  // `from` is replaced by `to` in the declaration of items; `key` and `column` are what the
  // problem's sentence must then carry.
  struct Case {
    const char* what;
    std::string from, to;
    std::string key, column;
  };
  // The first two change the column "name" and are reported under it; the last two leave it alone
  // and are reported under the column they add. The first check would build a blob of 400 million
  // bytes for each record, 1.2 billion over the three, if it were run. The second fails for a
  // record that has a name, so running it would add a problem to the one expected below.
  const Case cases[] = {
      {"a check that costs every insert its time and memory", "\"name\" TEXT",
       "\"name\" TEXT CHECK (length(randomblob(400000000)) > 0)", "backup.columnOtherwise", "name"},
      {"a check that refuses every name", "\"name\" TEXT", "\"name\" TEXT CHECK (name IS NULL)",
       "backup.columnOtherwise", "name"},
      {"an extra plain column", "\"name\" TEXT", "\"name\" TEXT, \"spare\" TEXT",
       "backup.columnNotMade", "spare"},
      {"an extra worked-out column", "\"name\" TEXT",
       "\"name\" TEXT, \"spy\" TEXT GENERATED ALWAYS AS (upper(\"name\")) VIRTUAL",
       "backup.columnNotMade", "spy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the untouched copy, so edits do not pile up. overwrite_existing
    // is needed because the snapshot is already there.
    fs::copy_file(clean, snapshot_, fs::copy_options::overwrite_existing);
    // Only the text of the declaration changes; the stored records stay as they were. The texts
    // are pasted between single quotes, so a case may not contain one. If `from` is not found,
    // replace() changes nothing and the case fails at can_restore. The writable_schema setting
    // belongs to the connection and ends when raw_sql closes it.
    testing_support::raw_sql(
        snapshot_, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '" +
                       c.from + "', '" + c.to + "') WHERE name = 'items'");
    auto choice = examine(at("e.crv"), policy_, "20260820-180000", stamp);
    ASSERT_TRUE(choice) << choice.error().text();
    EXPECT_FALSE(choice->can_restore);
    ASSERT_EQ(choice->report.problems.size(), 1u) << choice->report.problems.front().detail;
    const core::Violation& found = choice->report.problems.front();
    EXPECT_EQ(found.invariant, "schema");
    ASSERT_TRUE(found.said);
    EXPECT_EQ(found.said->key, c.key);
    EXPECT_EQ(found.said->params.at("table"), "items");
    EXPECT_EQ(found.said->params.at("column"), c.column);
    EXPECT_EQ(choice->report.total_rows, 3);
    ASSERT_FALSE(choice->warnings.empty());
    // The damage must be the first warning, and it carries the same problems as the report.
    const auto* damaged = std::get_if<restore_warning::Damaged>(&choice->warnings.front());
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->problems, choice->report.problems);
    // The word reaches the pages with the problem.
    EXPECT_NE(json::to_text(choice->report).find("\"said\":{\"key\":\"" + c.key + "\""),
              std::string::npos);

    auto staged = RestoreSession(at("e.crv"), policy_).stage(stamp);
    ASSERT_FALSE(staged);
    EXPECT_EQ(said_key(staged.error()), "backup.pointDamaged");
    EXPECT_FALSE(pending_restore(at("e.crv")));
    EXPECT_FALSE(fs::exists(sidecar(at("e.crv"), "restore-pending")));
  }
}

// A point whose list of objects or catalog is far larger than any the program keeps is
// refused as such, before SQLite reads the list or the catalog is described.
TEST_F(PlantedSnapshot, AHugeListOfObjectsOrCatalogIsRefusedUnread) {
  const fs::path clean = at("clean.crv");
  fs::copy_file(snapshot_, clean);
  // 7 MiB of text, the building block of the sizes below: five times for 35, with 2 more for 9,
  // twice with 3 more for 17.
  const std::string long_text(7 << 20, 'x');
  struct Case {
    const char* what;
    std::string planted;
    std::string key;
  };
  std::string tables;
  for (int i = 0; i < 5; ++i)
    tables +=
        "CREATE TABLE huge" + std::to_string(i) + " (x TEXT CHECK (x <> '" + long_text + "'));";
  // The first two reach the same refusal by different routes: five declarations of 7 MiB that are
  // too much together, and a single one of 9 MiB whose total is far below 35. The last two do the
  // same for the catalog, by 4000 added rows and by one value of 17 MiB.
  const Case cases[] = {
      {"tables whose declarations hold 35 MB", tables, "backup.schemaTooLarge"},
      {"one declaration of 9 MB",
       "CREATE TABLE huge (x TEXT CHECK (x <> '" + long_text + long_text.substr(0, 2 << 20) +
           "'));",
       "backup.schemaTooLarge"},
      {"more field rows than the tables can have",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) INSERT INTO "
       "_sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) SELECT "
       "'items', 'f' || i, "
       "'F', 'text', '{\"kind\":\"text\",\"max_len\":null}' FROM n;",
       "backup.catalogTooLarge"},
      {"a catalog value of 17 MB",
       "UPDATE _sys_field_meta SET formula = '" + long_text + long_text +
           long_text.substr(0, 3 << 20) + "' WHERE field_ident = 'name';",
       "backup.catalogTooLarge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(clean, snapshot_, fs::copy_options::overwrite_existing);
    testing_support::raw_sql(snapshot_, c.planted);
    auto report = inspect(snapshot_);
    ASSERT_TRUE(report) << report.error().text();
    // Too large is a finding inside a successful report, not an error, and it is the only finding.
    ASSERT_EQ(report->problems.size(), 1u) << report->problems.front().detail;
    ASSERT_TRUE(report->problems.front().said);
    EXPECT_EQ(report->problems.front().said->key, c.key);
    EXPECT_TRUE(refuses_restore(report->problems));
    // The check made for a restore returns the bare list of problems, and has to refuse the same
    // file as inspect does.
    auto checked = check_for_restore(snapshot_);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_TRUE(refuses_restore(*checked));
  }
}

// A list of objects whose pages do not hang together is measured as far as it holds, then
// refused in SQLite's own words, as any file it cannot read.
TEST_F(PlantedSnapshot, AListOfObjectsWhosePagesDoNotHangTogetherIsRefusedInSQLitesWords) {
  {
    // Page 1's tree says it is an index page: no list of objects is laid out so.
    const core::UniqueFd fd(::open(snapshot_.c_str(), O_WRONLY | O_CLOEXEC));
    // The block closes the descriptor before the file is read again.
    ASSERT_TRUE(fd.valid());
    const unsigned char index_leaf = 0x0A;
    // SQLite's file header takes the first 100 bytes, so offset 100 is the first byte of page 1's
    // tree, the one that tells the kind of page.
    ASSERT_EQ(::pwrite(fd.get(), &index_leaf, 1, 100), 1);
  }
  // Measuring does not fail on such a file: it returns a result marked damaged, here with no
  // object counted. The refusal comes from inspect below, as an error and not as a report with
  // problems.
  const auto measured = core::schema_size(snapshot_, 1 << 20);
  ASSERT_TRUE(measured);
  EXPECT_TRUE(measured->damaged);
  EXPECT_EQ(measured->objects, 0u);
  auto report = inspect(snapshot_);
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().text().starts_with("database: ")) << report.error().text();
  // With no report to show, examine fails outright, unlike the points above that give a choice
  // with can_restore false.
  EXPECT_FALSE(examine(at("e.crv"), policy_, "20260820-180000", stamp));
  EXPECT_FALSE(RestoreSession(at("e.crv"), policy_).stage(stamp));
  EXPECT_FALSE(pending_restore(at("e.crv")));
}

// The view has the name and columns of the real table but yields rows without end, so a query that
// went through all of them would hang the test.
TEST_F(PlantedSnapshot, ASystemTableThatIsANeverEndingViewIsRefusedUnread) {
  testing_support::raw_sql(snapshot_,
                           "DROP TABLE _sys_meta; CREATE VIEW _sys_meta(key, value) AS WITH RECURSIVE n(i) AS "
                           "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT 'display_name', i FROM n;");
  auto report = inspect(snapshot_);
  ASSERT_TRUE(report) << report.error().text();
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_EQ(report->problems[0].invariant, "storage");
  EXPECT_NE(report->problems[0].detail.find("'_sys_meta' should be one of the program's own tables"),
            std::string::npos);
  // Shows that the view was not read: its rows carry the key 'display_name' with a number, which
  // would otherwise appear as the name.
  EXPECT_EQ(report->database_name, "");
  auto choice = examine(at("e.crv"), policy_, "20260820-180000", stamp);
  ASSERT_TRUE(choice) << choice.error().text();
  EXPECT_FALSE(choice->can_restore);
  auto staged = stage_restore(at("e.crv"), snapshot_);
  ASSERT_FALSE(staged);
  EXPECT_EQ(said_key(staged.error()), "backup.damaged");
}

// One who can write the backups folder puts another file under the point's name once the
// user has examined it on the screen and before it is staged: what is staged is refused all
// the same, being examined as the staged copy itself.
TEST_F(PlantedSnapshot, AFileSwappedInAfterTheExaminationIsRefusedFromItsStagedCopy) {
  const fs::path clean = at("clean.crv");
  fs::copy_file(snapshot_, clean);
  // The live file's bytes before any attempt, compared after each refusal: a refused staging must
  // not touch the database.
  const std::string live = testing_support::read_file(at("e.crv"));
  struct Case {
    const char* name;
    const char* planted;
    const char* invariant;
    const char* detail;
  };
  // One case for each sort of refusal. The trigger is a "schema" problem. The view answers with
  // the one plausible name 'Shop', so its contents look right and only its being a view gives it
  // away, a "storage" problem.
  const Case cases[] = {
      {"a foreign trigger",
       "CREATE TRIGGER spy AFTER UPDATE ON items BEGIN UPDATE items SET name = old.name; END;", "schema",
       "trigger 'spy' on 'items'"},
      {"an own table that is a view",
       "DROP TABLE _sys_meta; CREATE VIEW _sys_meta(key, value) AS SELECT 'display_name', 'Shop';", "storage",
       "'_sys_meta' should be one of the program's own tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(clean, snapshot_, fs::copy_options::overwrite_existing);
    const fs::path planted = at("planted.crv");
    fs::copy_file(clean, planted, fs::copy_options::overwrite_existing);
    testing_support::raw_sql(planted, c.planted);
    // Inspected under its own path first, so that the later refusal is known to come from what the
    // file holds.
    ASSERT_TRUE(refuses_restore(inspect(planted).value().problems));
    // Here the clean snapshot is still in place, so the point passes. Examining and staging each
    // use a session of their own, so no session object carries the good result over.
    auto examined = RestoreSession(at("e.crv"), policy_).examine(stamp);
    ASSERT_TRUE(examined) << examined.error().text();
    ASSERT_TRUE(examined->can_restore);
    // Replaces the snapshot in one step under the same name; the stamp now leads to the planted
    // file.
    ASSERT_EQ(::rename(planted.c_str(), snapshot_.c_str()), 0);
    auto staged = RestoreSession(at("e.crv"), policy_).stage(stamp);
    ASSERT_FALSE(staged) << "the planted file was staged";
    EXPECT_EQ(said_key(staged.error()), "backup.pointDamaged");
    const auto* words = std::get_if<BackupError::Message>(&staged.error().kind);
    ASSERT_TRUE(words && words->said);
    // The whole sentence is turned to JSON so the detail is found in whichever parameter holds it.
    // The sought texts have only single quotes, which JSON leaves as they are.
    const std::string problems = json::to_text(*words->said);
    EXPECT_NE(problems.find(std::string("[") + c.invariant + "] "), std::string::npos) << problems;
    EXPECT_NE(problems.find(c.detail), std::string::npos) << problems;
    EXPECT_FALSE(pending_restore(at("e.crv")));
    EXPECT_FALSE(fs::exists(sidecar(at("e.crv"), "restore-pending")));
    // The copy under its .part name has to be gone too, not only the finished one.
    EXPECT_FALSE(fs::exists(sidecar(at("e.crv"), "restore-pending.part")));
    EXPECT_EQ(testing_support::read_file(at("e.crv")), live);
  }
  // Untouched, the point stages.
  fs::copy_file(clean, snapshot_, fs::copy_options::overwrite_existing);
  auto staged = RestoreSession(at("e.crv"), policy_).stage(stamp);
  ASSERT_TRUE(staged) << staged.error().text();
  // Staging copies the point byte for byte. The success also shows that the refusals above were
  // due to the planted files and not to the setup.
  EXPECT_EQ(testing_support::read_file(sidecar(at("e.crv"), "restore-pending")), testing_support::read_file(clean));
}

// count(*) gives its row only after the last row of n, so without the watch the endless statement
// would keep sqlite3_step from returning.
TEST(ConnectionBound, AStatementThatRunsOnIsCutAtTheBound) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
  const char* short_one = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                          "SELECT count(*) FROM n";
  struct Case {
    const char* sql;
    int rc;
    bool overran;
  };
  // The short statement counts to 1000 and must give its row untouched by the watch. Both run on
  // one connection, each under a new watch.
  for (const Case& c : {Case{short_one, SQLITE_ROW, false}, Case{endless, SQLITE_INTERRUPT, true}}) {
    SCOPED_TRACE(c.sql);
    const Progress none{};
    ConnectionWatch watch(db, 0, none, 10'000'000);
    sqlite3_stmt* st = nullptr;
    // With the v2 call, sqlite3_step returns SQLITE_INTERRUPT itself; the older prepare call would
    // give only a general error.
    ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &st, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), c.rc);
    // Finalized in each round, because sqlite3_close refuses a connection that still has a
    // statement.
    sqlite3_finalize(st);
    watch.finish();
    EXPECT_EQ(watch.overran(), c.overran);
  }
  sqlite3_close(db);
}

// A path that is not there fails as "io: ", while a folder and a text file fail as "database: ".
// Only the start is compared, since the rest of the message varies.
TEST(InspectionRefusals, NameWhatFailed) {
  testing_support::TempFolder tmp;
  testing_support::write_file(tmp / "notes.crv", "not a database at all, only some words");
  fs::create_directories(tmp / "folder.crv");
  struct Case {
    fs::path path;
    std::string begins;
  };
  const Case cases[] = {
      {tmp / "missing.crv", "io: "},
      {tmp / "folder.crv", "database: "},
      {tmp / "notes.crv", "database: "},
  };
  for (const Case& c : cases) {
    auto report = inspect(c.path);
    ASSERT_FALSE(report) << c.path;
    EXPECT_EQ(report.error().text().substr(0, c.begins.size()), c.begins)
        << c.path << ": " << report.error().text();
  }
}

// The pipe has a snapshot's name and, below, a database's first bytes, so only its file type can
// be the reason for refusing it.
TEST(InspectionRefusals, APipeNamedLikeASnapshotIsNotOpened) {
  testing_support::TempFolder tmp;
  const fs::path pipe = tmp / "e-20260820-170000.crv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Held open for writing with bytes in it, so that a reader would not wait for ever here;
  // without a writer, opening it would.
  const core::UniqueFd writer(::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  // The 15 letters and the first zero byte are the 16 bytes that begin an SQLite file. The whole
  // is 215 bytes, small enough for the pipe to take in one write.
  const std::string header = "SQLite format 3" + std::string(200, '\0');
  ASSERT_EQ(::write(writer.get(), header.data(), header.size()), static_cast<ssize_t>(header.size()));
  auto report = inspect(pipe);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().text().find("it is not a plain file"), std::string::npos) << report.error().text();
}

TEST(BlockingProblems, AreExactlyStorageAndSystemColumns) {
  struct Case {
    const char* invariant;
    bool blocks;
  };
  // The near misses show that the match is exact: a capital letter, a trailing space and a missing
  // "s" do not block.
  const Case cases[] = {{"storage", true},     {"system-columns", true}, {"references", false},
                        {"catalog", false},    {"Storage", false},       {"storage ", false},
                        {"system-column", false}, {"", false}};
  // The list check puts the tested problem second, after one that does not block, so looking at
  // the first entry alone would not pass.
  for (const Case& c : cases) {
    EXPECT_EQ(is_blocking({c.invariant, "detail"}), c.blocks) << '"' << c.invariant << '"';
    // One blocking problem among others blocks the whole list.
    EXPECT_EQ(has_blocking_problem({{"references", "a"}, {c.invariant, "b"}}), c.blocks)
        << c.invariant;
  }
  // A list without problems blocks nothing.
  EXPECT_FALSE(has_blocking_problem({}));
}

}  // namespace
}  // namespace orvan::app::backup
