/*
 * Rebuilds the people table of a real database file in many ways and checks what survives and what
 * a refused or killed rebuild leaves behind. The fixture fills people and orders afresh for each
 * test, with indexes, a trigger, a relationship and a summary field. A typical test takes the
 * current definition from people(), edits it and hands it to rebuild_table or rebuild_table_with.
 * For failures picture() is compared before and after, while expect_clean() asks SQLite itself
 * about integrity, foreign keys and the working table.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "schema_changes/rebuild.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

class Rebuild : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    // Unique for two uses: a duplicate code must still be refused after a rebuild, and SQLite lets
    // a foreign key name people(code) as its parent only if that column is unique.
    auto code = field("code", field_type::Text{}, "Code");
    code.unique = true;
    // The limit of 12 on name is what the 19 characters of 'far too long a name' run into later.
    ASSERT_TRUE(create_table(db(), table("people", {field("name", field_type::Text{12}, "Name"),
                                                    code, field("age", field_type::Integer{}),
                                                    field("note", field_type::Memo{})})));
    ASSERT_TRUE(create_table(db(), table("orders", {field("person", field_type::Integer{}),
                                                    field("qty", field_type::Integer{})})));
    // Joins a person to the orders that hold their _id in person. With the rows below, Ann (3) has
    // two orders, Bob (7) has one and Cy (9) has none.
    ASSERT_TRUE(save_relationship(
        db(), Relationship{"orders", Side{Identifier("people"), {Identifier("_id")}},
                           Side{Identifier("orders"), {Identifier("person")}}}));
    // The ids have gaps, so a copy that renumbered records would show. The stamps differ on
    // purpose: Ann's are complete, Bob was created but not updated, and Cy has none, so NULL
    // stamps must come through as NULL.
    sql("INSERT INTO people (_id, _version, _created_at, _created_by, _updated_at, _updated_by, "
        "name, code, age, note) VALUES "
        "(3, 4, '2026-01-01 10:00:00', 'ann', '2026-02-01 10:00:00', 'bob', 'Ann', 'A', 30, 'x'),"
        "(7, 1, '2026-01-02 10:00:00', 'ann', NULL, NULL, 'Bob', 'B', 40, NULL),"
        "(9, 0, NULL, NULL, NULL, NULL, 'Cy', 'C', NULL, 'y');"
        "INSERT INTO orders (person, qty) VALUES (3, 1), (3, 2), (7, 5)");
    // The indexes cover different cases: plain columns, a column that a test drops, an expression
    // and a system column. The trigger reads both name and age, so it works only while people has
    // both.
    sql("CREATE INDEX by_age ON people (age);"
        "CREATE INDEX by_name_age ON people (name, age);"
        "CREATE INDEX by_note ON people (note);"
        "CREATE INDEX by_lower ON people (lower(name));"
        "CREATE INDEX by_stamp ON people (_updated_at);"
        "CREATE TABLE audit_log (what TEXT);"
        "CREATE TRIGGER people_aged AFTER UPDATE OF age ON people BEGIN "
        "INSERT INTO audit_log VALUES (new.name || new.age); END;");
    // orders gets a summary so that it has a view for the rebuild to remake.
    auto n = worked_out("people_count", "COUNTOF(orders)");
    // table() numbered the four stored fields 0 to 3, so 9 puts the summary after them.
    n.display_order = 9;
    ASSERT_TRUE(record_field(db(), "people", n, field_type::Integer{}));
    // Has to come after record_field, since the views are to include people_count.
    ASSERT_TRUE(rebuild_views(db()));
  }

  // Reads the definition from the database at each call, so a test edits its own copy and starts
  // from the table as it stands at that moment.
  TableDef people() {
    auto d = db().describe_table(Identifier("people"));
    EXPECT_TRUE(d) << d.error().text();
    return *d;
  }

  // Everything a rebuild could disturb: schema, records, stamps.
  std::string picture() {
    // SQLite keeps NULL as the sql of automatic indexes, and joining text to NULL gives NULL,
    // which group_concat skips; coalesce keeps those entries in the picture. In the records,
    // quote() tells a NULL from the text 'NULL' and a number from the same digits held as text.
    return one("SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), char(10)) "
               "FROM (SELECT * FROM sqlite_schema ORDER BY type, name)")
               .value_or("") +
           "\n" +
           one("SELECT group_concat(quote(_id) || quote(_version) || quote(_created_at) || "
               "quote(_created_by) || quote(_updated_at) || quote(_updated_by) || quote(name) || "
               "quote(code) || quote(age) || quote(note), char(10)) FROM people")
               .value_or("");
  }

  // A readable line for each record in _id order, with '-' for NULL. The inner query does the
  // ordering, because group_concat takes rows as they arrive.
  std::string records() {
    return one("SELECT group_concat(_id || ':' || _version || ':' || coalesce(_created_at, '-') "
               "|| ':' || coalesce(_updated_by, '-') || ':' || name || ':' || coalesce(age, '-') "
               "|| ':' || coalesce(note, '-'), ' ') FROM (SELECT * FROM people ORDER BY _id)")
        .value_or("");
  }

  // Holds after a successful rebuild and after a refused one alike: a sound file, no dangling
  // foreign keys and no working table left in the schema.
  void expect_clean() {
    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check()"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = '_sys_rebuild_tmp'"), 0);
  }
};

// Adds one field and drops another in the same rebuild, then checks records, indexes, trigger and
// constraints on the new table, first through the program and then through the sqlite3 shell.
TEST_F(Rebuild, KeepsRecordsStampsIndexesTriggersAndOtherViews) {
  auto target = people();
  auto added = field("city", field_type::Text{}, "City");
  // The default also fills the records that already exist, which is why all three show Oslo below.
  added.default_value = field_default::Value{Value::text("Oslo")};
  target.fields.push_back(added);
  std::erase_if(target.fields, [](const FieldDef& f) { return f.ident.text() == "note"; });
  ASSERT_TRUE(rebuild_table(db(), target, keep_every_field));

  EXPECT_EQ(one("SELECT group_concat(_id || ':' || _version || ':' || coalesce(_created_at, '-') "
                "|| ':' || coalesce(_updated_by, '-') || ':' || name || ':' || code || ':' || "
                "city, ' ') FROM (SELECT * FROM people ORDER BY _id)"),
            "3:4:2026-01-01 10:00:00:bob:Ann:A:Oslo 7:1:2026-01-02 10:00:00:-:Bob:B:Oslo "
            "9:0:-:-:Cy:C:Oslo");
  // by_note went with its column, and neither by_lower, on an expression, nor by_stamp, on a
  // system column, is there after the rebuild. Automatic indexes have no sql and are filtered out.
  EXPECT_EQ(one("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE "
                "type = 'index' AND tbl_name = 'people' AND sql IS NOT NULL ORDER BY name)"),
            "by_age by_name_age");
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name = "
                  "'people_aged'"),
            1);
  // Fires the trigger on the rebuilt table: new.name || new.age gives 'Ann' and 31, so the log
  // reads Ann31.
  sql("UPDATE people SET age = 31 WHERE _id = 3");
  EXPECT_EQ(one("SELECT what FROM audit_log"), "Ann31");
  // Declarations in force: the type check, the unique code, the new default.
  EXPECT_FALSE(db().execute("INSERT INTO people (name) VALUES ('far too long a name')"));
  // 'A' is already Ann's code. The insert after this one gives no code at all, which a unique
  // column accepts, because SQLite treats NULLs as distinct.
  EXPECT_FALSE(db().execute("INSERT INTO people (name, code) VALUES ('Dee', 'A')"));
  sql("INSERT INTO people (_id, name) VALUES (20, 'Dee')");
  EXPECT_EQ(one("SELECT city FROM people WHERE _id = 20"), "Oslo");
  EXPECT_NE(one("SELECT sql FROM sqlite_schema WHERE name = 'people'")
                ->find("CONSTRAINT \"chk_people_name_type\" CHECK"),
            std::string::npos);
  // The table's own view waits for the caller; the others are back.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = '_view_people'"), 0);
  expect_clean();
  // The same seen from outside the program.
  EXPECT_EQ(sqlite3_cli(db().path(), "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
  EXPECT_NE(sqlite3_cli(db().path(), "INSERT INTO people (name) VALUES ('far too long a name');")
                .find("CHECK constraint failed: chk_people_name_type"),
            std::string::npos);
  const std::string schema = sqlite3_cli(db().path(), ".schema people");
  // SetUp wrote ON people without quotes. After the rebuild the stored text quotes the table name
  // but keeps the column list as it was typed.
  EXPECT_NE(schema.find(
                "CREATE INDEX by_name_age ON \"people\" (name, age);\nCREATE TRIGGER people_aged"),
            std::string::npos)
      << schema;
}

// The callback runs as part of the rebuild. Unlike in the test above, where _view_people is
// missing after rebuild_table, here the view is back when the call returns, and the new field's
// catalog row is there with it.
TEST_F(Rebuild, WrittenInsideTheRebuildTheCatalogAndOwnViewCommitWithIt) {
  auto target = people();
  auto added = field("city", field_type::Text{}, "City");
  added.display_order = 20;
  target.fields.push_back(added);
  ASSERT_TRUE(rebuild_table_with(db(), target, keep_every_field, std::nullopt, [&](Database& d) {
    return record_field(d, "people", added, added.field_type);
  }));
  EXPECT_EQ(count("SELECT count(*) FROM _view_people WHERE people_count >= 0"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE field_ident = 'city'"), 1);
}

// Each case makes the rebuild fail for another reason, and each time schema, records, catalog and
// foreign key enforcement must be as they were before the call.
TEST_F(Rebuild, AFailureLeavesTheFileExactlyAsItWas) {
  const std::string before = picture();
  struct Case {
    const char* what;
    std::function<void(TableDef&)> change;
    const char* error;
  };
  std::vector<Case> cases{
      {"a required field without a default on a table with records",
       [](TableDef& t) {
         auto f = field("must", field_type::Integer{});
         f.required = true;
         t.fields.push_back(f);
       },
       "NOT NULL"},
      {"notes that repeat made unique",
       [](TableDef& t) {
         for (auto& f : t.fields)
           if (f.ident.text() == "note") f.unique = true;
       },
       "UNIQUE"},
      {"a formula reading another calculated field",
       [](TableDef& t) {
         auto a = worked_out("twice", "age * 2");
         a.field_type = field_type::Integer{};
         auto b = worked_out("four", "twice * 2");
         b.field_type = field_type::Integer{};
         t.fields.push_back(a);
         t.fields.push_back(b);
       },
       "twice"},
      {"a shorter text limit than the names",
       [](TableDef& t) { t.fields[0].field_type = field_type::Text{2}; }, "CHECK"},
      {"a trigger naming a dropped column",
       [](TableDef& t) {
         std::erase_if(t.fields, [](const FieldDef& f) { return f.ident.text() == "age"; });
       },
       "age"},
  };
  // Makes the notes repeat, which the unique case needs: before this they are 'x', NULL and 'y',
  // and a unique column would take them.
  sql("UPDATE people SET note = 'same'");
  const std::string same_notes = picture();
  for (const auto& c : cases) {
    auto target = people();
    c.change(target);
    // The callback writes a row of its own. Whether a case fails before or after the callback has
    // run, that row must be absent afterwards.
    auto r = rebuild_table_with(db(), target, keep_every_field, std::nullopt, [&](Database& d) {
      return d.execute("INSERT INTO _sys_meta (key, value) VALUES ('marker', '1')");
    });
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos)
        << c.what << ": " << r.error().text();
    EXPECT_EQ(picture(), same_notes) << c.what;
    EXPECT_FALSE(one("SELECT value FROM _sys_meta WHERE key = 'marker'")) << c.what;
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1) << c.what;
  }
  // Shows that picture() does notice a change in the records, so the equalities in the loop mean
  // something.
  EXPECT_NE(before, same_notes);
  expect_clean();
}

// A rebuild is judged by the violations it adds, not by those the file already has.
TEST_F(Rebuild, OnlyNewForeignKeyViolationsRefuseIt) {
  sql("CREATE TABLE kids (code TEXT REFERENCES people(code));"
      "INSERT INTO kids VALUES ('A'), ('B');"
      "CREATE TABLE orphans (p INTEGER REFERENCES people(_id));");
  // Enforcement has to be off for a moment, or SQLite would refuse an orphan whose parent 999 does
  // not exist.
  sql("PRAGMA foreign_keys = OFF; INSERT INTO orphans VALUES (999); PRAGMA foreign_keys = ON");
  ASSERT_EQ(count("SELECT count(*) FROM pragma_foreign_key_check()"), 1);
  // An old violation elsewhere does not block a rebuild.
  ASSERT_TRUE(rebuild_table(db(), people(), keep_every_field));

  // Staging new codes leaves both kids without their parent.
  Retype retype;
  retype.converted.field = Identifier("code");
  // The kids point at codes A and B, which become AA and BB, while C stays. Violations would rise
  // from the one old orphan to three, and the refusal counts the two new ones.
  retype.converted.staged = {{3, std::string("AA")}, {7, std::string("BB")}, {9, std::string("C")}};
  const std::string before = picture();
  auto r = rebuild_table_with(db(), people(), keep_every_field, retype);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "rebuilding 'people' would break 2 relationship(s); nothing was changed");
  // This refusal carries text alone, with no keyed message.
  EXPECT_EQ(r.error().message(), nullptr);
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

TEST_F(Rebuild, ForeignKeyEnforcementIsLeftAsItWas) {
  for (bool on : {true, false}) {
    sql(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    ASSERT_TRUE(rebuild_table(db(), people(), keep_every_field));
    EXPECT_EQ(count("PRAGMA foreign_keys"), on ? 1 : 0);
  }
}

// staged supplies the new values, and changed lists the records to be stamped and written to the
// history. The two lists are independent of each other.
TEST_F(Rebuild, ConvertedValuesComeFromTheStagedListAndChangedRecordsAreStamped) {
  auto target = people();
  for (auto& f : target.fields)
    if (f.ident.text() == "note") f.field_type = field_type::Integer{};
  Retype retype;
  retype.author = ChangeAuthor{"Zed", 5};
  retype.converted.field = Identifier("note");
  // Record 9 is not staged: it is left empty.
  retype.converted.staged = {{3, std::int64_t{12}}, {7, SqlNull{}}};
  // Only record 7 is listed, so it goes from version 1 to 2 under Zed's name. Record 3 gets its
  // staged 12 but keeps version 4 and bob.
  retype.converted.changed = {{7, Value::text("lots"), Value::null()}};
  ASSERT_TRUE(rebuild_table_with(db(), target, keep_every_field, retype));
  EXPECT_EQ(one("SELECT group_concat(_id || ':' || quote(note) || ':' || _version || ':' || "
                "coalesce(_updated_by, '-'), ' ') FROM (SELECT * FROM people ORDER BY _id)"),
            "3:12:4:bob 7:NULL:2:Zed 9:NULL:0:-");
  // A window of an hour instead of an exact time, because the stamp comes from the clock during
  // the test.
  EXPECT_EQ(count("SELECT count(*) FROM people WHERE _id = 7 AND _updated_at >= "
                  "datetime('now', '-1 hour')"),
            1);
  EXPECT_EQ(one("SELECT row_id || ':' || field_ident || ':' || by || ':' || by_user_id || ':' "
                "|| old || ':' || coalesce(new, '-') || ':' || kind FROM _sys_history"),
            "7:note:Zed:5:{\"type\":\"text\",\"value\":\"lots\"}:-:changed");
  // The staged values must not outlive the rebuild as a temporary table on this connection.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_temp_schema WHERE name = 'converted'"), 0);
  expect_clean();
}

TEST_F(Rebuild, AFormulaChangeStampsWithoutStagingAndOldFilesLackingAuditColumnsGetThem) {
  // Made with plain SQL rather than create_table, so the table has _id and _version but none of
  // the four audit columns.
  sql("CREATE TABLE legacy (\"_id\" INTEGER PRIMARY KEY, \"_version\" INTEGER NOT NULL DEFAULT 0, "
      "qty INTEGER);"
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('legacy', 'Legacy');"
      "INSERT INTO legacy (_id, qty) VALUES (1, 2), (2, 3);");
  auto target = db().describe_table(Identifier("legacy")).value();
  auto twice = worked_out("twice", "qty * 2");
  twice.field_type = field_type::Integer{};
  target.fields.push_back(twice);
  Retype retype;
  retype.author = ChangeAuthor{"Zed", std::nullopt};
  retype.converted.field = Identifier("twice");
  // Nothing is staged, since the formula yields the values: 2 * 2 = 4 and 3 * 2 = 6. Record 2
  // alone is listed as changed, so it alone gets version 1 and Zed.
  retype.converted.changed = {{2, Value::null(), Value::integer(6)}};
  ASSERT_TRUE(rebuild_table_with(db(), target, keep_every_field, retype));
  EXPECT_EQ(one("SELECT group_concat(_id || ':' || _version || ':' || twice || ':' || "
                "coalesce(_updated_by, '-'), ' ') FROM legacy"),
            "1:0:4:- 2:1:6:-");
  // The missing audit columns are added right after _version, ahead of the table's own fields.
  EXPECT_EQ(db().column_names(Identifier("legacy")).value(),
            (std::vector<std::string>{"_id", "_version", "_created_at", "_created_by",
                                      "_updated_at", "_updated_by", "qty", "twice"}));
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE row_id = 2 AND field_ident = 'twice'"),
            1);
}

TEST_F(Rebuild, AWorkingTableLeftBehindIsReplacedAndSystemOrMissingTablesRefused) {
  // Stands for the remains of an earlier rebuild, with columns that do not fit people, so the
  // rebuild cannot just reuse the table.
  sql("CREATE TABLE _sys_rebuild_tmp (junk TEXT)");
  ASSERT_TRUE(rebuild_table(db(), people(), keep_every_field));
  EXPECT_EQ(records(),
            "3:4:2026-01-01 10:00:00:bob:Ann:30:x 7:1:2026-01-02 10:00:00:-:Bob:40:- "
            "9:0:-:-:Cy:-:y");
  expect_clean();

  auto sys = people();
  // The mixed case shows that the reserved prefix is recognised whatever its letters' case.
  sys.ident = Identifier("_SYS_users");
  auto r = rebuild_table(db(), sys, keep_every_field);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().message(), nullptr);
  EXPECT_EQ(r.error().message()->key, "schema.systemName");
  sys.ident = Identifier("nobody");
  EXPECT_TRUE(rebuild_table(db(), sys, keep_every_field).error().is<db_error::NoSuchTable>());
}

TEST_F(Rebuild, AProcessKilledInTheMiddleLeavesTheOldTableWhole) {
  const std::string before = picture();
  auto path = db().path();
  // SQLite connections must not be carried across a fork, so the parent closes its own first and
  // the child opens another.
  db_.reset();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto opened = Database::open_wherever(path);
    // Each early way out has its own exit code, which the parent prints if the child was not
    // killed. _exit also keeps the child from running the test program's own cleanup.
    if (!opened) _exit(3);
    auto target = opened->describe_table(Identifier("people"));
    if (!target) _exit(4);
    target->fields.push_back(field("city", field_type::Text{}));
    (void)rebuild_table_with(*opened, *target, keep_every_field, std::nullopt,
                             [](Database&) -> DbResult<void> {
                               ::raise(SIGKILL);
                               // Not reached, because SIGKILL cannot be caught; it only satisfies
                               // the return type. No destructor or rollback runs in the child
                               // either.
                               return {};
                             });
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Opening the file and reading it is what makes SQLite discard the unfinished transaction.
  auto reopened = Database::open(path);
  ASSERT_TRUE(reopened) << reopened.error().text();
  // Puts the connection back where db(), picture() and TearDown look for it.
  db_.emplace(std::move(*reopened));
  EXPECT_EQ(picture(), before);
  expect_clean();
}

}  // namespace
}  // namespace orvan::core::testing
