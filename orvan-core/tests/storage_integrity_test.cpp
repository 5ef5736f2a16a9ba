/*
 * Runs the integrity check over sound databases and over ones damaged on purpose, and compares
 * what it finds word for word. The damage is done in three ways: SQL on the program's own
 * connection, a raw connection with foreign keys off, and bytes written over a page of a copied
 * file. Problems in the data come back as a list of violations in a successful result, while a
 * catalog table that cannot be read makes the check itself fail.
 */
#include <fstream>

#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"
#include "orvan/core/storage/integrity.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::raw_sql;
using testing::run;

class Integrity : public testing::TempDir {
 protected:
  // A user table as the program makes them, with its catalog rows.
  static constexpr const char* healthy =
      "CREATE TABLE t (_id INTEGER PRIMARY KEY, _version INTEGER, _created_at TEXT, _created_by "
      "TEXT, "
      "_updated_at TEXT, _updated_by TEXT, a TEXT, b INTEGER);"
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('t', 'T');"
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "VALUES "
      "('t', 'a', 'A', 'text', '{}'), ('t', 'b', 'B', 'integer', '{}');";

  // A check that fails is recorded as a test failure and gives an empty list, so a test that
  // expects no findings cannot pass by mistake.
  std::vector<Violation> check(Database& db) {
    auto v = db.check_integrity();
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().text());
    return v.value_or(std::vector<Violation>{});
  }
};

TEST_F(Integrity, AHealthyDatabasePasses) {
  auto db = made("i.crv");
  EXPECT_TRUE(check(db).empty());
  // The catalog rows name a and b alone; the columns starting with an underscore need no
  // description to pass.
  run(db, healthy);
  run(db, "INSERT INTO t (a, b) VALUES ('x', 1)");
  EXPECT_TRUE(check(db).empty());
}

TEST_F(Integrity, WorkedOutFieldsAndSummariesAreNoCatalogProblem) {
  auto db = made("i.crv");
  FieldDef twice = testing::worked_out("twice", "[qty] * 2");
  twice.field_type = field_type::Integer{};
  auto made_table = schema_changes::create_table(
      db, testing::table("items", {testing::field("qty", field_type::Integer{}), twice}));
  ASSERT_TRUE(made_table) << made_table.error().text();
  // Recorded in the catalog while no statement here adds a column for it to 'items'. Its formula
  // is what keeps it from being reported like 'lost' below.
  FieldDef count = testing::field("count", field_type::Integer{});
  count.summarises = true;
  count.formula = "COUNTOF(parts)";
  ASSERT_TRUE(record_field(db, "items", count, count.field_type));
  EXPECT_EQ(check(db), std::vector<Violation>{});
  // A catalog row without a formula still needs its column.
  run(db,
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "VALUES ('items', 'lost', 'Lost', 'integer', '{}')");
  auto found = check(db);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].detail,
            "the catalog lists a field 'lost' on 'items' that has no column, so the grid will "
            "show it and every read of it will fail");
}

TEST_F(Integrity, AnOverwrittenPageIsOneStorageProblem) {
  {
    // The inner block closes the database before the copy is made: closing the last connection
    // moves the log into the main file, and only that file is copied.
    auto db = made("i.crv");
    run(db, healthy);
    run(db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO t (a, b) SELECT printf('row %d with some text to fill pages', i), i FROM n;"
        "CREATE INDEX t_a ON t(a);");
    // Orphaned permissions and a missing column would be findings too, were the file sound.
    run(db, "INSERT INTO _sys_permissions (role_id, table_ident) VALUES (2, 'gone')");
  }
  std::filesystem::copy_file(at("i.crv"), at("copy.crv"));
  auto size = std::filesystem::file_size(at("copy.crv"));
  // The junk goes to bytes 49152 to 53247, so a file of more than 81920 bytes has that whole range
  // well inside it.
  ASSERT_GT(size, 4096u * 20);
  {
    std::fstream f(at("copy.crv"), std::ios::in | std::ios::out | std::ios::binary);
    // With 4096-byte pages this is the start of page 13. Page 1, with the header and the schema's
    // root, stays as it was, so the file can still be opened and the damage is met by the check.
    f.seekp(static_cast<std::streamoff>(4096 * 12));
    std::string junk(4096, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto db = Database::peek(at("copy.crv"));
  ASSERT_TRUE(db.has_value()) << db.error().text();
  auto found = check(*db);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].invariant, "storage");
  EXPECT_TRUE(found[0].detail.starts_with("SQLite reports the file is damaged: "))
      << found[0].detail;
  // One violation gives one line, indented by two spaces and without a line break at its end.
  EXPECT_EQ(violation_lines(found), "  [storage] " + found[0].detail);
}

