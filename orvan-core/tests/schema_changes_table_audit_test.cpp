// The declarations of a file's tables and indexes against what the program makes of its own
// catalog: every form the program leaves a table in passes, the program's own tables of
// every older format too, and each thing a file could carry besides (a check, a column, a
// default, a collation, an index on something else) is named with its table and column.

#include <gtest/gtest.h>

#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/table_audit.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/constraints.hpp"
#include "schema_changes/defaults.hpp"
#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "schema_changes/rename.hpp"
#include "schema_changes/retype.hpp"
#include "schema_changes/views.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"
#include "storage_old_formats.hpp"

namespace orvan::core::testing {
namespace {

// Carries the error's own text into the assertion, so a failed setup step says why it failed; any
// value in the result is dropped.
template <class T>
::testing::AssertionResult done(const DbResult<T>& r) {
  if (r) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.error().text();
}

// SetUp builds the tables `items` and `orders` once for each test. audit() checks the open
// database itself, while audit_with() checks a copy that has been tampered with. items_with() and
// replaced() put together the SQL that does the tampering, so the planted cases depend on the
// exact text SetUp causes to be written.
class TableAudit : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    // Every form the program leaves a table in: made whole with every kind of field, then
    // fields added to it since (each way an added field is made), a retyped field, rules,
    // a default, a unique field, a sort index, a unique pair, a summary, renames.
    FieldDef name = field("name", field_type::Text{40}, "Name");
    name.required = true;
    // Its `DEFAULT 1` is the text that the planted case "another default" replaces.
    FieldDef qty = field("qty", field_type::Integer{}, "Qty");
    qty.default_value = field_default::Value{Value::integer(1)};
    // This field and the next two each take a different kind of default that is not a stored
    // value: today's date, the present moment and an expression.
    FieldDef when = field("when", field_type::Date{}, "When");
    when.default_value = FieldDefault(field_default::Today{});
    FieldDef at = field("at", field_type::Timestamp{}, "At");
    at.default_value = FieldDefault(field_default::Now{});
    FieldDef stock = field("stock", field_type::Integer{}, "Stock");
    stock.default_value = FieldDefault(field_default::Expression{"2*3"});
    FieldDef code = field("code", field_type::Text{}, "Code");
    code.unique = true;
    ASSERT_TRUE(done(schema_changes::create_table(
        db(),
        table("items", {name, qty, when, code, field("paid", field_type::Boolean{}),
                        field("price", field_type::Decimal{2}), at, stock,
                        field("note", field_type::Memo{}), worked_out("twice", "Qty * 2")}))));
    // Made with a single field, so that everything else `orders` holds arrives through a later
    // change.
    ASSERT_TRUE(done(schema_changes::create_table(
        db(), table("orders", {field("item", field_type::Integer{})}))));

