/*
 * Covers list rules that let one text field hold several values, stored one per line. The rule is
 * first checked against the field's type and its own entries with refused_for. A field then finds
 * its governing list with several, names the first bad line with line_refused, and puts accepted
 * text into list order with several_written. The last test feeds that output to the CHECK built by
 * rule_check, so the two sides have to agree on what a valid value is.
 */
#include <gtest/gtest.h>

#include "orvan/core/formula/formula.hpp"
#include "formula/rule_check.hpp"
#include "orvan/core/schema/field_def.hpp"
#include "schema_sqlite.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;
using rule::OneOf;

std::vector<Value> entry_values(std::initializer_list<const char*> items) {
  std::vector<Value> out;
  for (const char* i : items) out.push_back(Value::text(i));
  return out;
}

// The identifier is always f, which the hand-written CREATE TABLE in the last test relies on.
FieldDef field_with_rules(std::string display, FieldType type, std::vector<Rule> rules) {
  FieldDef f;
  f.ident = Identifier("f");
  f.display_name = std::move(display);
  f.field_type = type;
  f.rules = std::move(rules);
  return f;
}

// The rule sits at index 0 of the field's rules, where the CHECK test picks it up.
FieldDef colour(std::initializer_list<const char*> entries) {
  return field_with_rules("Colour", ft::Text{}, {OneOf{entry_values(entries), true}});
}

TEST(SeveralValuesRule, IsCheckedBeforeItIsSet) {
  // 200 entries is the most such a list may have, so one list sits on the limit and the other is
  // one past it.
  std::vector<Value> two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred.push_back(Value::text("v" + std::to_string(i)));
  auto two_hundred_one = two_hundred;
  two_hundred_one.push_back(Value::text("last"));

  struct Row {
    Rule rule;
    FieldType type;
    // No value means the rule is accepted.
    std::optional<schema::Refusal> refusal;
  };
  // Entries are checked for emptiness across the whole list before line breaks: "Green\nBlue"
  // comes earlier than " ", yet the empty value is reported. A null entry counts as empty. Among
  // line breaks the first offender is named, quoted up to its break, so "Red\r\nBlue" shows as
  // Red; a lone \r also counts as a break but is quoted whole. An empty list passes here, and
  // rule_check is what refuses it. Lists for a single value are free of the text-only limit, as
  // the date row shows.
  const std::vector<Row> rows = {
      {OneOf{two_hundred, true}, ft::Text{}, std::nullopt},
      {OneOf{entry_values({"a"}), true}, ft::Memo{}, std::nullopt},
      {OneOf{entry_values({"a"}), true}, ft::Text{3}, std::nullopt},
      {OneOf{{}, true}, ft::Text{}, std::nullopt},
      {OneOf{{Value::date("2024-01-01")}, false}, ft::Date{}, std::nullopt},
      {rule::Between{}, ft::Date{}, std::nullopt},
      {OneOf{two_hundred_one, true}, ft::Text{},
       schema::Refusal{
           "a list that can hold several values can have up to 200 values, and this has 201",
           Said("rules.severalTooMany", {{"max", "200"}, {"count", "201"}})}},
      {OneOf{{Value::date("2024-01-01")}, true}, ft::Date{},
       schema::Refusal{
           "only a text or long text field can hold several values, and 'Due' holds a date",
           Said("rules.severalNotText",
                {{"field", "Due"}, {"holds", "a date"}, {"holdsKey", "holds.date"}})}},
      {OneOf{entry_values({"1"}), true}, ft::Decimal{2},
       schema::Refusal{
           "only a text or long text field can hold several values, and 'Due' holds amounts",
           Said("rules.severalNotText", {{"field", "Due"},
                                         {"holds", "amounts"},
                                         {"holdsKey", "holds.decimal"},
                                         {"holds.count", "2"},
                                         {"holds.scale", "2"}})}},
      {OneOf{entry_values({"Red", "Green\nBlue", " "}), true}, ft::Text{},
       schema::Refusal{"a list that can hold several values cannot have an empty value on it",
                       Said("rules.severalEmptyValue")}},
      {OneOf{{Value::text("Red"), Value::null()}, true}, ft::Text{},
       schema::Refusal{"a list that can hold several values cannot have an empty value on it",
                       Said("rules.severalEmptyValue")}},
      {OneOf{entry_values({"Green", "Red\r\nBlue", "Pink\nGrey"}), true}, ft::Text{},
       schema::Refusal{"'Red' runs onto another line, and a list that can hold several values "
                       "keeps one value on "
                       "each line",
                       Said("rules.severalLineBreak", {{"value", "Red"}})}},
      {OneOf{entry_values({"Red\rBlue"}), true}, ft::Text{},
       schema::Refusal{
           "'Red\rBlue' runs onto another line, and a list that can hold several values keeps one "
           "value on each line",
           Said("rules.severalLineBreak", {{"value", "Red\rBlue"}})}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = rows[i];
    // The field carries no rules, since the candidate is judged before it is put on the field.
    EXPECT_EQ(row.rule.refused_for(field_with_rules("Due", row.type, {})), row.refusal);
  }
}

TEST(SeveralValuesField, UsesItsFirstSeveralValuesRuleOnly) {
  EXPECT_EQ(field_with_rules("Plain", ft::Text{}, {}).several(), nullptr);
  EXPECT_EQ(field_with_rules("One", ft::Text{}, {OneOf{entry_values({"a"}), false}}).several(),
            nullptr);
  // The range and the single-value list are passed over, so the third rule governs. The fourth
  // lists Red alone, and Blue being accepted below shows that it has no say.
  const FieldDef two = field_with_rules(
      "Two", ft::Text{},
      {rule::Between{}, OneOf{entry_values({"x"}), false},
       OneOf{entry_values({"Red", "Blue"}), true}, OneOf{entry_values({"Red"}), true}});
  ASSERT_NE(two.several(), nullptr);
  // The pointer leads to the governing rule's entries, and is null for a field without such a
  // rule.
  EXPECT_EQ(*two.several(), entry_values({"Red", "Blue"}));
  EXPECT_EQ(two.line_refused(std::string("Blue")), std::nullopt);
  EXPECT_EQ(two.several_written(std::string("Blue\nRed")), SqlValue(std::string("Red\nBlue")));
}

TEST(SeveralValuesField, RefusesTheFirstLineThatIsNotListed) {
  const FieldDef f = colour({"Red", "Blue"});
  const std::string list_said = "Red or Blue";
  // Both the sentence and the Said carry the offending line exactly as stored, including stray
  // spaces or a trailing \r.
  auto not_listed = [](std::string line) {
    return schema::Refusal{
        "'Colour' cannot hold '" + line + "': each line has to be one of Red or Blue.",
        Said("rule.lineNotOnList", {{"field", "Colour"},
                                    {"line", line},
                                    {"count", "2"},
                                    {"values.1", "Red"},
                                    {"values.2", "Blue"}})};
  };
  // An empty line gets its own key and no line argument, as there is nothing to quote.
  const schema::Refusal empty_line{
      "'Colour' has an empty line: each line has to be one of Red or Blue.",
      Said("rule.emptyLine",
           {{"field", "Colour"}, {"count", "2"}, {"values.1", "Red"}, {"values.2", "Blue"}})};

  struct Row {
    SqlValue stored;
    std::optional<schema::Refusal> refusal;
  };
  // Values that are not text pass untouched. Text is split at \n alone and lines are not trimmed:
  // "Red\n" ends in an empty line, " Red" is not Red, and "Red\r\nBlue" yields the line "Red\r". A
  // line holding just a space counts as empty, and is reported before the unlisted Green that
  // follows it. Repeats are allowed here.
  const std::vector<Row> rows = {
      {SqlNull{}, std::nullopt},
      {std::int64_t{5}, std::nullopt},
      {2.5, std::nullopt},
      {std::string("Red"), std::nullopt},
      {std::string("Blue\nRed\nBlue"), std::nullopt},
      {std::string("Red\n"), empty_line},
      {std::string(""), empty_line},
      {std::string("Red\n \nGreen"), empty_line},
      {std::string("Red\nred"), not_listed("red")},
      {std::string(" Red"), not_listed(" Red")},
      {std::string("Green"), not_listed("Green")},
      {std::string("Red\r\nBlue"), not_listed("Red\r")},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.line_refused(rows[i].stored), rows[i].refusal);
    // Writing applies the same test as line_refused and must return the identical refusal, so a
    // caller may use either one.
    auto written = f.several_written(rows[i].stored);
    if (rows[i].refusal) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), *rows[i].refusal);
    } else {
      EXPECT_TRUE(written.has_value());
    }
  }

  // With nothing listed, the first line is the refused one.
  const FieldDef none = colour({});
  auto refused = none.line_refused(std::string("x\ny"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message, "'Colour' cannot hold 'x': each line has to be one of nothing.");
  EXPECT_EQ(refused->said,
            Said("rule.lineNotOnList", {{"field", "Colour"}, {"line", "x"}, {"count", "0"}}));
  // A field that is not a several-values field lets any text pass unchanged.
  EXPECT_EQ(field_with_rules("Notes", ft::Text{}, {}).several_written(std::string("b\n\na")),
            SqlValue(std::string("b\n\na")));
}

