/*
 * Checks the settings of a field that leave its stored values alone: default value, highlights and
 * place in the display order. Each test works on a small Items table with two records, makes an
 * accepted change and reads it back from the schema or the field metadata, then runs a list of
 * refusals and compares their keys or sentences. Changes to a default are watched through the
 * table's root page, which moves when the table is rebuilt. The last test sends reserved table
 * names to a range of schema functions and expects the same refusal from each.
 */
#include <gtest/gtest.h>

#include "schema_changes/calculated.hpp"
#include "schema_changes/defaults.hpp"
#include "schema_changes/field_order.hpp"
#include "schema_changes/fields.hpp"
#include "schema_changes/rebuild.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// The fixture gives qty a default of 0 and price none, so both kinds of unchanged request can be
// tried. The two records have quantities 5 and 0, which makes the calculated field 10 and 0. The
// styles Bold and Red are added because a highlight may only name a style that exists.
class Defaults : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto qty = field("qty", field_type::Integer{}, "Qty");
    qty.default_value = field_default::Value{Value::integer(0)};
    auto twice = worked_out("twice", "Qty * 2");
    twice.display_name = "Twice";
    auto items = table("items", {field("name", field_type::Text{4}, "Name"), qty,
                                 field("price", field_type::Number{}, "Price"), twice});
    items.display_name = "Items";
    ASSERT_TRUE(create_table(db(), items));
    sql("INSERT INTO items (name, qty) VALUES ('a', 5), ('b', 0);"
        "INSERT INTO _sys_styles (name, definition) VALUES ('Bold', '{}'), ('Red', '{}')");
  }
  std::int64_t root() { return count("SELECT rootpage FROM sqlite_schema WHERE name = 'items'"); }
  std::optional<FieldDefault> default_of(const std::string& field) {
    return db().describe_table(Identifier("items"))->field(Identifier(field))->default_value;
  }
  // An empty optional asks for the default to be removed. The field is named by its identifier.
  DbResult<void> set_default(const std::string& field, std::optional<FieldDefault> d) {
    return set_field_default(db(), Identifier("items"), Identifier(field), d);
  }
};

// Setting the default a field already has, or removing one it does not have, succeeds without a
// rebuild. A real change rebuilds the table but applies only to records added later.
TEST_F(Defaults, TheSameDefaultWritesNothingAndANewOneRebuilds) {
  const auto page = root();
  ASSERT_TRUE(set_default("qty", field_default::Value{Value::integer(0)}));
  ASSERT_TRUE(set_default("price", std::nullopt));
  EXPECT_EQ(root(), page);

  ASSERT_TRUE(set_default("qty", field_default::Value{Value::integer(1)}));
  EXPECT_NE(root(), page);
  // The new default of 1 must not reach the records already there, not even b, whose 0 equals the
  // old default.
  EXPECT_EQ(one("SELECT group_concat(qty, ' ') FROM items"), "5 0");
  sql("INSERT INTO items (name) VALUES ('c')");
  EXPECT_EQ(one("SELECT qty FROM items WHERE name = 'c'"), "1");
  EXPECT_EQ(default_of("qty"), FieldDefault(field_default::Value{Value::integer(1)}));

  ASSERT_TRUE(set_default("qty", std::nullopt));
  EXPECT_FALSE(default_of("qty"));
  // Removing the default leaves c with the 1 it was given on insert, so the calculated field reads
  // 10, 0 and 2.
  EXPECT_EQ(one("SELECT group_concat(twice, ' ') FROM items"), "10 0 2");
}

