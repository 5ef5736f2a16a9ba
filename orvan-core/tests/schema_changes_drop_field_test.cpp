/*
 * Drops fields from a shop database and checks what goes with them, what stays, and which readers
 * block the drop. The fixture adds stored designs that read a field, the tests call drop_field,
 * and the catalog, views and designs are then read back with SQL. Many checks go through the
 * sqlite3 tool on the file itself, so they see what was committed rather than what the open
 * connection holds. Refusals and failures are judged by comparing a full dump from before the call
 * with one from after it.
 */
#include <gtest/gtest.h>

#include "schema_changes/drop_field.hpp"
#include "schema_ops_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;
using Texts = std::vector<std::string>;

class DropField : public Shop {
 protected:
  const Identifier customers{"customers"};
  const Identifier city{"city"};

  // Everything in the file, as the sqlite3 tool writes it out.
  std::string dump() { return sqlite3_cli(at("shop.orvan"), ".dump"); }
  std::string cli(const std::string& sql) { return sqlite3_cli(at("shop.orvan"), sql); }

  // Splits a refusal into its sentence and its structured message. If the drop succeeded there is
  // no error to read, so it records a failure and returns empty values, and the caller's
  // comparisons fail as well.
  std::pair<std::string, Said> refusal(const DbResult<void>& r) {
    if (r) {
      ADD_FAILURE() << "the drop was carried out";
      return {};
    }
    // An error may carry no structured message; an empty Said then stands in, so a key comparison
    // fails instead of following a null pointer.
    const Said* said = r.error().message();
    return {r.error().text(), said ? *said : Said()};
  }

  // The readers of customers.city, with the two tests that block its drop taken out.
  void readers_without_tests() {
    // The rows for 'Buttons' and 'Tidy' have to exist before the updates below, because an UPDATE
    // that matches no row succeeds silently and would leave the blocking tests in place.
    every_kind_of_reader();
    // The button still reads City, but in the formula of a set_field step and not in a test, so it
    // no longer blocks the drop.
    sql("UPDATE _sys_forms SET definition = " +
        quoted_sql(form_json("Buttons", button("Set", R"({"step":"set_field","field":"region",)"
                                                      R"("formula":"City"})"))) +
        " WHERE name = 'Buttons'");
    // The macro likewise keeps a reader of city, its sort_by step, without testing it.
    sql("UPDATE _sys_macros SET definition = " +
        quoted_sql(R"({"name":"Tidy","steps":[{"step":"sort_by","field":"city"},)"
                   R"({"step":"show_all"}]})") +
        " WHERE name = 'Tidy'");
    // Read across a join from the far side, by a summary of another table.
    FieldDef greatest = field("greatest", field_type::Text{}, "Greatest city");
    // City here is the customers' field, reached through the join, so dropping it has to remove a
    // field of orders too.
    greatest.formula = "GREATESTOF([Orders of a customer], City)";
    add("orders", greatest);
  }
};

TEST_F(DropField, RefusalsNameTheReasonAndChangeNothing) {
  every_kind_of_reader();
  auto parts = table(
      "parts", {field("price", field_type::Integer{}, "Price"), worked_out("twice", "Price * 2")});
  parts.display_name = "Parts";
  make(parts);
  // Taken once all the tables are made, so the comparison at the end covers the four cases and the
  // missing table together.
  const std::string before = dump();
  struct Case {
    std::string table, field, key;
    Said::Params params;
    std::string sentence;
  };
  // A field that does not exist is reported by the identifiers given; the other refusals use
  // display names, which is why suppliers.city appears as 'Depot'. In parts, 'twice' is a second
  // field, yet it is calculated from price, so price is refused as the last typed field and not as
  // the last field.
  for (const auto& c : std::vector<Case>{
           {"customers",
            "nowhere",
            "schema.noSuchField",
            {{"field", "nowhere"}, {"table", "customers"}},
            "there is no field 'nowhere' in 'customers'"},
           {"suppliers",
            "city",
            "drop.onlyField",
            {{"field", "Depot"}, {"table", "Suppliers"}},
            "'Depot' is the only field in 'Suppliers'; delete the table instead"},
           {"parts",
            "price",
            "drop.onlyTyped",
            {{"field", "Price"}, {"table", "Parts"}},
            "'Price' is the only field in 'Parts' that is not worked out from others; delete the "
            "table instead"},
           {"customers",
            "city",
            "drop.readByTest",
            {{"field", "City"}, {"table", "Customers"}},
            "'City' is read by the tests in the button 'Check' on the form 'Buttons', the macro "
            "'Tidy' on 'Customers' — change the tests first"},
       }) {
    auto [sentence, said] = refusal(drop_field(db(), Identifier(c.table), Identifier(c.field)));
    EXPECT_EQ(said.key, c.key) << c.field;
    for (const auto& [name, value] : c.params) EXPECT_EQ(said.params[name], value) << name;
    EXPECT_EQ(sentence, c.sentence);
    // This refusal also lists its uses, numbered from 1, each with a key for the kind of place:
    // the button first, then the macro.
    if (c.key == "drop.readByTest") {
      EXPECT_EQ(said.params["count"], "2");
      EXPECT_EQ(said.params["uses.1Key"], "drop.testOnButton");
      EXPECT_EQ(said.params["uses.2Key"], "drop.testInMacro");
    }
  }
  // A missing table is told apart by the kind of error, not by a message key.
  auto gone = drop_field(db(), Identifier("nothing"), city);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<db_error::NoSuchTable>(gone.error().kind()));
  EXPECT_EQ(dump(), before);
}

