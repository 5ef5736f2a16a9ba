// The audit of a file's schema objects against what the program makes itself: a file the
// program made, with every kind of object it makes, holds nothing foreign; each object a
// file could bring along besides is named.

#include <gtest/gtest.h>

#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/schema_audit.hpp"
#include "schema_changes/constraints.hpp"
#include "schema_changes/relationships.hpp"
#include "schema_changes/views.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::testing {
namespace {

// Fills a database through the program's own schema functions rather than by hand-written DDL, so
// the audit is measured against what those functions really create. audit() then reports on the
// file as it stands, and audit_with() on the same file with one thing planted in it.
class SchemaAudit : public SchemaDb {
 protected:
  void SetUp() override {
    // The base set-up runs first because the calls below work on its db(). A failed ASSERT in here
    // keeps the test body from running on a half-made schema.
    SchemaDb::SetUp();
    // Every kind of object the program makes: tables with their automatic indexes, a
    // unique field's index, a sort index, a unique pair, and a summary field's read view.
    ASSERT_TRUE(schema_changes::create_table(
        db(), table("customers", {field("name", field_type::Text{}, "Name"),
                                  field("code", field_type::Text{})})));
    ASSERT_TRUE(schema_changes::create_table(
        db(), table("orders", {field("customer", field_type::Integer{}),
                               field("qty", field_type::Integer{})})));
    ASSERT_TRUE(
        schema_changes::set_field_unique(db(), Identifier("customers"), Identifier("code")));
    ASSERT_TRUE(
        schema_changes::create_sort_index(db(), Identifier("customers"), Identifier("name")));
    ASSERT_TRUE(schema_changes::add_unique_together(db(), Identifier("orders"),
                                                    {Identifier("customer"), Identifier("qty")}));
    // Links customers._id to orders.customer. It is saved before the summary field that counts
    // orders is recorded.
    ASSERT_TRUE(schema_changes::save_relationship(
        db(), Relationship{"orders", Side{Identifier("customers"), {Identifier("_id")}},
                           Side{Identifier("orders"), {Identifier("customer")}}}));
    auto n = worked_out("n", "COUNTOF(orders)");
    ASSERT_TRUE(record_field(db(), "customers", n, field_type::Integer{}));
    // Rebuilt only after the field is recorded, so that the view is made with the summary field
    // known.
    ASSERT_TRUE(schema_changes::rebuild_view(db(), Identifier("customers")));
    // ANALYZE makes SQLite add its internal table sqlite_stat1, which the audit must not take for
    // a foreign one.
    sql("INSERT INTO _sys_users (login, display_name) VALUES ('ann', 'Ann'); ANALYZE");
  }

  // An audit that cannot run at all fails the test here and then yields an empty list. Without the
  // EXPECT, such a failure would look just like a file with nothing foreign in it.
  std::vector<Violation> audit() {
    auto found = audit_schema(db());
    EXPECT_TRUE(found) << (found ? "" : found.error().text());
    return found.value_or(std::vector<Violation>{});
  }
  // The audit with `plant` run first, the file then as it was.
  std::vector<Violation> audit_with(const char* plant) {
    // SQLite can roll back CREATE and DROP like any other change, so a savepoint is enough to take
    // a planted object out again and the costly set-up need not be repeated for each case.
    sql("SAVEPOINT planted");
    sql(plant);
    auto found = audit();
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it, so
    // savepoints do not pile up from one case to the next.
    sql("ROLLBACK TO planted; RELEASE planted");
    return found;
  }
};

TEST_F(SchemaAudit, EverythingTheProgramMakesIsItsOwn) {
  // These counts guard the test itself: if the set-up stopped making one of the kinds, an empty
  // audit would say nothing about that kind.
  ASSERT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 1);
  ASSERT_GE(count("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name LIKE 'idx_%'"),
            7);
  // SQLite keeps sqlite_sequence for AUTOINCREMENT columns and sqlite_stat1 for ANALYZE. Both must
  // be present for the audit to show that it accepts them.
  ASSERT_EQ(
      count("SELECT count(*) FROM sqlite_schema WHERE name IN ('sqlite_sequence', 'sqlite_stat1')"),
      2);
  EXPECT_EQ(audit(), std::vector<Violation>{});
}

