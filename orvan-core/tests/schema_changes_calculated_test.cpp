/*
 * Exercises planning the change of a stored field into one worked out by a formula, against a
 * small database of items and the lines joined to them. Tests arrange records, rules or designs,
 * ask for a plan, and look at what it reports: the values that would differ, the new definition,
 * or a refusal. A refusal is a successful result whose change is marked blocked, with a sentence
 * and a keyed message, while a formula naming an unknown field gives an error instead. The last
 * test calls the search for dependants directly with two definitions.
 */
#include <gtest/gtest.h>

#include "schema_changes/calculated.hpp"
#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_ops_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// Gives each test an items table whose fields cover different limits: code is unique alone, a and
// b are unique as a pair, and parent lets a record point at another of its own table.
class Calculated : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto code = field("code", field_type::Integer{}, "Code");
    code.unique = true;
    auto items = table(
        "items",
        {field("qty", field_type::Integer{}, "Qty"), field("note", field_type::Text{}, "Note"),
         code, field("a", field_type::Integer{}, "A"), field("b", field_type::Integer{}, "B"),
         field("parent", field_type::Integer{}, "Parent")});
    items.display_name = "Items";
    ASSERT_TRUE(create_table(db(), items));
    ASSERT_TRUE(create_table(db(), table("lines", {field("item", field_type::Integer{}),
                                                   field("n", field_type::Integer{}, "N")})));
    ASSERT_TRUE(save_relationship(
        db(), Relationship{"lines", Side{Identifier("items"), {Identifier("_id")}},
                           Side{Identifier("lines"), {Identifier("item")}}}));
    // The pair rule on a and b comes from this index, not from the field definitions above; the
    // refusals for fields that are unique together depend on it.
    sql("CREATE UNIQUE INDEX items_ab ON items (a, b)");
  }

  // Plans a formula for one field of items. The definition is read afresh on each call, so fields
  // the test has added since are seen, and started is filled with what is known beforehand:
  // display name, present type and number of records.
  DbResult<TypeChangePlan> plan(const std::string& field, const std::string& formula) {
    auto def = db().describe_table(Identifier("items"));
    EXPECT_TRUE(def) << def.error().text();
    const FieldDef* f = def->field(Identifier(field));
    EXPECT_NE(f, nullptr) << field;
    TypeChange started;
    started.field = f->display_name;
    started.from = f->field_type;
    started.records = std::uint64_t(count("SELECT count(*) FROM items"));
    FieldDef old = *f;
    return plan_formula(db(), Identifier("items"), *def, old, formula, started);
  }

  // The refusal's key, or "" when the plan is not refused.
  std::string blocked_key(const std::string& field, const std::string& formula) {
    // An error is not a refusal, so it fails the test and returns a word that matches no expected
    // key.
    auto p = plan(field, formula);
    if (!p) {
      ADD_FAILURE() << p.error().text();
      return "failed";
    }
    if (!p->change.blocked) return "";
    // A refused plan carries neither a new field nor converted values, so it holds nothing to
    // apply.
    EXPECT_FALSE(p->field);
    EXPECT_FALSE(p->converted);
    return p->change.blocked_said->key;
  }
};

TEST_F(Calculated, EveryRecordIsComparedAndFiveDifferencesKept) {
  // Qty * 2 gives 10, 4, 6 and null. Record 1 holds the text 10 and record 4 holds nothing, so
  // both agree with their result and are not counted.
  sql("INSERT INTO items (_id, qty, note) VALUES (1, 5, '10'), (2, 2, 'x'), (3, 3, NULL), "
      "(4, NULL, NULL)");
  // Twelve records, 10 to 21, hold no note and would get 2, which brings the differences to 2 + 12
  // = 14.
  for (int i = 10; i < 22; ++i) sql(fmt::format("INSERT INTO items (_id, qty) VALUES ({}, 1)", i));
  auto p = plan("note", "Qty * 2");
  ASSERT_TRUE(p) << p.error().text();
  const TypeChange& c = p->change;
  EXPECT_FALSE(c.blocked);
  EXPECT_EQ(c.formula, "Qty * 2");
  EXPECT_EQ(c.to, FieldType(field_type::Integer{}));
  EXPECT_EQ(c.differ, 14u);  // 2, 3 and the twelve
  EXPECT_EQ(c.filled, 13u);  // all but record 2
  // The sample stops at five in record order, 2, 3, 10, 11, 12, while the counts above and the
  // changed list below cover all 14.
  ASSERT_EQ(c.differences.size(), 5u);
  EXPECT_EQ(c.differences[0], (Difference{2, Value::text("x"), Value::integer(4)}));
  EXPECT_EQ(c.differences[1], (Difference{3, Value::null(), Value::integer(6)}));
  EXPECT_EQ(c.differences[4].id, 12);
  ASSERT_TRUE(p->field);
  EXPECT_TRUE(p->field->calculated);
  EXPECT_FALSE(p->field->summarises);
  EXPECT_EQ(p->field->field_type, FieldType(field_type::Integer{}));
  ASSERT_TRUE(p->converted);
  EXPECT_TRUE(p->converted->staged.empty());
  EXPECT_EQ(p->converted->changed.size(), 14u);
  EXPECT_EQ(p->converted->changed[0].after, Value::integer(4));
  EXPECT_EQ(p->table, *db().describe_table(Identifier("items")));
}

