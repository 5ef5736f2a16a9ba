/*
 * Adds fields and sort indexes to a small people table and checks how each one reaches the
 * database. A field may arrive by ALTER TABLE, by rebuilding the table, or, for a summary, only in
 * the catalog and a view. The tests tell these apart by the table's root page, its stored SQL and
 * its column count. Refused additions must leave the schema as it was, and indexes must survive a
 * rebuild and keep distinct names.
 */
#include <gtest/gtest.h>

#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

class Fields : public SchemaDb {
 protected:
  // The base SetUp runs first because create_table needs the database that db() returns.
  void SetUp() override {
    SchemaDb::SetUp();
    auto people = table("people", {field("name", field_type::Text{}, "Name"),
                                   field("age", field_type::Integer{}, "Age")});
    people.display_name = "People";
    ASSERT_TRUE(create_table(db(), people));
  }
  // On an empty table the records get _id 1, 2 and 3, which the orders further down refer to. Cy
  // has no age, so calculations also meet a missing value.
  void three() {
    sql("INSERT INTO people (name, age) VALUES ('Ann', 30), ('Bob', 40), ('Cy', NULL)");
  }
  // Builds a field without a display name; tests that check a sentence set one themselves. Those
  // adding several fields pass increasing orders to keep them apart.
  FieldDef made(std::string ident, FieldType type, int order = 5) {
    auto f = field(std::move(ident), type);
    f.display_order = order;
    return f;
  }
  std::string table_sql() {
    return one("SELECT sql FROM sqlite_schema WHERE name = 'people'").value_or("");
  }
  // Returns a root page number, not a tally, so it means something only when compared with an
  // earlier call.
  std::int64_t rebuilds_seen() {
    // A rebuild makes a new table, on a new root page; ALTER TABLE keeps the old one.
    return count("SELECT rootpage FROM sqlite_schema WHERE name = 'people'");
  }
};