TEST_F(DropField, TheFieldGoesWithAllThatCannotStandWithoutIt) {
  readers_without_tests();
  // Orders loses its summary 'greatest' in this drop. A summary has no column, so the stored
  // CREATE TABLE text must come out identical.
  const std::string orders_sql = cli("SELECT sql FROM sqlite_schema WHERE name = 'orders';");
  ASSERT_TRUE(drop_field(db(), customers, city));

  // The column, its unique-together index and the calculated field reading it are gone;
  // the table's other columns, rows and the look-alike fields of other tables stay.
  const std::string schema = cli(".schema customers");
  EXPECT_EQ(schema.find("city"), std::string::npos) << schema;
  EXPECT_EQ(schema.find("together_name_city"), std::string::npos);
  EXPECT_NE(schema.find("\"region\""), std::string::npos);
  EXPECT_EQ(cli("SELECT sql FROM sqlite_schema WHERE name = 'orders';"), orders_sql)
      << "the summaries' table is not rebuilt";
  // Matching is by table as well as identifier: orders.city and suppliers.city stay, while
  // orders.greatest is gone.
  EXPECT_EQ(cli("SELECT table_ident || '.' || field_ident FROM _sys_field_meta ORDER BY 1;"),
            "customers.name\ncustomers.region\norders.amount\norders.city\norders.customer\n"
            "suppliers.city\n");
  // The join on it, with its pairs; the rule testing it; the highlight testing it.
  EXPECT_EQ(cli("SELECT name FROM _sys_relationships ORDER BY name;"),
            "Orders of a customer\nSuppliers by region\n");
  // Counts field pairs whose relationship no longer exists, which would be left behind if the
  // join's row were deleted alone.
  EXPECT_EQ(cli("SELECT count(*) FROM _sys_relationship_fields WHERE relationship NOT IN "
                "(SELECT id FROM _sys_relationships);"),
            "0\n");
  EXPECT_EQ(cli("SELECT coalesce(rules, 'none') FROM _sys_field_meta WHERE field_ident = "
                "'region';"),
            "none\n");
  EXPECT_EQ(cli("SELECT json_array_length(formatting) FROM _sys_field_meta WHERE table_ident = "
                "'customers' AND field_ident = 'name';"),
            "1\n");

  // No stored design names the field any more. Depots shows the suppliers' city, and
  // Broken does not read, so it stays as stored.
  EXPECT_EQ(cli("SELECT name FROM _sys_forms WHERE table_ident = 'customers' AND definition "
                "LIKE '%city%' AND name NOT IN ('Broken', 'Depots') ORDER BY name;"),
            "");
  // The answer 1 means that the form is still there and its sort is gone; a deleted form would
  // give no row and so no output.
  EXPECT_EQ(cli("SELECT json_extract(definition, '$.items[0].sort') IS NULL FROM _sys_forms "
                "WHERE name = 'Buyer';"),
            "1\n");
  EXPECT_EQ(cli("SELECT name FROM _sys_macros WHERE definition LIKE '%city%' ORDER BY name;"),
            "Elsewhere\n")
      << "only the orders' macro on their own city";
  EXPECT_EQ(cli("SELECT table_ident || ':' || name FROM _sys_finds ORDER BY 1;"),
            "customers:Named\norders:Shipped\n");
  EXPECT_EQ(cli("SELECT name FROM _sys_reports ORDER BY name;"), "Depot list\nShip list\n");
  EXPECT_EQ(cli("SELECT name FROM _sys_queries ORDER BY name;"), "Ship cities\nSorted\n");
  // The row filter is replaced by false, which no record satisfies, and is not simply cleared.
  EXPECT_EQ(cli("SELECT p.row_filter FROM _sys_permissions p JOIN _sys_roles r ON r.id = "
                "p.role_id WHERE r.name = 'Clerks';"),
            "false\n");
  EXPECT_EQ(cli("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
  EXPECT_EQ(count("SELECT count(*) FROM customers"), 0);
}

TEST_F(DropField, RecordsKeepTheirOtherValuesAndStamps) {
  sql("INSERT INTO customers (name, city, region) VALUES ('Ann', 'Oslo', 'North'), ('Bo', "
      "'Rome', 'South')");
  // Gives Bo a stamp other than 0, so a copy that reset the stamps would show up as 2:Bo:South:0.
  sql("UPDATE customers SET _version = 4 WHERE name = 'Bo'");
  ASSERT_TRUE(drop_field(db(), customers, city));
  EXPECT_EQ(rows("SELECT _id || ':' || name || ':' || region || ':' || _version FROM customers "
                 "ORDER BY _id"),
            (Texts{"1:Ann:North:0", "2:Bo:South:4"}));
}

TEST_F(DropField, ASummaryNoFieldReadsGoesWithoutARebuild) {
  FieldDef count_of = field("cities", field_type::Integer{}, "Same city");
  count_of.formula = "COUNTOF([Orders by city])";
  add("orders", count_of);
  const std::string orders_sql = cli("SELECT sql FROM sqlite_schema WHERE name = 'orders';");
  const std::string in_view =
      "SELECT count(*) FROM pragma_table_info('_view_orders') WHERE name = 'cities'";
  ASSERT_EQ(count(in_view), 1);
  ASSERT_TRUE(drop_field(db(), Identifier("orders"), Identifier("cities")));
  EXPECT_EQ(cli("SELECT sql FROM sqlite_schema WHERE name = 'orders';"), orders_sql);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE field_ident = 'cities'"), 0);
  EXPECT_EQ(count(in_view), 0);
}

TEST_F(DropField, OnlyTheRulesThatTestTheFieldGo) {
  auto people = table("people", {field("age", field_type::Integer{}, "Age"),
                                 field("height", field_type::Integer{}, "Height"),
                                 field("note", field_type::Text{}, "Note")});
  people.display_name = "People";
  // Height loses the rule that reads Age and keeps the range from 0; note has a single rule, which
  // reads Age, so its rules end up null and not an empty list.
  people.fields[1].rules = {rule::MustBeTrue{"Height > Age"},
                            rule::Between{Value::integer(0), std::nullopt}};
  people.fields[2].rules = {rule::MustBeTrue{"Age > 1"}};
  make(people);
  ASSERT_TRUE(drop_field(db(), Identifier("people"), Identifier("age")));
  EXPECT_EQ(rows("SELECT field_ident || ':' || coalesce(rules, 'none') FROM _sys_field_meta "
                 "WHERE table_ident = 'people' ORDER BY field_ident"),
            (Texts{R"(height:[{"rule":"between","from":{"type":"integer","value":0},"to":null}])",
                   "note:none"}));
  // The check that stays is the table's own, as the sqlite3 tool enforces it.
  EXPECT_NE(cli("INSERT INTO people (height) VALUES (-1);").find("CHECK constraint failed"),
            std::string::npos);
  // The count of 1 also shows that the refused -1 was not stored.
  EXPECT_EQ(cli("INSERT INTO people (height) VALUES (3); SELECT count(*) FROM people;"), "1\n");
}

TEST_F(DropField, AWorkedOutFieldGoesAlone) {
  auto parts = table(
      "parts", {field("price", field_type::Integer{}, "Price"), worked_out("twice", "Price * 2")});
  make(parts);
  // Price remains as a typed field, so neither of the last-field refusals applies.
  ASSERT_TRUE(drop_field(db(), Identifier("parts"), Identifier("twice")));
  EXPECT_EQ(rows("SELECT field_ident FROM _sys_field_meta WHERE table_ident = 'parts'"),
            Texts{"price"});
  EXPECT_EQ(cli(".schema parts").find("twice"), std::string::npos);
}

// A failure at the last write, and a process killed in the middle of the copy, leave the
// file exactly as it was.
TEST_F(DropField, AFailedOrKilledDropLeavesEverythingAsItWas) {
  readers_without_tests();
  sql("INSERT INTO customers (name, city, region) VALUES ('Ann', 'Oslo', 'North'), ('Bo', "
      "'Rome', 'South'), ('Cy', 'Bonn', 'West')");
  // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the dumps match
  // only if drop_field rolls back its earlier writes itself.
  sql("CREATE TRIGGER refuse_join_delete BEFORE DELETE ON _sys_relationships BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  const std::string before = dump();
  EXPECT_FALSE(drop_field(db(), customers, city));
  EXPECT_EQ(dump(), before);
  sql("DROP TRIGGER refuse_join_delete");

  // A second dump is needed because the first one contains the trigger.
  const std::string whole = dump();
  // Closes the fixture's own connection first; the killed process works on the Database handed to
  // the callback.
  db_.reset();
  killed_while_copying(at("shop.orvan"), [](Database& opened) {
    (void)drop_field(opened, Identifier("customers"), Identifier("city"));
  });
  EXPECT_EQ(cli("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
  EXPECT_EQ(dump(), whole);
}

}  // namespace
}  // namespace orvan::core::testing