TEST_F(Calculated, AnEmptyTableOrTheSameFormulaChangesNothing) {
  auto empty = plan("note", "Qty * 2");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->change.differ, 0u);
  EXPECT_TRUE(empty->change.differences.empty());

  auto twice = field("twice", field_type::Integer{}, "Twice");
  twice.formula = "Qty * 2";
  twice.display_order = 9;
  ASSERT_TRUE(add_field(db(), Identifier("items"), twice));
  sql("INSERT INTO items (qty) VALUES (1)");
  auto same = plan("twice", "Qty * 2");
  ASSERT_TRUE(same);
  // With the same formula the plan still names it but offers no field to write.
  EXPECT_FALSE(same->field);
  EXPECT_FALSE(same->converted);
  EXPECT_EQ(same->change.formula, "Qty * 2");
  auto other = plan("twice", "Qty * 3");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->field);
  EXPECT_FALSE(other->converted);  // an already calculated field carries no values over
  EXPECT_EQ(other->change.differ, 1u);
}

TEST_F(Calculated, AFormulaReadingTheFieldItselfIsRefused) {
  ASSERT_TRUE(save_relationship(
      db(), Relationship{"children", Side{Identifier("items"), {Identifier("_id")}},
                         Side{Identifier("items"), {Identifier("parent")}}}));
  auto p = plan("qty", "Qty + 1");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->change.blocked,
            "The formula for 'Qty' reads 'Qty' itself, so it could never be worked out. Write it "
            "from other fields.");
  // Summing Qty over the children reads the same field, only in other records of the table, so it
  // is refused like Qty + 1.
  EXPECT_EQ(blocked_key("qty", "SUMOF(children, Qty)"), "change.readsItself");
  auto bad = plan("qty", "Nowhere + 1");
  // An unknown name comes back as an error and not as a blocked plan.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<db_error::Said>() || bad.error().is<db_error::Invalid>());
}

TEST_F(Calculated, FormulasRulesAndFiltersThatCouldNotStandAreListed) {
  auto doubled = field("doubled", field_type::Integer{}, "Doubled");
  doubled.formula = "A * 2";
  doubled.display_order = 9;
  ASSERT_TRUE(add_field(db(), Identifier("items"), doubled));
  // This filter reads A as well, yet count stays 1 below: Qty + 1 is a whole number too, so
  // comparing A with 1 still works.
  sql("UPDATE _sys_permissions SET row_filter = 'A > 1' WHERE role_id = 2 AND table_ident = "
      "'items'");
  auto p = plan("a", "Qty + 1");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->change.blocked);
  EXPECT_EQ(*p->change.blocked,
            "'A' is used by the formula of 'Doubled', which could not stand once it is worked out "
            "from other fields. Change what uses it first.");
  const Said& said = *p->change.blocked_said;
  EXPECT_EQ(said.key, "change.usedBy");
  EXPECT_EQ(said.params.at("count"), "1");
  EXPECT_EQ(said.params.at("uses.1Key"), "change.use.formula");
  EXPECT_EQ(said.params.at("uses.1.field"), "Doubled");

  // Note would turn from text into a number, so this comparison with a text could not stand and
  // the filter is now listed.
  sql("UPDATE _sys_permissions SET row_filter = 'Note = \"x\"' WHERE role_id = 2 AND "
      "table_ident = 'items'");
  auto filtered = plan("note", "Qty + 1");
  ASSERT_TRUE(filtered);
  ASSERT_TRUE(filtered->change.blocked);
  EXPECT_NE(filtered->change.blocked->find("the record filter of the role 'User'"),
            std::string::npos)
      << *filtered->change.blocked;
}