TEST_F(Fields, InPlaceAdditionsAlterTheTableAndWriteTheCatalog) {
  three();
  auto root = rebuilds_seen();
  ASSERT_TRUE(add_field(db(), Identifier("people"), made("notes", field_type::Text{})));
  // ALTER TABLE appends the new column to the stored CREATE TABLE text, hence the leading comma in
  // the search.
  EXPECT_NE(table_sql().find(", \"notes\" TEXT"), std::string::npos) << table_sql();
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE field_ident = 'notes'"), 1);
  // No field here is a summary, so the plain table is enough and no view is made.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 0);

  auto one_ = made("rank", field_type::Integer{}, 6);
  // SQLite can add a NOT NULL column to a table with records only if it has a default that is not
  // null. The constant 1 meets that, and the three existing records read as 1.
  one_.required = true;
  one_.default_value = field_default::Value{Value::integer(1)};
  ASSERT_TRUE(add_field(db(), Identifier("people"), one_));
  EXPECT_NE(table_sql().find("\"rank\" INTEGER NOT NULL DEFAULT 1"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM people WHERE rank = 1"), 3);

  // Declared as text, but the type recorded in the catalog follows the formula: Age * 2 is an
  // integer.
  auto twice = made("twice", field_type::Text{}, 7);
  twice.formula = "Age * 2";
  ASSERT_TRUE(add_field(db(), Identifier("people"), twice));
  // Ann gives 30 * 2 = 60 and Bob 40 * 2 = 80; Cy's null age makes the product null, shown as a
  // dash.
  EXPECT_EQ(one("SELECT group_concat(coalesce(twice, '-'), ' ') FROM people"), "60 80 -");
  EXPECT_EQ(one("SELECT type_tag FROM _sys_field_meta WHERE field_ident = 'twice'"), "integer");

  auto flag = made("flag", field_type::Boolean{}, 8);
  ASSERT_TRUE(add_field(db(), Identifier("people"), flag));
  EXPECT_FALSE(db().execute("UPDATE people SET flag = 2"));  // the unnamed type check holds
  // The same root page after four additions shows that none of them rebuilt the table.
  EXPECT_EQ(rebuilds_seen(), root);
}

TEST_F(Fields, UniqueFieldsGetTheirIndexUnlessRecordsWouldRepeat) {
  three();
  auto code = made("code", field_type::Integer{});
  // The three existing records get null here, and a SQLite unique index lets nulls repeat, so the
  // index can be built.
  code.unique = true;
  ASSERT_TRUE(add_field(db(), Identifier("people"), code));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_people_code_unique'"), 1);
  EXPECT_TRUE(db().describe_table(Identifier("people"))->field(Identifier("code"))->unique);

  auto same = made("same", field_type::Integer{}, 6);
  same.unique = true;
  // The default puts 7 in all three records, so building the unique index fails.
  same.default_value = field_default::Value{Value::integer(7)};
  auto r = add_field(db(), Identifier("people"), same);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("UNIQUE"), std::string::npos) << r.error().text();
  // The column has to exist before it can be indexed, so its absence here shows that the addition
  // was undone along with the failed index. The three fields are name, age and code.
  EXPECT_EQ(db().column_names(Identifier("people"))->size(), 9u);  // 6 system + 3 fields
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE field_ident = 'same'"), 0);
}

TEST_F(Fields, DefaultsSQLiteCannotAddInPlaceRebuildTheTable) {
  three();
  auto since = made("since", field_type::Date{});
  // Today's date is an expression and not a constant, and SQLite's ALTER TABLE does not accept
  // such a default on a table with records.
  since.default_value = field_default::Today{};
  ASSERT_TRUE(add_field(db(), Identifier("people"), since));
  // The default applies to records inserted later; the rebuild copies the old ones with null and
  // does not date them today.
  EXPECT_EQ(count("SELECT count(*) FROM people WHERE since IS NULL"), 3);
  sql("INSERT INTO people (name) VALUES ('Dee')");
  EXPECT_EQ(count("SELECT count(*) FROM people WHERE since = date('now', 'localtime')"), 1);
  // A rebuilt table carries the type check as a named constraint, unlike the unnamed one that an
  // addition in place leaves.
  EXPECT_NE(table_sql().find("CONSTRAINT \"chk_people_since_type\""), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE field_ident = 'since'"), 1);
  EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
}

TEST_F(Fields, RequiredFieldsNeedAValueForExistingRecords) {
  auto must = made("must", field_type::Text{});
  must.display_name = "Must";
  must.required = true;
  // On an empty table it is added by a rebuild.
  ASSERT_TRUE(add_field(db(), Identifier("people"), must));
  EXPECT_NE(table_sql().find("\"must\" TEXT NOT NULL"), std::string::npos);

  sql("INSERT INTO people (name, must) VALUES ('Ann', 'a'), ('Bob', 'b'), ('Cy', 'c')");
  auto more = made("more", field_type::Text{}, 6);
  more.display_name = "More";
  more.required = true;
  // The same kind of field as 'must' is refused now because the table has records that would be
  // left without a value.
  auto r = add_field(db(), Identifier("people"), more);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "'More' can't be required: 'People' already has 3 row(s), and there is no value to "
            "give them. Give it a starting value, or add it optional, fill it in, then make it "
            "required.");
  EXPECT_EQ(r.error().message()->key, "schema.requiredNeedsValue");
  EXPECT_EQ(r.error().message()->params.at("count"), "3");
}

TEST_F(Fields, Refusals) {
  // The join must exist so that COUNTOF(orders) compiles; otherwise the unique summary would be
  // refused for its formula and not for being unique.
  ASSERT_TRUE(create_table(db(), table("orders", {field("person", field_type::Integer{})})));
  ASSERT_TRUE(save_relationship(
      db(), Relationship{"orders", Side{Identifier("people"), {Identifier("_id")}},
                         Side{Identifier("orders"), {Identifier("person")}}}));
  struct Case {
    const char* what;
    FieldDef field;
    // An empty text is not compared. When both text and key are empty, the case checks only that
    // the field is refused.
    std::string text;
    std::string key;  // empty: no message
  };
  // Starts from a field that would be accepted and changes what the case is about, so the refusal
  // can be put down to that change.
  auto with = [&](std::function<void(FieldDef&)> change) {
    auto f = made("extra", field_type::Integer{});
    f.display_name = "Extra";
    change(f);
    return f;
  };
  std::vector<Case> cases{
      {"a taken identifier", with([](FieldDef& f) { f.ident = Identifier("age"); }),
       "'people' already has a field called 'age'", ""},
      {"a system column", with([](FieldDef& f) { f.ident = Identifier("_version"); }),
       "'_version' is reserved", ""},
      {"a formula with a default", with([](FieldDef& f) {
         f.formula = "Age + 1";
         f.default_value = field_default::Value{Value::integer(1)};
       }),
       "", "schema.formulaWithDefault"},
      {"a unique summary", with([](FieldDef& f) {
         f.formula = "COUNTOF(orders)";
         f.unique = true;
       }),
       "", "schema.summaryRequired"},
      {"a required generated field", with([](FieldDef& f) {
         f.formula = "Age + 1";
         f.required = true;
       }),
       "'Extra' is worked out from other fields, so it cannot also be required.",
       "schema.formulaRequired"},
      {"a formula that does not compile", with([](FieldDef& f) { f.formula = "Nowhere + 1"; }), "",
       ""},
      {"a default the type cannot hold", with([](FieldDef& f) {
         f.field_type = field_type::Text{2};
         f.default_value = field_default::Value{Value::text("long")};
       }),
       "", "default.cannotHold"},
  };
  // Joins the SQL of the whole schema, so a leftover column, index or view from any case would
  // show in the comparison after the loop.
  const auto before = one("SELECT group_concat(sql, ';') FROM sqlite_schema");
  for (const auto& c : cases) {
    auto r = add_field(db(), Identifier("people"), c.field);
    // Stops the test here because the lines below read the error, which a successful result does
    // not have.
    ASSERT_FALSE(r) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text) << c.what;
    }
    if (!c.key.empty()) {
      ASSERT_NE(r.error().message(), nullptr) << c.what;
      EXPECT_EQ(r.error().message()->key, c.key) << c.what;
    } else if (!c.text.empty()) {
      EXPECT_EQ(r.error().message(), nullptr) << c.what;
    }
  }
  EXPECT_EQ(one("SELECT group_concat(sql, ';') FROM sqlite_schema"), before);
  // The name is enough for the refusal: a system table takes no added fields, however ordinary the
  // field.
  auto sys = add_field(db(), Identifier("_sys_users"), made("x", field_type::Integer{}));
  ASSERT_FALSE(sys);
  EXPECT_EQ(sys.error().message()->key, "schema.systemName");
}

