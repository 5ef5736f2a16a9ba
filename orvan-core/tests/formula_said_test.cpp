/*
 * Checks that refusals carry a message key and parameters besides their English sentence, so the
 * wording can be done elsewhere. A table of formulas is compiled against an Orders table that has
 * one relationship, and for each row the key and the complete parameter map are compared. Kinds
 * are passed as two parameters, the English word and a key of its own, and the second test checks
 * that no two kinds share either.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "formula_fixture.hpp"
#include "orvan/core/formula/letters.hpp"

namespace orvan::core::formula {
namespace {

using namespace testing;
using Params = std::map<std::string, std::string>;

// Orders, with a relationship Lines to a table whose Sub summarises records itself.
Around orders_with_lines() {
  Around a = around(orders());
  // Both flags are set by hand, which marks Sub as a summary without giving it a formula; summing
  // it must then be refused as a summary of a summary.
  FieldDef sub = field("sub", "Sub", field_type::Integer{});
  sub.calculated = true;
  sub.summarises = true;
  // Lines belong to an order where their order_id equals its _id; near and far name the two sides
  // of that match.
  Reach lines;
  lines.name = "Lines";
  lines.near = {Identifier("_id")};
  // The fields are picked for what cannot be summarised: Note is text for SUMOF, Shipped a date
  // for AVERAGEOF and Paid a yes-or-no for LEASTOF.
  lines.table = table(
      "lines", "Lines",
      {field("order_id", "Order", field_type::Integer{}), field("note", "Note", field_type::Text{}),
       field("paid", "Paid", field_type::Boolean{}),
       field("shipped", "Shipped", field_type::Date{}), sub});
  lines.far = {Identifier("order_id")};
  a.reaches.push_back(lines);
  // Total is worked out by a formula itself, which is what makes 'Total + 1' a refusal.
  a.table.fields.push_back(worked_out("total", "Total", field_type::Integer{}, "Qty * 2"));
  return a;
}

// A kind folded in under `name`: its English word and its key.
void kind(Params& p, const std::string& name, const std::string& word, const std::string& key) {
  p[name] = word;
  // The name 'left' with key 'whole' fills left with the word and leftKey with
  // 'formula.kind.whole'.
  p[name + "Key"] = "formula.kind." + key;
}

// Takes the map by value and returns it, so a table row can add a kind to a braced list in one
// expression.
Params with_kind(Params p, const std::string& name, const std::string& word,
                 const std::string& key) {
  kind(p, name, word, key);
  return p;
}

// Both operands use the fixed names left and right, in the order they stand in the formula.
Params with_kinds(Params p, const std::string& left, const std::string& left_key,
                  const std::string& right, const std::string& right_key) {
  kind(p, "left", left, left_key);
  kind(p, "right", right, right_key);
  return p;
}

struct Row {
  std::string formula;
  std::string key;
  Params params;
};

// Every refusal the compiler makes comes with its key, and its parameters hold what the
// sentence names, so a page can word it in any language.
TEST(FormulaRefusalKeys, EachRefusalCarriesItsKeyAndParameters) {
  // The refusal of an unknown function lists the known ones, numbered from 1 as functions.1,
  // functions.2 and so on, beside their count. Building the map from known_functions keeps this
  // row right when a function is added. The name is expected in capitals although the formula says
  // foo.
  Params functions{{"name", "FOO"}, {"count", std::to_string(known_functions.size())}};
  for (std::size_t i = 0; i < known_functions.size(); ++i)
    functions["functions." + std::to_string(i + 1)] = std::string(known_functions[i]);

  // Several rows sit just past a limit: the long number is 2 to the power 127, one more than a
  // signed 128-bit integer holds, 9223372036854775808 is one past the 64-bit range, and 101
  // parentheses exceed the 100 allowed. The NUL row passes its length of 5, since a plain literal
  // would end at the NUL. A number token is reported as digits and places, so 2 reads '2e-0'.
  std::vector<Row> rows = {
      // reading the text
      {"'abc", "formula.unclosedText", {}},
      {"[x", "formula.unclosedName", {}},
      {"0." + std::string(256, '0'), "formula.tooManyPlaces", {}},
      {"170141183460469231731687303715884105728", "formula.numberTooBig", {}},
      {"Qty ; 1", "formula.unknownCharacter", {{"character", ";"}}},
      {std::string("'a\0b'", 5), "formula.nulInText", {}},
      // the grammar
      {"", "formula.stopsEarly", {}},
      {"9223372036854775808", "formula.wholeTooBig", {}},
      {"+5", "formula.cannotStart", {{"symbol", "+"}}},
      {"- Name", "formula.minusNeedsNumber", with_kind({}, "kind", "text", "text")},
      {"not Due", "formula.notNeedsTest", with_kind({}, "kind", "a date", "date")},
      {"(1", "formula.needsAfter", {{"symbol", ")"}}},
      {"(1 2)", "formula.expected", {{"symbol", ")"}, {"found", "2e-0"}}},
      {"1 2", "formula.leftOver", {{"token", "2e-0"}}},
      {"Wdith", "formula.noSuchField", {{"field", "Wdith"}, {"table", "Orders"}}},
      {"Total + 1", "formula.workedOut", {{"field", "Total"}}},
      {std::string(101, '(') + "1" + std::string(101, ')'), "formula.tooDeep", {{"most", "100"}}},
      // operators
      {"Done or 1", "formula.joinsTests",
       with_kind({{"operator", "or"}}, "kind", "a whole number", "whole")},
      {"Name = 5", "formula.cannotCompare",
       with_kinds({}, "text", "text", "a whole number", "whole")},
      {"Name + 1", "formula.joinWithAmpersand", {{"operator", "+"}}},
      {"30 - Due", "formula.worksOnNumbers",
       with_kinds({{"operator", "-"}}, "a whole number", "whole", "a date", "date")},
      {"Done * 2", "formula.worksOnNumbers",
       with_kinds({{"operator", "*"}}, "yes or no", "yesNo", "a whole number", "whole")},
      {"Clock / At", "formula.worksOnNumbers",
       with_kinds({{"operator", "/"}}, "a time", "time", "a date and time", "timestamp")},
      {"Price + 1", "formula.amountPlusNumber", {}},
      {"Price * Tax", "formula.amountTimesAmount", {}},
      {"Price * Rate", "formula.amountTimesDecimals", {}},
      {"Price / Qty", "formula.amountByField", {}},
      {"Price / 0.00", "formula.divideByZero", {}},
      {"Name & Done", "formula.yesNoNotText", {{"name", "&"}}},
      // functions
      {"today()", "formula.today", {}},
      {"foo(1)", "formula.unknownFunction", functions},
      {"IF()", "formula.takes", {{"function", "IF"}, {"count", "3"}, {"given", "0"}}},
      {"TRIM(Name, Name)", "formula.takes", {{"function", "TRIM"}, {"count", "1"}, {"given", "2"}}},
      {"ROUND(Rate, 1, 2)", "formula.roundTakes", {}},
      {"ROUND(Rate, 10)", "formula.roundPlaces", {}},
      {"ROUND(Name)", "formula.needsNumber",
       with_kind({{"function", "ROUND"}}, "kind", "text", "text")},
      {"ABS(Due)", "formula.needsNumber",
       with_kind({{"function", "ABS"}}, "kind", "a date", "date")},
      {"LEFT(Name, 3", "formula.callUnclosed", {{"function", "LEFT"}}},
      {"LEFT(Name Qty)", "formula.callExpected", {{"function", "LEFT"}, {"found", "Qty"}}},
      {"LEFT(Name, Rate)", "formula.needsWholeCount",
       with_kind({{"function", "LEFT"}}, "kind", "a number", "number")},
      {"IF(Qty, 1, 2)", "formula.ifTest", with_kind({}, "kind", "a whole number", "whole")},
      {"IF(Done, Price, 0)", "formula.ifBranches",
       with_kinds({}, "an amount", "amount", "a whole number", "whole")},
      {"MIN(Price, Qty)", "formula.comparesSameSort",
       with_kinds({{"function", "MIN"}}, "an amount", "amount", "a whole number", "whole")},
      {"MAX(Price, 5)", "formula.needsSameSort", {{"function", "MAX"}}},
      {"YEAR(Clock)", "formula.needsDate",
       with_kind({{"function", "YEAR"}}, "kind", "a time", "time")},
      {"UPPER(Done)", "formula.yesNoNotText", {{"name", "UPPER"}}},
      // summaries
      {"SUMOF()", "formula.needsRelationship", {{"function", "SUMOF"}, {"found", ")"}}},
      {"SUMOF(Lines, 2)",
       "formula.needsSummarisedField",
       {{"function", "SUMOF"}, {"found", "2e-0"}}},
      {"COUNTOF(", "formula.callUnclosed", {{"function", "COUNTOF"}}},
      {"COUNTOF(Invoices)",
       "formula.noSuchRelationship",
       {{"name", "Invoices"}, {"table", "Orders"}}},
      {"SUMOF(Lines, Nope)", "formula.noSuchField", {{"field", "Nope"}, {"table", "Lines"}}},
      {"SUMOF(Lines, Sub)",
       "formula.summaryOfSummary",
       {{"field", "Sub"}, {"table", "Lines"}, {"function", "SUMOF"}}},
      {"SUMOF(Lines, Note)", "formula.sumNeedsNumbers",
       with_kind({{"field", "Note"}}, "kind", "text", "text")},
      {"AVERAGEOF(Lines, Shipped)", "formula.averageNeedsNumbers",
       with_kind({{"field", "Shipped"}}, "kind", "a date", "date")},
      {"LEASTOF(Lines, Paid)", "formula.noLeastOrGreatest", {{"field", "Paid"}}},
  };
  // Rounding writes its dividend twice, once for the value and once for its sign, so each further
  // rate doubles the SQL. Forty of them would need 2 to the power 40 copies of Price, from a
  // formula of under 300 characters.
  std::string long_sql = "Price";
  for (int i = 0; i < 40; ++i) long_sql += " * 1.5";
  rows.push_back({long_sql, "formula.tooLongSql", {}});
  const Around a = orders_with_lines();
  for (const auto& row : rows) {
    FormulaError e = refusal(row.formula, a);
    // ASSERT, not EXPECT, because the next lines dereference said; a refusal without it ends the
    // test and the remaining rows are not run.
    ASSERT_TRUE(e.said) << row.formula << ": " << e.message;
    EXPECT_EQ(e.said->key, row.key) << row.formula << ": " << e.message;
    // The maps must be equal, so an extra parameter fails as surely as a missing or wrong one.
    EXPECT_EQ(e.said->params, row.params) << row.formula << ": " << e.message;
  }
}

// The kind words and keys of all eight kinds, in the order the kinds are declared.
TEST(FormulaRefusalKeys, EveryKindHasItsOwnWordAndKey) {
  const std::vector<Kind> all = {Kind::text(),   Kind::whole(), Kind::number(), Kind::amount(2),
                                 Kind::yes_no(), Kind::date(),  Kind::time(),   Kind::timestamp()};
  // The sets hold views that outlast the loop variable k, so word() and key() must refer to text
  // that does not live inside a Kind.
  std::set<std::string_view> words, keys;
  for (Kind k : all) {
    words.insert(k.word());
    keys.insert(k.key());
    EXPECT_TRUE(k.key().starts_with("formula.kind.")) << k.key();
  }
  // A set drops duplicates, so a size of eight means that no two kinds share a word, and likewise
  // for the keys.
  EXPECT_EQ(words.size(), all.size());
  EXPECT_EQ(keys.size(), all.size());
  // The scale is not part of the key: amounts of 4 places and of none are named alike.
  EXPECT_EQ(Kind::amount(4).key(), Kind::amount(0).key());
}

}  // namespace
}  // namespace orvan::core::formula