// A button's or macro's step that would fail once the field is worked out, and a saved
// find that could not be carried to the new type, refuse the change; designs that would
// still work do not.
TEST_F(Calculated, ButtonsMacrosAndFindsThatWouldBreakAreListed) {
  const std::string stamp = R"({"step":"set_field","field":"note","formula":"\"x\""})";
  // The Sort button only reads the field, so it is absent from the refusal, while Stamp writes to
  // it and is named.
  sql("INSERT INTO _sys_forms (table_ident, name, definition) VALUES ('items', 'Card', " +
      quoted_sql(form_json("Card", button("Stamp", stamp) + "," +
                                       button("Sort", R"({"step":"sort_by","field":"note"})"))) +
      ")");
  // A form whose definition is not JSON must not stop the plan; it is passed over and not listed.
  sql("INSERT INTO _sys_forms (table_ident, name, definition) VALUES ('items', 'Broken', 'no')");
  sql("INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('items', 'Mark', " +
      quoted_sql(R"({"name":"Mark","steps":[)" + stamp + "]}") + ")");
  // Abc compares with the text abc, which cannot become a number, while Any only asks whether
  // something is there and so fits either type.
  sql("INSERT INTO _sys_finds (table_ident, name, definition) VALUES ('items', 'Abc', " +
      quoted_sql(R"({"requests":[{"criteria":[{"field":"note","test":"is",)"
                 R"("value":{"type":"text","value":"abc"}}]}]})") +
      "), ('items', 'Any', " +
      quoted_sql(R"({"requests":[{"criteria":[{"field":"note","test":"not_empty"}]}]})") + ")");
  auto p = plan("note", "Qty + 1");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->change.blocked);
  EXPECT_EQ(*p->change.blocked,
            "'Note' is used by the button 'Stamp' on the form 'Card', the macro 'Mark', the "
            "saved find 'Abc', which could not stand once it is worked out from other fields. "
            "Change what uses it first.");
  const Said& said = *p->change.blocked_said;
  EXPECT_EQ(said.key, "change.usedBy");
  EXPECT_EQ(said.params.at("count"), "3");
  EXPECT_EQ(said.params.at("uses.1Key"), "drop.testOnButton");
  EXPECT_EQ(said.params.at("uses.2Key"), "drop.testInMacro");
  EXPECT_EQ(said.params.at("uses.3.name"), "Abc");

  // Kept as text, the find still reads; only the steps setting the field stand in the way.
  auto text = plan("note", "\"n\" & Qty");
  ASSERT_TRUE(text) << text.error().text();
  ASSERT_TRUE(text->change.blocked);
  EXPECT_EQ(text->change.blocked_said->params.at("count"), "2");

  // The broken form and both finds stay, so an unblocked plan shows that none of them stands in
  // the way of a text result.
  sql("DELETE FROM _sys_forms WHERE name = 'Card'; DELETE FROM _sys_macros");
  auto left = plan("note", "\"n\" & Qty");
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_FALSE(left->change.blocked) << *left->change.blocked;
}

// Each refusal has its own key: unique alone, unique with another field, used in a join, or
// summarised by another table's formula. The type is no obstacle, as these are integer fields and
// a count is a whole number.
TEST_F(Calculated, SummariesAreRefusedWhereTheFieldMustStayAColumn) {
  EXPECT_EQ(blocked_key("code", "COUNTOF(lines)"), "change.summaryUnique");
  auto together = plan("a", "COUNTOF(lines)");
  ASSERT_TRUE(together);
  EXPECT_EQ(together->change.blocked_said->key, "change.summaryTogether");
  EXPECT_NE(together->change.blocked->find("a rule with 'B' that"), std::string::npos);
  EXPECT_EQ(together->change.blocked_said->params.at("fields.1.field"), "B");

  // Makes qty the items side of a join, so lines would have to be matched by a value that is
  // itself a summary.
  ASSERT_TRUE(
      save_relationship(db(), Relationship{"by qty", Side{Identifier("items"), {Identifier("qty")}},
                                           Side{Identifier("lines"), {Identifier("n")}}}));
  EXPECT_EQ(blocked_key("qty", "COUNTOF(lines)"), "change.summaryJoined");
  EXPECT_EQ(blocked_key("qty", "B + 1"), "");  // a join only blocks a summary

  ASSERT_TRUE(add_field(db(), Identifier("items"), [] {
    auto f = field("flag", field_type::Integer{}, "Flag");
    f.display_order = 9;
    return f;
  }()));
  // A summary on lines that reads items' Flag across the join.
  ASSERT_TRUE(add_field(db(), Identifier("lines"), [] {
    auto f = field("flags", field_type::Integer{}, "Flags");
    f.formula = "SUMOF(lines, Flag)";
    f.display_order = 9;
    return f;
  }()));
  auto summarised = plan("flag", "COUNTOF(lines)");
  ASSERT_TRUE(summarised) << summarised.error().text();
  ASSERT_TRUE(summarised->change.blocked);
  EXPECT_EQ(summarised->change.blocked_said->key, "change.summarySummarised");
  EXPECT_NE(summarised->change.blocked->find("'Flags' on lines"), std::string::npos)
      << *summarised->change.blocked;
}