TEST_F(Fields, TwoJoinedTablesWithASummaryAndACalculatedFieldReadBack) {
  auto orders = table(
      "orders", {field("person", field_type::Integer{}), field("qty", field_type::Integer{}, "Qty"),
                 field("price", field_type::Decimal{2}, "Price")});
  ASSERT_TRUE(create_table(db(), orders));
  ASSERT_TRUE(save_relationship(
      db(), Relationship{"orders", Side{Identifier("people"), {Identifier("_id")}},
                         Side{Identifier("orders"), {Identifier("person")}}}));
  auto n = made("order_count", field_type::Integer{});
  n.formula = "COUNTOF(orders)";
  ASSERT_TRUE(add_field(db(), Identifier("people"), n));
  auto total = made("total", field_type::Integer{}, 3);
  total.formula = "Qty * Price";
  ASSERT_TRUE(add_field(db(), Identifier("orders"), total));
  // Six system columns plus name and age.
  EXPECT_EQ(db().column_names(Identifier("people"))->size(), 8u);  // the summary has no column

  three();
  // The orders arrive after the summary was added, so the view must count them when it is read.
  sql("INSERT INTO orders (person, qty, price) VALUES (1, 2, 150), (1, 1, 1000), (2, 3, 5)");
  EXPECT_EQ(one("SELECT group_concat(name || ':' || order_count, ' ') FROM (SELECT * FROM "
                "_view_people ORDER BY _id)"),
            "Ann:2 Bob:1 Cy:0");
  // Counts the same orders directly from the tables as a cross-check on the view. Cy has no
  // orders, so the left join gives null, which coalesce turns into 0.
  EXPECT_EQ(one("SELECT group_concat(c.name || ':' || coalesce(k, 0), ' ') FROM (SELECT * FROM "
                "people ORDER BY _id) c LEFT JOIN (SELECT person, count(*) k FROM orders GROUP "
                "BY person) o ON o.person = c._id"),
            "Ann:2 Bob:1 Cy:0");
  // The products use the stored numbers: 2 * 150 = 300, 1 * 1000 = 1000 and 3 * 5 = 15.
  EXPECT_EQ(one("SELECT group_concat(total, ' ') FROM orders"), "300 1000 15");
  auto described = db().describe_table(Identifier("people"));
  ASSERT_TRUE(described);
  // The summary is described as a field of people although the table has no column for it.
  EXPECT_TRUE(described->field(Identifier("order_count"))->summarises);
}