TEST_F(Integrity, DanglingReferencesAreListed) {
  {
    auto db = made("i.crv");
    run(db, healthy);
  }
  // With foreign keys off SQLite accepts rows whose parent is missing: no user 99 was made, and
  // `parent` has no row 5. `kids` is WITHOUT ROWID, so SQLite has no rowid to report for it and
  // the expected sentence leaves that part out.
  raw_sql(
      at("i.crv"),
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO _sys_user_roles VALUES (99, 1);"
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE kids (k INTEGER PRIMARY KEY, p INTEGER REFERENCES parent(id)) WITHOUT ROWID;"
      "INSERT INTO kids VALUES (1, 5);");
  auto db = Database::open_wherever(at("i.crv"));
  ASSERT_TRUE(db.has_value());
  auto found = check(*db);
  std::vector<std::string> refs;
  // Other findings are passed over, because `parent` and `kids` also lack catalog rows and system
  // columns.
  for (const auto& v : found) {
    if (v.invariant == "references") refs.push_back(v.detail);
  }
  // Sorted so that the order of the findings does not matter; '_sys_user_roles' comes before
  // 'kids' because the underscore sorts before small letters.
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<std::string>{
                      "a row in '_sys_user_roles' (rowid 1) points at something that no "
                      "longer exists",
                      "a row in 'kids' points at something that no longer exists"}));
}

TEST_F(Integrity, CatalogDisagreementsAndMissingSystemColumns) {
  auto db = made("i.crv");
  run(db, healthy);
  // Each change stands for one disagreement. Table t loses b, which the catalog still lists, and
  // gains extra, which it does not. 'T' differs from the real table t in case alone and still
  // counts as missing. `bare` lacks two system columns and `noid` lacks its id.
  run(db,
      "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD COLUMN extra TEXT;"
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('gone', 'Gone'), ('T', "
      "'other case');"
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "VALUES "
      "('gone', 'x', 'X', 'text', '{}'), ('gone', 'y', 'Y', 'text', '{}'), ('T', 'q', 'Q', 'text', "
      "'{}');"
      "CREATE TABLE bare (_id INTEGER PRIMARY KEY, _created_at TEXT, _created_by TEXT, _updated_by "
      "TEXT, "
      "name TEXT, size INTEGER);"
      "CREATE TABLE noid (_version INTEGER, _created_at TEXT, _created_by TEXT, _updated_at TEXT, "
      "_updated_by TEXT);"
      "INSERT INTO _sys_permissions (role_id, table_ident) VALUES (1, 'dropped'), (2, 'dropped'), "
      "(2, 't');");
  auto found = check(db);
  std::vector<std::string> lines;
  for (const auto& v : found) lines.push_back("[" + v.invariant + "] " + v.detail);
  // The order is part of the result: missing tables first, then the tables by name with their own
  // findings, then permissions. The fields listed for 'gone' and 'T' add nothing, as their missing
  // table is already reported, and the two permissions for 'dropped' make one finding.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[catalog] the catalog describes a table 'T' that does not exist, so anything "
                "referring to it "
                "will fail when it is used",
                "[catalog] the catalog describes a table 'gone' that does not exist, so anything "
                "referring to "
                "it will fail when it is used",
                "[catalog] the catalog lists a field 'b' on 't' that has no column, so the grid "
                "will show it and "
                "every read of it will fail",
                "[catalog] 'bare' has a column 'name' the catalog does not describe, so it is "
                "invisible in the "
                "app and its name and type are unrecorded",
                "[catalog] 'bare' has a column 'size' the catalog does not describe, so it is "
                "invisible in the "
                "app and its name and type are unrecorded",
                "[system-columns] 'bare' has no '_version' column, so detecting concurrent edits "
                "cannot work "
                "on it",
                "[system-columns] 'bare' has no '_updated_at' column, so detecting concurrent "
                "edits cannot "
                "work on it",
                "[system-columns] 'noid' has no '_id' column, so row identity cannot work on it",
                "[catalog] 't' has a column 'extra' the catalog does not describe, so it is "
                "invisible in the "
                "app and its name and type are unrecorded",
                "[catalog] permissions still exist for 'dropped', which has been deleted; "
                "recreating a table "
                "with that name will collide",
            }));
  // The first 23 characters reach just past the comma, which fixes `invariant` as the first key of
  // the JSON object.
  EXPECT_EQ(json::to_text(found.front()).substr(0, 23), R"({"invariant":"catalog",)");
}

TEST_F(Integrity, AMissingCatalogTableEndsTheCheck) {
  auto db = made("i.crv");
  run(db, "DROP TABLE _sys_app_tables; DROP TABLE _sys_field_meta");
  // Called directly, as the helper above would count the expected error as a failure. A missing
  // catalog table is an error from SQLite and not a violation.
  auto r = db.check_integrity();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db_error::Sqlite>());
}

}  // namespace
}  // namespace orvan::core