TEST_F(Defaults, DefaultRefusals) {
  struct Case {
    const char* field;
    std::optional<FieldDefault> value;
    std::string key;
    std::string text;
  };
  // A calculated field is refused even when the request is only to remove a default. 'too long'
  // has eight characters and name is declared as Text{4}, so the value is refused when it is set
  // and not when a record is added. Where the text is left empty, only the key is compared.
  std::vector<Case> cases{
      {"twice", std::nullopt, "default.formula",
       "“Twice” is worked out from other fields, so it holds what its formula works out from "
       "the moment the record is created, and cannot have a default value."},
      {"twice", field_default::Value{Value::integer(3)}, "default.formula", ""},
      {"name", field_default::Value{Value::text("too long")}, "default.cannotHold", ""},
      {"shoe", std::nullopt, "schema.noSuchField", "there is no field 'shoe' in 'items'"},
  };
  const auto page = root();
  for (const auto& c : cases) {
    auto r = set_default(c.field, c.value);
    ASSERT_FALSE(r) << c.field;
    ASSERT_NE(r.error().message(), nullptr) << c.field;
    EXPECT_EQ(r.error().message()->key, c.key) << c.field;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  EXPECT_EQ(root(), page);
}

// Highlights are stored as JSON in the order sent, which matters because the first match wins. An
// empty list clears the column. The refusals then show what is tested before anything is stored.
TEST_F(Defaults, HighlightsAreCheckedThenStored) {
  auto set = [&](const std::string& field, std::vector<Highlight> h) {
    return set_field_formatting(db(), Identifier("items"), Identifier(field), h);
  };
  ASSERT_TRUE(set("qty", {{"Qty > 3", "Bold"}, {"Qty = 0", "Red"}}));
  EXPECT_EQ(one("SELECT formatting FROM _sys_field_meta WHERE field_ident = 'qty'"),
            R"([{"when":"Qty > 3","style":"Bold"},{"when":"Qty = 0","style":"Red"}])");
  ASSERT_TRUE(set("qty", {}));
  EXPECT_FALSE(one("SELECT formatting FROM _sys_field_meta WHERE field_ident = 'qty'"));

  // The join has to exist before the cases run. COUNTOF(lines) then has a meaning, and it is
  // refused for being a summary and not for an unknown name.
  ASSERT_TRUE(create_table(db(), table("lines", {field("item", field_type::Integer{})})));
  ASSERT_TRUE(
      save_relationship(db(), Relationship{"lines", Side{Identifier("items"), {Identifier("_id")}},
                                           Side{Identifier("lines"), {Identifier("item")}}}));
  struct Case {
    const char* what;
    std::string field;
    std::vector<Highlight> highlights;
    std::string text;
    std::string key;  // empty: none
  };
  // The five highlights have a condition and a style that would each be refused alone, so the
  // sentence about their number shows that the limit of 4 is checked first. Style names must match
  // in letter case: 'bold' is not 'Bold'. An empty key means that the error carries no message,
  // only text.
  std::vector<Case> cases{
      {"five, before any condition is read",
       "qty",
       {{"?", "x"}, {"?", "x"}, {"?", "x"}, {"?", "x"}, {"?", "x"}},
       "a field can wear 4 highlights, and this has 5 — the first that matches wins, so more "
       "would never be seen anyway",
       ""},
      {"not yes or no",
       "price",
       {{"Price * 2", "Bold"}},
       "a highlight's condition has to be a yes-or-no test, and this works out to a number. Try "
       "something like Price > 0.",
       ""},
      {"a summary",
       "qty",
       {{"COUNTOF(lines) > 1", "Bold"}},
       "a highlight cannot summarise other records: 'lines' is worked out from the records at the "
       "other end of a join. Put the summary in a field, and write the condition about that.",
       ""},
      {"a style in another letter case",
       "qty",
       {{"Qty > 1", "bold"}},
       "there is no style called 'bold'",
       "style.noSuch"},
      {"a missing field", "shoe", {}, "there is no field 'shoe' in 'items'", ""},
  };
  for (const auto& c : cases) {
    auto r = set(c.field, c.highlights);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
    if (c.key.empty()) {
      EXPECT_EQ(r.error().message(), nullptr) << c.what;
    } else {
      EXPECT_EQ(r.error().message()->key, c.key) << c.what;
    }
  }
  auto broken = set("qty", {{"Nowhere > 1", "Bold"}});
  EXPECT_FALSE(broken);
}

// Reordering changes the metadata only. The list has to name each field once by its exact
// identifier, and a refused list must leave the last accepted order in place.
TEST_F(Defaults, FieldsAreReorderedAsSentOrRefused) {
  auto order = [&](std::vector<std::string> names) {
    std::vector<Identifier> ids;
    for (auto& n : names) ids.emplace_back(n);
    return reorder_fields(db(), Identifier("items"), ids);
  };
  // Giving all fields the same position first means that the values 0 to 3 below can only come
  // from the call, and that none was skipped for seeming right already.
  sql("UPDATE _sys_field_meta SET display_order = 7 WHERE table_ident = 'items'");
  ASSERT_TRUE(order({"price", "name", "twice", "qty"}));
  EXPECT_EQ(one("SELECT group_concat(field_ident || '=' || display_order, ' ') FROM (SELECT * "
                "FROM _sys_field_meta WHERE table_ident = 'items' ORDER BY display_order)"),
            "price=0 name=1 twice=2 qty=3");
  auto described = db().describe_table(Identifier("items"));
  EXPECT_EQ(described->fields.front().ident, Identifier("price"));
  // The name column keeps its place in the table, index 6, although the field is now second in the
  // display order.
  EXPECT_EQ(db().column_names(Identifier("items"))->at(6), "name");  // columns stay put

  struct Case {
    std::vector<std::string> names;
    const char* key;
  };
  // The first list is both short and repetitive, and the repeat is what gets reported. The others
  // lack a field, and the last two do so with the right number of names: one has the unknown
  // 'shoe' in place of qty, the other 'NAME' in the wrong letter case.
  std::vector<Case> cases{
      {{"price", "price", "twice"}, "reorder.twice"},
      {{}, "reorder.everyField"},
      {{"price", "name", "twice"}, "reorder.everyField"},
      {{"price", "name", "twice", "shoe"}, "reorder.everyField"},
      {{"price", "NAME", "twice", "qty"}, "reorder.everyField"},
  };
  for (const auto& c : cases) {
    auto r = order(c.names);
    ASSERT_FALSE(r) << c.names.size();
    EXPECT_EQ(r.error().message()->key, c.key);
  }
  EXPECT_EQ(order({}).error().text(),
            "the new order has to name every field of 'Items' exactly once");
  EXPECT_EQ(one("SELECT group_concat(field_ident, ' ') FROM (SELECT * FROM _sys_field_meta "
                "WHERE table_ident = 'items' ORDER BY display_order)"),
            "price name twice qty");
}

}  // namespace
}  // namespace orvan::core::testing