    // A plain added field with a length limit. The first test follows its check from the column
    // itself to wherever the rebuild puts it.
    FieldDef added = field("colour", field_type::Text{12}, "Colour");
    ASSERT_TRUE(done(schema_changes::add_field(db(), Identifier("items"), added)));
    FieldDef size = field("size", field_type::Integer{}, "Size");
    // A required field added to a table that already exists comes with a default, 3, because
    // records already there would have no value for it.
    size.required = true;
    size.default_value = field_default::Value{Value::integer(3)};
    ASSERT_TRUE(done(schema_changes::add_field(db(), Identifier("items"), size)));
    // SQLite's ADD COLUMN does not accept UNIQUE, so a unique field added later cannot come from
    // that statement alone.
    FieldDef tag = field("tag", field_type::Text{8}, "Tag");
    tag.unique = true;
    ASSERT_TRUE(done(schema_changes::add_field(db(), Identifier("items"), tag)));
    ASSERT_TRUE(done(
        schema_changes::add_field(db(), Identifier("items"), worked_out("label", "Name & \"!\""))));
    ASSERT_TRUE(done(schema_changes::add_field(db(), Identifier("orders"),
                                               field("on", field_type::Time{}, "On"))));
    // Here uniqueness is given to a field that already exists, which is another route than `code`,
    // unique from the start, and `tag`, unique when added.
    ASSERT_TRUE(
        done(schema_changes::set_field_unique(db(), Identifier("orders"), Identifier("on"))));
    ASSERT_TRUE(done(schema_changes::set_field_rules(db(), Identifier("orders"), Identifier("item"),
                                                     {rule::MustBeTrue{"Item > 0"}})));
    ASSERT_TRUE(
        done(schema_changes::create_sort_index(db(), Identifier("items"), Identifier("name"))));
    ASSERT_TRUE(done(schema_changes::add_unique_together(
        db(), Identifier("items"), {Identifier("name"), Identifier("code")})));
    // One item has many orders: `items._id` on one side, `orders.item` on the other. It has to be
    // saved before the view is rebuilt, since the summary below counts through the relationship's
    // name, `orders`.
    ASSERT_TRUE(done(schema_changes::save_relationship(
        db(), Relationship{"orders", Side{Identifier("items"), {Identifier("_id")}},
                           Side{Identifier("orders"), {Identifier("item")}}})));
    // A summary has a catalog row but no column in the table, so the audit must not report a
    // column as missing for it. The view made next is where it is read.
    ASSERT_TRUE(done(record_field(db(), "items", worked_out("ordered", "COUNTOF(orders)"),
                                  field_type::Integer{})));
    ASSERT_TRUE(done(schema_changes::rebuild_view(db(), Identifier("items"))));
    // Only the label changes: the column is still `qty`, which is why the planted cases below look
    // for `"qty" * 2` and expect the column name `qty`.
    ASSERT_TRUE(done(
        schema_changes::rename_field(db(), Identifier("items"), Identifier("qty"), "Quantity")));
  }

  // Uses EXPECT because ASSERT can only be used in functions that return nothing. A failed audit
  // returns an empty list, which looks like a pass to the caller, but the failure is already
  // recorded.
  std::vector<Violation> audit() {
    auto found = audit_tables(db());
    EXPECT_TRUE(found) << (found ? "" : found.error().text());
    return found.value_or(std::vector<Violation>{});
  }
  // The audit of a copy of the file into which `plant` was written as another program
  // could, its list of objects edited directly.
  std::vector<Violation> audit_with(const std::string& plant) {
    // One file name serves every case, and VACUUM INTO refuses a file that already has content, so
    // the copy of the case before is removed first.
    const fs::path copy = at("planted.crv");
    std::filesystem::remove(copy);
    // The open database is left as it was, so each case starts from the same declarations and
    // holds only its own change.
    sql("VACUUM INTO '" + copy.native() + "'");
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    // With writable_schema on, an UPDATE of sqlite_schema stores the new text without running it
    // as a declaration, so no table is rebuilt to match. Plants that are ordinary CREATE INDEX
    // statements go through the same call.
    EXPECT_EQ(sqlite3_exec(raw, ("PRAGMA writable_schema = ON; " + plant).c_str(), nullptr, nullptr,
                           &error),
              SQLITE_OK)
        << (error ? error : "") << "\n"
        << plant;
    sqlite3_free(error);
    // Closed before the copy is opened again, so the audit's connection reads the edited
    // declarations from the file.
    sqlite3_close(raw);
    auto point = Database::peek(copy);
    EXPECT_TRUE(point) << (point ? "" : point.error().text());
    if (!point) return {};
    auto found = audit_tables(*point);
    EXPECT_TRUE(found) << (found ? "" : found.error().text());
    return found.value_or(std::vector<Violation>{});
  }
  // `items` declared as it stands with `from` replaced by `to`, as a file could carry it.
  std::string items_with(const std::string& from, const std::string& to) {
    // Starts from the declaration as it stands after all of SetUp, so a case need only give the
    // piece it changes.
    std::string declared = one("SELECT sql FROM sqlite_schema WHERE name = 'items'").value_or("");
    const auto at = declared.find(from);
    // Without this a `from` that no longer occurs would leave the declaration unedited, and the
    // case would fail later with nothing to show why. The message prints both texts.
    EXPECT_NE(at, std::string::npos) << from << " in " << declared;
    // Only the first match is replaced. For "\n)" that is the closing bracket of the table, as the
    // lines inside the declaration are indented.
    if (at != std::string::npos) declared.replace(at, from.size(), to);
    return declared;
  }
  std::string replaced(const std::string& name, const std::string& declared) {
    std::string quoted;
    // The declaration is placed inside a quoted SQL string, so each single quote is doubled: '!'
    // becomes ''!''.
    for (char c : declared) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "UPDATE sqlite_schema SET sql = '" + quoted + "' WHERE name = '" + name + "'";
  }
};

