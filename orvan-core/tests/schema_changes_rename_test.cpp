/*
 * Checks that changing a field's display name rewrites the stored formulas that refer to that
 * field, and that a refused or failing rename leaves the stored texts as they were. SetUp gives
 * two tables a field shown as Qty and plants that name in rules, highlights, row filters, forms
 * and macros. designs() then reads those texts back as four strings, so a test can search one of
 * them or compare the whole list before and after. The identifier qty stays fixed throughout;
 * formulas follow the display name.
 */
#include <gtest/gtest.h>

#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "schema_changes/rename.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// Items with Qty and Price; Lines, whose items join on Line, whose Total sums the items' Qty
// and whose Twice reads its own Qty.
class Rename : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto qty = field("qty", field_type::Integer{}, "Qty");
    // Only MustBeTrue carries formula text that a rename has to rewrite. Between holds plain
    // values, here zero or more with no upper limit.
    qty.rules = {rule::MustBeTrue{"Qty >= 0"}, rule::Between{Value::integer(0), std::nullopt}};
    auto price = field("price", field_type::Integer{}, "Price");
    price.rules = {rule::MustBeTrue{"Price < Qty * 100"}};
    price.formatting = {Highlight{"Qty > 3", "Bold"}};
    sql("INSERT INTO _sys_styles (name, definition) VALUES ('Bold', '{}')");
    auto items = table("items", {field("name", field_type::Text{}, "Name"), qty, price,
                                 field("line", field_type::Integer{}, "Line")});
    items.display_name = "Items";
    ASSERT_TRUE(create_table(db(), items));
    ASSERT_TRUE(create_table(db(), table("lines", {field("item", field_type::Integer{}, "Item"),
                                                   field("qty", field_type::Integer{}, "Qty")})));
    // Saved before Total is added, because SUMOF(stock, Qty) refers to this relationship by name.
    // Qty in that formula is the one in items, whereas Qty in Twice below is the field of lines
    // itself.
    ASSERT_TRUE(save_relationship(
        db(), Relationship{"stock", Side{Identifier("lines"), {Identifier("_id")}},
                           Side{Identifier("items"), {Identifier("line")}}}));
    auto total = field("total", field_type::Integer{}, "Total");
    total.formula = "SUMOF(stock, Qty)";
    ASSERT_TRUE(add_field(db(), Identifier("lines"), total));
    auto twice = field("twice", field_type::Integer{}, "Twice");
    twice.formula = "Qty * 2";
    ASSERT_TRUE(add_field(db(), Identifier("lines"), twice));
    // An UPDATE touches only rows that exist, so this relies on creating the tables having put
    // permission rows there for both.
    sql("UPDATE _sys_permissions SET row_filter = 'Qty > 1' WHERE table_ident IN ('items', "
        "'lines')");
    // Three forms: one whose formula must follow the rename, one whose JSON breaks off in the
    // middle, and one on lines with the same step text, which must stay because its Qty is another
    // field.
    sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES
        ('items', 'Main', '{"name":"Main","items":[{"item":"button","label":"Up","at":{"x":1,"y":1,"w":5,"h":2},"steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"}]}]}'),
        ('items', 'Cut', '{"name":"Cut","items":[{"item":"button","label":"Up","steps":[{"step":"set_field","formula":"Qty"'),
        ('lines', 'Other', '{"name":"Other","items":[{"item":"button","label":"Up","at":{"x":1,"y":1,"w":5,"h":2},"steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"}]}]}'))");
    sql(R"(INSERT INTO _sys_macros (table_ident, name, definition) VALUES
        ('items', 'Bump', '{"name":"Bump","steps":[{"step":"only_if","when":"Qty < 9"},{"step":"set_field","field":"qty","formula":"Qty + 2"}]}'))");
  }
  // Every stored text that could name a field, in one list, for before-and-after checks.
  std::vector<std::string> designs() {
    // The tests index this list by position: 0 is field metadata, 1 row filters, 2 forms, 3
    // macros. The ordered subqueries keep the joined metadata and forms in a steady order.
    std::vector<std::string> out;
    for (const char* q :
         {"SELECT group_concat(table_ident || '.' || field_ident || ':' || display_name || ':' || "
          "coalesce(formula, '') || ':' || coalesce(rules, '') || ':' || coalesce(formatting, "
          "''), ' | ') FROM (SELECT * FROM _sys_field_meta ORDER BY table_ident, field_ident)",
          "SELECT group_concat(row_filter, ' | ') FROM _sys_permissions",
          "SELECT group_concat(definition, ' | ') FROM (SELECT * FROM _sys_forms ORDER BY id)",
          "SELECT group_concat(definition, ' | ') FROM _sys_macros"})
      out.push_back(one(q).value_or(""));
    return out;
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(Rename, EveryTextNamingTheFieldFollowsAndNothingElse) {
  // The blanks around the new name are trimmed before it is stored. The space inside it is why
  // formulas must then write [On hand] in brackets.
  ASSERT_TRUE(rename_field(db(), Identifier("items"), Identifier("qty"), "  On hand "));
  const auto d = designs();
  EXPECT_EQ(db().describe_table(Identifier("items"))->field(Identifier("qty"))->display_name,
            "On hand");
  EXPECT_TRUE(has(d[0], "lines.total:Total:SUMOF(stock, [On hand])")) << d[0];
  EXPECT_TRUE(has(d[0], "lines.twice:Twice:Qty * 2")) << "the other table's own Qty stays";
  EXPECT_TRUE(has(d[0], R"("formula":"[On hand] >= 0")")) << d[0];
  EXPECT_TRUE(has(d[0], R"("formula":"Price < [On hand] * 100")")) << d[0];
  EXPECT_TRUE(has(d[0], R"([{"when":"[On hand] > 3","style":"Bold"}])")) << d[0];
  // The row filters are joined without an ORDER BY, so either order is accepted.
  EXPECT_TRUE(has(d[1], "[On hand] > 1 | Qty > 1") || has(d[1], "Qty > 1 | [On hand] > 1")) << d[1];
  // The step points at its field by identifier, so "qty" stays while the formula beside it
  // changes.
  EXPECT_TRUE(has(d[2], R"("field":"qty","formula":"[On hand] + 1")")) << d[2];
  // The separator straight after "Qty" shows that the broken text still ends where it was cut.
  EXPECT_TRUE(has(d[2], R"("formula":"Qty" | )")) << "an unreadable form is left as it was";
  EXPECT_TRUE(has(
      d[2],
      R"("name":"Other","items":[{"item":"button","label":"Up","at":{"x":1,"y":1,"w":5,"h":2},"steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"}]}]})"))
      << d[2];
  EXPECT_TRUE(has(d[3], R"("when":"[On hand] < 9")")) << d[3];
  EXPECT_TRUE(has(d[3], R"("formula":"[On hand] + 2")")) << d[3];
  // The column and what reads it are unchanged.
  sql("INSERT INTO items (name, qty, price) VALUES ('a', 2, 10)");
  // count() returns the number the query selects, here the stored quantity 2 of the single row.
  EXPECT_EQ(count("SELECT qty FROM items"), 2);
}

TEST_F(Rename, RefusalsAndAFailureHalfWayChangeNothing) {
  const auto before = designs();
  struct Case {
    const char* what;
    std::string field;
    std::string name;
    std::string key;
  };
  // A name of only spaces and a tab counts as empty once trimmed.
  for (const Case& c : std::vector<Case>{{"blanks", "qty", " \t ", "schema.fieldNeedsName"},
                                         {"no such field", "nope", "X", "schema.noSuchField"}}) {
    auto r = rename_field(db(), Identifier("items"), Identifier(c.field), c.name);
    ASSERT_FALSE(r) << c.what;
    ASSERT_NE(r.error().message(), nullptr) << c.what;
    EXPECT_EQ(r.error().message()->key, c.key) << c.what;
  }
  // The last write of a rename fails: the rewrites made before it are undone with it.
  sql("CREATE TRIGGER stop BEFORE UPDATE OF display_name ON _sys_field_meta BEGIN SELECT "
      "RAISE(ABORT, 'stopped'); END");
  auto r = rename_field(db(), Identifier("items"), Identifier("qty"), "On hand");
  ASSERT_FALSE(r);
  // Finding the trigger's own text shows that the rename got as far as the blocked write and was
  // not refused earlier.
  EXPECT_TRUE(has(r.error().text(), "stopped")) << r.error().text();
  EXPECT_EQ(designs(), before);
  sql("DROP TRIGGER stop");
  // The same call succeeds once the trigger is gone, so the trigger alone stopped it and the
  // failed attempt left nothing in the way.
  ASSERT_TRUE(rename_field(db(), Identifier("items"), Identifier("qty"), "On hand"));
  EXPECT_NE(designs(), before);
}

}  // namespace
}  // namespace orvan::core::testing