namespace orvan::core::testing {
namespace {

// Names starting with _sys_ or sqlite_ are refused in either letter case, and the shared key shows
// that the name is the reason. The SQL of the whole schema is compared at the end, so a call that
// reported a refusal but still changed something would be caught.
TEST_F(Defaults, EveryEntryPointRefusesTheProgramsOwnTables) {
  const std::string before = one("SELECT group_concat(sql, ';') FROM sqlite_schema").value_or("");
  for (std::string name : {"_sys_users", "_SYS_Roles", "sqlite_master", "SQLITE_x"}) {
    Identifier t(name);
    Identifier f("name");
    // Only a description for the calls that take a whole table. It is not created here.
    TableDef def = table(name, {field("name", field_type::Text{})});
    std::vector<std::pair<const char*, DbResult<void>>> results;
    results.emplace_back("add_field", add_field(db(), t, field("x", field_type::Integer{})));
    results.emplace_back("set_field_default", set_field_default(db(), t, f, std::nullopt));
    results.emplace_back("set_field_formatting", set_field_formatting(db(), t, f, {}));
    results.emplace_back("create_sort_index", create_sort_index(db(), t, f));
    results.emplace_back("reorder_fields", reorder_fields(db(), t, {f}));
    results.emplace_back("rebuild_table", rebuild_table(db(), def, keep_every_field));
    // Planning returns a different type on success, so its outcome is turned into a plain result
    // that keeps the error. That lets one loop check it along with the others.
    auto planned = plan_formula(db(), t, def, def.fields[0], "1", TypeChange{});
    results.emplace_back("plan_formula", planned
                                             ? DbResult<void>{}
                                             : DbResult<void>(std::unexpected(planned.error())));
    for (const auto& [what, r] : results) {
      ASSERT_FALSE(r) << what << " " << name;
      ASSERT_NE(r.error().message(), nullptr) << what << " " << name;
      EXPECT_EQ(r.error().message()->key, "schema.systemName") << what << " " << name;
    }
  }
  EXPECT_EQ(one("SELECT group_concat(sql, ';') FROM sqlite_schema").value_or(""), before);
}

}  // namespace
}  // namespace orvan::core::testing