// Audits the same two tables twice, before and after changes that write the declaration in another
// form, and expects no finding either time.
TEST_F(TableAudit, EveryFormTheProgramLeavesATableInIsAsItMakesIt) {
  const auto items = [&] {
    return one("SELECT sql FROM sqlite_schema WHERE name = 'items'").value_or("");
  };
  // Added fields carry their type checks in their columns.
  ASSERT_NE(items().find("\"colour\" TEXT CHECK ("), std::string::npos) << items();
  EXPECT_EQ(audit(), std::vector<Violation>{});
  // A retype rebuilds the table whole, with the added fields in the declaration's form.
  ASSERT_TRUE(done(schema_changes::change_field_type(
      db(), Identifier("items"), Identifier("paid"),
      schema_changes::field_target::Type{field_type::Integer{}, false},
      schema_changes::ChangeAuthor{"Ann", std::nullopt})));
  // `item` already has a rule from SetUp, so this gives one field both a rule and a default.
  ASSERT_TRUE(done(schema_changes::set_field_default(db(), Identifier("orders"), Identifier("item"),
                                                     field_default::Value{Value::integer(7)})));
  ASSERT_TRUE(done(
      schema_changes::set_field_required(db(), Identifier("items"), Identifier("colour"), true)));
  // Proves the declaration really has the other form by now; otherwise the second audit would only
  // repeat the first.
  ASSERT_EQ(items().find("\"colour\" TEXT CHECK ("), std::string::npos) << items();
  EXPECT_EQ(audit(), std::vector<Violation>{});
}

TEST_F(TableAudit, TheProgramsOwnTablesOfEveryOlderFormatAreAsItMadeThem) {
  // Each format gets its own file, f1.crv to f19.crv, and the trace names the format, since a
  // failed ASSERT ends the test at that one.
  for (int format = 1; format <= 19; ++format) {
    SCOPED_TRACE(format);
    const fs::path file = at("f" + std::to_string(format) + ".crv");
    make_old_database(file, format, "");
    auto old = Database::open_as_found(file);
    ASSERT_TRUE(old) << old.error().text();
    auto found = audit_tables(*old);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, std::vector<Violation>{});
  }
}