TEST(SeveralValuesField, WritesEachChosenEntryOnceInListOrderAsItsCheckWants) {
  const FieldDef f = colour({"Red", "Green", "Blue"});
  // The repeated Blue is kept once, and Red moves to the front because the list names it first.
  // NULL and numbers come back unchanged.
  EXPECT_EQ(f.several_written(std::string("Blue\nRed\nBlue")), SqlValue(std::string("Red\nBlue")));
  EXPECT_EQ(f.several_written(SqlNull{}), SqlValue(SqlNull{}));
  EXPECT_EQ(f.several_written(std::int64_t{3}), SqlValue(std::int64_t{3}));

  // What it writes is what the field's CHECK accepts.
  formula::Around around;
  around.table.ident = Identifier("t");
  around.table.fields = {f};
  // Index 0 is the list rule that colour sets.
  auto check = formula::rule_check(f.rules[0], f, around);
  ASSERT_TRUE(check.has_value());
  testing::Scratch db;
  ASSERT_EQ(db.exec("CREATE TABLE t (f TEXT, CONSTRAINT c CHECK (" + *check + "))"), std::nullopt);
  // The CHECK alone would accept repeats and any order, so these inserts prove only that writing
  // never yields text the constraint refuses.
  for (const char* chosen : {"Blue\nRed\nBlue", "Green", "Blue\nGreen\nRed\nGreen", "Red\nRed"}) {
    SCOPED_TRACE(chosen);
    auto written = f.several_written(std::string(chosen));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(db.run("INSERT INTO t VALUES (?1)", *written), std::nullopt);
  }
}

}  // namespace
}  // namespace orvan::core