TEST_F(Fields, SortIndexesAreMadeOnceAndInTheCollationForText) {
  ASSERT_TRUE(create_sort_index(db(), Identifier("people"), Identifier("age")));
  // Asking again succeeds and adds nothing; the single name found below confirms it.
  ASSERT_TRUE(create_sort_index(db(), Identifier("people"), Identifier("age")));
  // Indexes that SQLite makes for itself have null sql, so this filter leaves them out.
  EXPECT_EQ(one("SELECT group_concat(name) FROM sqlite_schema WHERE type = 'index' AND "
                "tbl_name = 'people' AND sql IS NOT NULL"),
            "idx_people_age_sort");
  EXPECT_EQ(db().index_columns("idx_people_age_sort").value(),
            (std::vector<std::optional<std::string>>{"age"}));
  ASSERT_TRUE(create_sort_index(db(), Identifier("people"), Identifier("name")));
  ASSERT_TRUE(create_sort_index(db(), Identifier("people"), Identifier("name")));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                  "AND tbl_name = 'people'"),
            2);
  EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = 'idx_people_name_sort'"),
            "CREATE INDEX \"idx_people_name_sort\" ON \"people\" (\"name\" COLLATE orvan_text)");
  // The collation goes on text fields; the index on age, an integer, is reported as not collated.
  EXPECT_TRUE(db().collated_index_on(Identifier("people"), Identifier("name")).value());
  EXPECT_FALSE(db().collated_index_on(Identifier("people"), Identifier("age")).value());

  // A rebuild puts it back under its name.
  auto since = made("since", field_type::Date{});
  // A default of today forces a rebuild, which drops the old table and its indexes with it, so
  // both have to be made again.
  since.default_value = field_default::Today{};
  ASSERT_TRUE(add_field(db(), Identifier("people"), since));
  EXPECT_EQ(db().index_columns("idx_people_age_sort").value(),
            (std::vector<std::optional<std::string>>{"age"}));
  EXPECT_TRUE(db().collated_index_on(Identifier("people"), Identifier("name")).value());

  auto missing = create_sort_index(db(), Identifier("people"), Identifier("shoe"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "there is no field 'shoe' in 'people'");
  EXPECT_EQ(missing.error().message()->key, "schema.noSuchField");
  auto nowhere = create_sort_index(db(), Identifier("ghosts"), Identifier("x"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), "no table named 'ghosts'");
}

TEST_F(Fields, IndexNamesThatWouldCollideBetweenTablesAreKeptApart) {
  ASSERT_TRUE(create_table(db(), table("order", {field("lines_qty", field_type::Integer{})})));
  ASSERT_TRUE(create_table(db(), table("order_lines", {field("qty", field_type::Integer{})})));
  // Table order with lines_qty and table order_lines with qty both lead to
  // idx_order_lines_qty_sort, and SQLite index names are shared by the whole database. The second
  // one made gets the suffix _2.
  ASSERT_TRUE(create_sort_index(db(), Identifier("order"), Identifier("lines_qty")));
  ASSERT_TRUE(create_sort_index(db(), Identifier("order_lines"), Identifier("qty")));
  // The repeated call must recognise the suffixed index as its own; otherwise it would add a
  // third.
  ASSERT_TRUE(create_sort_index(db(), Identifier("order_lines"), Identifier("qty")));
  EXPECT_EQ(one("SELECT group_concat(tbl_name || '=' || name, ' ') FROM (SELECT * FROM "
                "sqlite_schema WHERE type = 'index' AND name LIKE 'idx_order%' ORDER BY name)"),
            "order=idx_order_lines_qty_sort order_lines=idx_order_lines_qty_sort_2");
  // Letter case does not keep index names apart for SQLite either.
  auto unique = made("qty2", field_type::Integer{});
  unique.unique = true;
  // Takes the name in capitals on another table beforehand, so the unique index for qty2 has to
  // move on to _2.
  sql("CREATE INDEX \"IDX_ORDER_LINES_QTY2_UNIQUE\" ON \"order\" (lines_qty)");
  ASSERT_TRUE(add_field(db(), Identifier("order_lines"), unique));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_order_lines_qty2_unique_2' "
                  "AND tbl_name = 'order_lines'"),
            1);
}

}  // namespace
}  // namespace orvan::core::testing