TEST_F(Calculated, ASummaryNamesTheRolesThatWouldSeeTotalsOverHiddenRecords) {
  sql("INSERT INTO items (_id, note) VALUES (1, '2'), (2, NULL);"
      "INSERT INTO lines (item, n) VALUES (1, 1), (1, 2)");
  auto open = plan("note", "COUNTOF(lines)");
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_TRUE(open->change.hidden_from.empty());
  EXPECT_TRUE(open->field->summarises);
  // Record 1 holds the text 2 and has two lines, so it already agrees.
  EXPECT_EQ(open->change.differ, 1u);  // record 2: nothing held, 0 worked out
  EXPECT_EQ(open->change.filled, 1u);

  // The role User now sees only lines with N above 1, while a count would still cover both lines
  // of record 1, so the plan names that role.
  sql("UPDATE _sys_permissions SET row_filter = 'N > 1' WHERE role_id = 2 AND table_ident = "
      "'lines'");
  auto hidden = plan("note", "COUNTOF(lines)");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->change.hidden_from, std::vector<std::string>{"User"});
}

TEST_F(Calculated, RepeatsInUniqueFieldsAndGroupsAreRefused) {
  struct Case {
    const char* rows;
    const char* field;
    const char* formula;
    std::string key;
    std::string words;
  };
  // The numbers are _id, qty and a. The first record holding a value is not a repeat, so 1, 1, 1
  // counts two and 1, 1, 2 counts one, and empty results do not clash. An empty key means that no
  // refusal is expected.
  std::vector<Case> cases{
      {"(1, 1, 1), (2, 1, 2), (3, 1, 3)", "code", "Qty", "change.calculatedRepeats",
       "would repeat for 2 records."},
      {"(1, 1, 1), (2, 1, 2), (3, 2, 3)", "code", "Qty", "change.calculatedRepeats",
       "would repeat for 1 record."},
      {"(1, NULL, 1), (2, NULL, 2)", "code", "Qty", "", ""},
      {"(1, 1, 1), (2, 1, 2)", "a", "Qty", "", ""},  // b differs
      {"(1, 1, 1), (2, 1, 1)", "b", "Qty", "change.calculatedTogether", "a rule with 'A'"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM items");
    sql(std::string("INSERT INTO items (_id, qty, a) VALUES ") + c.rows);
    // b is still empty in these records, so the pair index accepts a 7 in each; b worked out as 1
    // and 1 would then give (7, 1) twice.
    if (std::string(c.field) == "b") sql("UPDATE items SET a = 7");
    auto p = plan(c.field, c.formula);
    ASSERT_TRUE(p) << c.rows << ": " << p.error().text();
    if (c.key.empty()) {
      EXPECT_FALSE(p->change.blocked) << c.rows << ": " << p->change.blocked.value_or("");
      continue;
    }
    ASSERT_TRUE(p->change.blocked) << c.rows;
    EXPECT_EQ(p->change.blocked_said->key, c.key) << c.rows;
    EXPECT_NE(p->change.blocked->find(c.words), std::string::npos) << *p->change.blocked;
  }
}

}  // namespace
}  // namespace orvan::core::testing

namespace orvan::core::testing {
namespace {

TEST_F(Calculated, MustBeTrueRulesOfOtherFieldsCountAsDependants) {
  auto now = db().describe_table(Identifier("items")).value();
  // The rule is added only to the definition in memory and is not saved, so the check has to find
  // it in the definitions it is given.
  for (auto& f : now.fields)
    if (f.ident.text() == "b") f.rules.push_back(rule::MustBeTrue{"A > 0"});
  // after differs from now in one field, so whatever breaks is due to a becoming calculated; b's
  // rule is present in both.
  auto after = now;
  for (auto& f : after.fields)
    if (f.ident.text() == "a") {
      f.calculated = true;
      f.formula = "Qty + 1";
    }
  auto readers = dependants_breaking(db(), now, after, Identifier("a"));
  ASSERT_TRUE(readers) << readers.error().text();
  ASSERT_EQ(readers->size(), 1u);
  EXPECT_EQ(readers->front().first, "a rule on 'B'");
  EXPECT_EQ(readers->front().second, Said("change.use.rule", {{"field", "B"}}));
  // Nothing breaks when the field stays a column.
  EXPECT_TRUE(dependants_breaking(db(), now, now, Identifier("a"))->empty());
}

}  // namespace
}  // namespace orvan::core::testing