TEST_F(SchemaAudit, EachObjectAFileBringsAlongIsNamed) {
  struct Case {
    const char* what;
    const char* plant;
    // The area the problem belongs to, then the sentence with the object's kind and name.
    Violation expected;
  };
  // Some cases are near misses: "_view_nobody" is named like a read view and "idx_sys_users_name"
  // starts like the program's own indexes, yet both are reported. A fitting name alone does not
  // make an object the program's own.
  const Case cases[] = {
      {"a trigger copying a field",
       "CREATE TRIGGER leak AFTER INSERT ON customers BEGIN UPDATE customers SET name = new.code; "
       "END",
       {"schema",
        "the file holds a trigger 'leak' on 'customers', which the program never makes; it would "
        "run "
        "with every change there"}},
      {"a trigger on the sign-in log",
       "CREATE TRIGGER quiet BEFORE INSERT ON _sys_signins BEGIN SELECT RAISE(IGNORE); END",
       {"schema",
        "the file holds a trigger 'quiet' on '_sys_signins', which the program never makes; it "
        "would "
        "run with every change there"}},
      {"a view of its own",
       "CREATE VIEW hashes AS SELECT password_hash FROM _sys_users",
       {"schema",
        "the file holds a view 'hashes' the program did not make, which would be read as part of "
        "the "
        "database"}},
      {"a read view of no table",
       "CREATE VIEW _view_nobody AS SELECT 1",
       {"schema",
        "the file holds a view '_view_nobody' the program did not make, which would be read as "
        "part "
        "of the database"}},
      {"a table in the program's name space",
       "CREATE TABLE _sys_extra (x)",
       {"schema",
        "the file holds a table '_sys_extra' in the program's own name space that the program does "
        "not make"}},
      {"an index on a system table",
       "CREATE INDEX idx_sys_users_name ON _sys_users (display_name)",
       {"schema",
        "the file holds an index 'idx_sys_users_name' on '_sys_users' the program did not make"}},
      {"an index named otherwise",
       "CREATE INDEX by_qty ON orders (qty)",
       {"schema", "the file holds an index 'by_qty' on 'orders' the program did not make"}},
      {"a virtual table",
       "CREATE VIRTUAL TABLE words USING fts5(w)",
       {"schema", "the file holds a virtual table 'words', which the program never makes"}},
  };
  // The whole list is compared, so one planted object must give exactly one violation. For the
  // virtual table this means that its shadow tables are not reported beside it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An FTS table brings its own shadow tables, which are tables like any of the user's.
    EXPECT_EQ(audit_with(c.plant), std::vector<Violation>{c.expected});
  }
}

// Here one of the program's own tables is replaced rather than something added. The finding falls
// under "storage" instead of "schema", and its text says that reading stopped there.
TEST_F(SchemaAudit, AnOwnTableThatIsSomethingElseIsAStorageProblem) {
  struct Case {
    const char* what;
    const char* plant;
    const char* expected;
  };
  // Selecting from the planted _sys_meta would not end: the recursion has no stop condition, so i
  // runs 1, 2, 3 and on. The audit therefore has to look at what kind of object carries the name
  // before it reads any row from it.
  const Case cases[] = {
      {"a never-ending view",
       "DROP TABLE _sys_meta; CREATE VIEW _sys_meta(key, value) AS WITH RECURSIVE n(i) AS (SELECT "
       "1 UNION ALL "
       "SELECT i + 1 FROM n) SELECT 'k', i FROM n",
       "'_sys_meta' should be one of the program's own tables and is a view here, so nothing more "
       "of the file "
       "was read"},
      {"a virtual table", "DROP TABLE _sys_finds; CREATE VIRTUAL TABLE _sys_finds USING fts5(name)",
       "'_sys_finds' should be one of the program's own tables and is a virtual table here, so "
       "nothing more of "
       "the file was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = audit_with(c.plant);
    // An ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(found.empty());
    // Only the first entry is fixed: the storage problem has to lead the list, whatever may follow
    // it.
    EXPECT_EQ(found.front(), (Violation{"storage", c.expected}));
  }
}

}  // namespace
}  // namespace orvan::core::testing