// Plants one change at a time and expects exactly one finding, with the right message key and
// names.
TEST_F(TableAudit, EachThingAFileCarriesBesidesIsNamedWithItsTableAndColumn) {
  struct Case {
    const char* what;
    std::string plant;
    std::string key;
    // The order matters: the value of the first pair must also appear in quotes in the finding's
    // detail, so the table or index to be named comes first.
    Said::Params params;
  };
  // The condition is true, so it refuses no record, but each evaluation builds a blob of 400
  // million bytes. It has to be noticed from the declaration, not from what it does to the data.
  const std::string costly = "CHECK (length(randomblob(400000000)) > 0)";
  // Where a check stands decides its key: one written on a column makes the column differ, and one
  // at table level is a check not made. An altered type check, 40 turned into 4, is reported once
  // as not made, and not also as missing; only taking it away gives `backup.checkMissing` with its
  // column.
  const Case cases[] = {
      {"a costly check on a column",
       replaced("items", items_with("\"note\" TEXT", "\"note\" TEXT " + costly)),
       "backup.columnOtherwise",
       {{"table", "items"}, {"column", "note"}}},
      {"a check that refuses every note",
       replaced("items", items_with("\"note\" TEXT", "\"note\" TEXT CHECK (note IS NULL)")),
       "backup.columnOtherwise",
       {{"table", "items"}, {"column", "note"}}},
      {"a table check of its own",
       replaced("items", items_with("\n)", ",\n  " + costly + "\n)")),
       "backup.checkNotMade",
       {{"table", "items"}}},
      {"a type check made to say something else",
       replaced("items", items_with("length(\"name\") <= 40", "length(\"name\") <= 4")),
       "backup.checkNotMade",
       {{"table", "items"}}},
      {"an extra plain column",
       replaced("items", items_with("\"note\" TEXT", "\"note\" TEXT, \"spare\" TEXT")),
       "backup.columnNotMade",
       {{"table", "items"}, {"column", "spare"}}},
      {"an extra worked-out column",
       replaced(
           "items",
           items_with("\"note\" TEXT",
                      "\"note\" TEXT, \"spy\" TEXT GENERATED ALWAYS AS (hex(\"note\")) VIRTUAL")),
       "backup.columnNotMade",
       {{"table", "items"}, {"column", "spy"}}},
      {"a worked-out column working out something else",
       replaced("items", items_with("\"qty\" * 2", "\"qty\" * 3")),
       "backup.columnOtherwise",
       {{"table", "items"}, {"column", "twice"}}},
      {"another default",
       replaced("items", items_with("DEFAULT 1", "DEFAULT (randomblob(9))")),
       "backup.columnOtherwise",
       {{"table", "items"}, {"column", "qty"}}},
      {"another collation",
       replaced("items", items_with("\"note\" TEXT", "\"note\" TEXT COLLATE NOCASE")),
       "backup.columnOtherwise",
       {{"table", "items"}, {"column", "note"}}},
      {"another type",
       replaced("items", items_with("\"note\" TEXT", "\"note\" ANY")),
       "backup.columnOtherwise",
       {{"table", "items"}, {"column", "note"}}},
      {"options the program never uses",
       replaced("items", items_with("\n)", "\n) STRICT")),
       "backup.tableOptions",
       {{"table", "items"}, {"options", "STRICT"}}},
      {"a type check taken away",
       replaced("items", items_with(",\n  CONSTRAINT \"chk_items_name_type\" CHECK (\"name\" IS "
                                    "NULL OR length(\"name\") <= 40)",
                                    "")),
       "backup.checkMissing",
       {{"table", "items"}, {"column", "name"}}},
      {"an index on an expression",
       "CREATE INDEX idx_items_cost ON items (length(note) * 2)",
       "backup.indexNotMade",
       {{"index", "idx_items_cost"}, {"table", "items"}}},
      {"an index on part of a table",
       "CREATE INDEX idx_items_some ON items (name) WHERE qty > 1",
       "backup.indexNotMade",
       {{"index", "idx_items_some"}, {"table", "items"}}},
      {"one of the program's own tables with a check of its own",
       replaced("_sys_meta", "CREATE TABLE _sys_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL " +
                                 costly + ") STRICT"),
       "backup.columnOtherwise",
       {{"table", "_sys_meta"}, {"column", "value"}}},
      {"one of the program's own indexes on an expression",
       replaced("idx_sys_signins_at", "CREATE INDEX idx_sys_signins_at ON _sys_signins (at || at)"),
       "backup.indexNotMade",
       {{"index", "idx_sys_signins_at"}, {"table", "_sys_signins"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Violation> found = audit_with(c.plant);
    // More than one finding fails too, so a single change must not be reported in two ways.
    ASSERT_EQ(found.size(), 1u) << (found.empty() ? "" : found.front().detail);
    EXPECT_EQ(found[0].invariant, "schema");
    ASSERT_TRUE(found[0].said.has_value());
    EXPECT_EQ(found[0].said->key, c.key);
    // Only the listed parameters are compared; a finding may carry others.
    for (const auto& [name, value] : c.params)
      EXPECT_EQ(found[0].said->params.at(name), value) << name;
    // This is the table's name in most cases and the index's name in the index cases.
    const std::string named = c.params.front().second;
    EXPECT_NE(found[0].detail.find("'" + named + "'"), std::string::npos) << found[0].detail;
  }
}

}  // namespace
}  // namespace orvan::core::testing
