/*
 * Follows a field rule through the forms it takes: tagged JSON, the text of a nullable column, a
 * SQL CHECK expression, a sentence with its keyed message, and a named constraint in a CREATE
 * TABLE statement. The JSON tests read each sample through both the text reader and the
 * parsed-tree reader, which have to agree. The SQL tests compare the built expression as text and
 * also run it in a fresh in-memory SQLite database, because NULL handling and text comparison only
 * show when rows are inserted. Helpers build a one-field table around the field under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "orvan/core/formula/formula.hpp"
#include "formula/rule_check.hpp"
#include "orvan/core/schema/field_def.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "schema_sqlite.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;
using rule::Between;
using rule::MustBeTrue;
using rule::OneOf;

// Sets just the identifier, display name and type, so the field carries no rules of its own. Tests
// pass the rule beside the field instead.
FieldDef field(std::string ident, std::string display, FieldType type) {
  FieldDef f;
  f.ident = Identifier(std::move(ident));
  f.display_name = std::move(display);
  f.field_type = type;
  return f;
}

// Gives formulas a table whose single field is f, so a formula such as Price > 0 can resolve
// against that field's display name. The identifier t matches the table that expect_enforced
// creates.
formula::Around around_of(const FieldDef& f) {
  formula::Around a;
  a.table.ident = Identifier("t");
  a.table.display_name = "T";
  a.table.fields = {f};
  return a;
}

// The entries keep the order given, which matters because the expected JSON, IN lists and
// sentences repeat it.
std::vector<Value> texts(std::initializer_list<const char*> items) {
  std::vector<Value> out;
  for (const char* i : items) out.push_back(Value::text(i));
  return out;
}

// ---- JSON ----

TEST(RuleJson, WritesEachVariantWithItsTagFirst) {
  // The text is compared byte for byte, so member order counts. A bound that is absent is written
  // as null, while a bound holding a null value is written as {"type":"null"}; the two must stay
  // distinct to survive the round trip. The "several" member is written just when it is true.
  const std::vector<std::pair<Rule, const char*>> rows = {
      {Between{Value::integer(1), Value::integer(10)},
       R"({"rule":"between","from":{"type":"integer","value":1},"to":{"type":"integer","value":10}})"},
      {Between{}, R"({"rule":"between","from":null,"to":null})"},
      {Between{Value::null(), std::nullopt},
       R"({"rule":"between","from":{"type":"null"},"to":null})"},
      {OneOf{texts({"S", "M"}), false},
       R"({"rule":"one_of","values":[{"type":"text","value":"S"},{"type":"text","value":"M"}]})"},
      {OneOf{{}, true}, R"({"rule":"one_of","values":[],"several":true})"},
      {MustBeTrue{"Price > 0"}, R"({"rule":"must_be_true","formula":"Price > 0"})"},
  };
  for (const auto& [r, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::to_text(r), text);
    // The size has to equal the byte count to_text produces, with quotes and braces counted.
    EXPECT_EQ(json::text_size(r), std::string_view(text).size());
    EXPECT_EQ(json::from_text<Rule>(text), r);
  }
  // A list is its rules' own texts joined by commas inside brackets, with no spaces, so the
  // expected text can be put together from the rows above.
  std::vector<Rule> list = {rows[0].first, rows[5].first};
  EXPECT_EQ(json::to_text(list), std::string("[") + rows[0].second + "," + rows[5].second + "]");
  EXPECT_EQ(json::to_text(std::vector<Rule>{}), "[]");
}

TEST(RuleJson, ReadsMembersInAnyOrderAndIgnoresOtherVariantsMembers) {
  // The tag may come last, so a reader cannot settle the variant from the first member it meets.
  // Members belonging to another variant are skipped without a type check: "values":5 is ignored
  // under must_be_true, and "formula":7 under between. An omitted bound and a null bound both read
  // as no bound.
  const std::vector<std::pair<const char*, Rule>> rows = {
      {R"({"rule":"between"})", Between{}},
      {R"({"to":{"type":"integer","value":9},"rule":"between","from":null})",
       Between{std::nullopt, Value::integer(9)}},
      {R"({"rule":"one_of","values":[],"several":false})", OneOf{}},
      {R"({"several":true,"values":[{"type":"text","value":"a"}],"rule":"one_of"})",
       OneOf{texts({"a"}), true}},
      {R"({"rule":"must_be_true","formula":"x","values":5,"from":"y"})", MustBeTrue{"x"}},
      {R"({"rule":"between","formula":7,"several":"no"})", Between{}},
  };
  for (const auto& [text, r] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::from_text<Rule>(text), r);
    // The tree reader gets the same input after nlohmann has parsed it, and must arrive at an
    // equal rule.
    EXPECT_EQ(json::from_tree<Rule>(nlohmann::json::parse(text)), r);
  }
  // A one_of rule read without "several" and with "several": false are written alike.
  EXPECT_EQ(json::to_text(*json::from_text<Rule>(rows[2].first)),
            R"({"rule":"one_of","values":[]})");
}

TEST(RuleJson, RefusesWithTheReadersWords) {
  // The variant names are listed in this fixed order in the message, and matching is
  // case-sensitive: both ONE_OF and oneOf are unknown.
  const std::string tags = "one of `between`, `one_of`, `must_be_true`";
  // Each row has one thing wrong, so the message does not depend on which fault is found first.
  // Note that "several":null is refused although leaving "several" out is fine, unlike a bound,
  // where null and absent mean the same.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"[]", "invalid type: sequence, expected internally tagged enum Rule"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Rule"},
      {R"({"values":[]})", "missing field `rule`"},
      {R"({"rule":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"rule":"ONE_OF","values":[]})", "unknown variant `ONE_OF`, expected " + tags},
      {R"({"rule":"oneOf","values":[]})", "unknown variant `oneOf`, expected " + tags},
      {R"({"rule":"one_of"})", "missing field `values`"},
      {R"({"rule":"must_be_true"})", "missing field `formula`"},
      {R"({"rule":"one_of","values":[],"several":null})", "invalid type: null, expected a boolean"},
      {R"({"rule":"one_of","values":[],"several":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"rule":"must_be_true","formula":5})", "invalid type: integer `5`, expected a string"},
      {R"({"rule":"one_of","values":{}})", "invalid type: map, expected a sequence"},
      {R"({"rule":"between","from":5})",
       "invalid type: integer `5`, expected adjacently tagged enum Value"},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    auto tree = json::from_tree<Rule>(nlohmann::json::parse(text));
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().message, message);
    auto from_text = json::from_text<Rule>(text);
    ASSERT_FALSE(from_text.has_value());
    // The text reader adds the position to the same message. The prefix check stops at the word
    // column, so the exact column number is not pinned here.
    EXPECT_TRUE(from_text.error().message.starts_with(message + " at line 1 column "))
        << from_text.error().message;
  }
  // Repeated members are tried through the text reader alone: nlohmann::json keeps one value per
  // key, so the repeat is gone before a tree reader could see it. A repeat is refused even when
  // both values are equal.
  for (const char* twice :
       {R"({"rule":"between","rule":"between"})", R"({"rule":"between","from":null,"from":null})",
        R"({"rule":"one_of","values":[],"values":[]})"}) {
    SCOPED_TRACE(twice);
    auto r = json::from_text<Rule>(twice);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("duplicate field `")) << r.error().message;
  }
  auto not_a_list =
      json::from_tree<std::vector<Rule>>(nlohmann::json::parse(R"({"rule":"between"})"));
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error().message, "invalid type: map, expected a sequence");
}

TEST(RuleColumn, StoresNullForNoRulesAndReadsAnythingUnreadableAsNone) {
  const std::vector<Rule> two = {Between{Value::integer(1), std::nullopt},
                                 OneOf{texts({"a"}), true}};
  // An empty list becomes SQL NULL rather than the text "[]", though "[]" is still read back as no
  // rules below.
  EXPECT_EQ(schema::rules_column({}), std::nullopt);
  ASSERT_TRUE(schema::rules_column(two).has_value());
  EXPECT_EQ(*schema::rules_column(two), json::to_text(two));
  EXPECT_EQ(schema::rules_from_column(schema::rules_column(two)), two);
  // Whitespace after the closing bracket is accepted, whereas the row with a trailing x further
  // down makes the whole column unreadable.
  EXPECT_EQ(schema::rules_from_column(*schema::rules_column(two) + " \n\t"), two);

  // Reading is all or nothing. In the row with a valid between followed by the unknown tag nope,
  // the valid rule is dropped too, and a single rule object outside a list also gives no rules.
  const std::vector<std::optional<std::string>> empty = {
      std::nullopt,
      std::string("[]"),
      std::string("null"),
      std::string(""),
      std::string(R"([{"rule":"between"},{"rule":"nope"}])"),
      std::string(R"([{"rule":"between"}]x)"),
      std::string(R"({"rule":"between"})"),
  };
  for (const auto& column : empty) {
    SCOPED_TRACE(column.value_or("NULL"));
    EXPECT_TRUE(schema::rules_from_column(column).empty());
  }
}

// ---- SQL ----

struct Enforced {
  // Supplies the column name and type of the test table as well as the field handed to rule_check.
  FieldDef field;
  Rule rule;
  // Values in the form the column holds, not the form a person types: an amount of 12.50 with two
  // decimals is the integer 1250.
  std::vector<SqlValue> stored;
  std::vector<SqlValue> refused;
};

// The rule's CHECK as a named constraint of a real table: SQLite stores what the rule
// lets through and refuses the rest under the rule's name.
void expect_enforced(const Enforced& c) {
  // ASSERT_* needs a function returning void, and a failure leaves just this helper, so a caller
  // looping over cases goes on to the next one.
  auto check = formula::rule_check(c.rule, c.field, around_of(c.field));
  ASSERT_TRUE(check.has_value()) << check.error();
  const Identifier table("t");
  // Inside orvan::core the name testing finds orvan::core::testing before GoogleTest's global
  // namespace, which is why Scratch needs no longer qualification. A new database per call lets
  // every case create its own table t.
  testing::Scratch db;
  auto name = schema::rule_constraint_name(table, c.field.ident, 0);
  // The column gets the SQL type of the field, so SQLite applies the same type affinity to the
  // inserted values as that type would give in a real table.
  ASSERT_EQ(db.exec("CREATE TABLE t (" + c.field.ident.quoted() + " " +
                    std::string(sql_type(c.field.field_type)) + ", " +
                    schema::constraint_clause(name, *check) + ")"),
            std::nullopt)
      << *check;
  const std::string insert = "INSERT INTO t VALUES (?1)";
  for (std::size_t i = 0; i < c.stored.size(); ++i) {
    EXPECT_EQ(db.run(insert, c.stored[i]), std::nullopt) << "stored #" << i << " under " << *check;
  }
  for (std::size_t i = 0; i < c.refused.size(); ++i) {
    auto failed = db.run(insert, c.refused[i]);
    ASSERT_TRUE(failed.has_value()) << "refused #" << i << " under " << *check;
    // Looking for the constraint's name, not just a failure, keeps an insert that fails for
    // another reason from counting as a refusal.
    EXPECT_NE(failed->find("CHECK constraint failed: " + name.text()), std::string::npos)
        << *failed;
  }
}

TEST(RuleSql, BuildsTheChecksOfRangesAndLists) {
  const FieldDef qty = field("qty", "Quantity", ft::Integer{});
  // The same surroundings are reused for the size, colour, price and done fields below. That works
  // because ranges and lists take the column from the field argument and do not look it up in the
  // table.
  const auto around = around_of(qty);
  // The explicit IS NULL branch lets an empty field through, and an open end simply drops its
  // comparison: a bottom of 1 alone leaves "qty" >= 1.
  EXPECT_EQ(formula::rule_check(Rule(Between{Value::integer(1), Value::integer(10)}), qty, around),
            R"("qty" IS NULL OR ("qty" >= 1 AND "qty" <= 10))");
  EXPECT_EQ(formula::rule_check(Rule(Between{Value::integer(1), std::nullopt}), qty, around),
            R"("qty" IS NULL OR ("qty" >= 1))");
  EXPECT_EQ(formula::rule_check(Rule(Between{std::nullopt, Value::integer(100)}), qty, around),
            R"("qty" IS NULL OR ("qty" <= 100))");
  const FieldDef size = field("size", "Size", ft::Text{});
  EXPECT_EQ(formula::rule_check(Rule(OneOf{texts({"S", "M", "L"}), false}), size, around),
            R"("size" IS NULL OR "size" IN ('S', 'M', 'L'))");
  // Doubling each line break gives every line its own pair of delimiters. "Red\nBlue" becomes
  // "\nRed\n\nBlue\n"; removing "\nRed\n" leaves "\nBlue\n", and removing that leaves the empty
  // string, so the check holds. Without the doubling, neighbouring lines would share one break and
  // removing the first would spoil the match for the second. An unlisted line such as Green is
  // left over and fails.
  EXPECT_EQ(
      formula::rule_check(Rule(OneOf{texts({"Red", "Blue"}), true}),
                          field("c", "Colour", ft::Text{}), around),
      R"("c" IS NULL OR replace(replace(char(10) || replace("c", char(10), char(10) || char(10)) || char(10), )"
      R"(char(10) || 'Red' || char(10), ''), char(10) || 'Blue' || char(10), '') = '')");
  // Bounds and entries compare with the stored form.
  EXPECT_EQ(formula::rule_check(Rule(Between{Value::decimal("12.5"), std::nullopt}),
                                field("p", "Price", ft::Decimal{2}), around),
            R"("p" IS NULL OR ("p" >= 1250))");
  EXPECT_EQ(formula::rule_check(Rule(OneOf{{Value::boolean(true)}, false}),
                                field("d", "Done", ft::Boolean{}), around),
            R"("d" IS NULL OR "d" IN (1))");
}

TEST(RuleSql, SqliteHoldsRecordsToTheirRules) {
  // Boundary values sit on both sides of each limit: 1250 passes a bottom of 12.5 and 1249 does
  // not. Dates are compared as ISO text, whose order is date order. The time bound 12:00 must be
  // widened to 12:00:00, since as plain text "12:00:00" sorts after "12:00" and would be refused.
  // The NaN entry must not turn into NULL in the list, because 2.5 IN (1.5, NULL) is NULL and a
  // CHECK lets NULL pass.
  const std::vector<Enforced> cases = {
      {field("qty", "Quantity", ft::Integer{}),
       Between{Value::integer(1), Value::integer(10)},
       {SqlNull{}, std::int64_t{1}, std::int64_t{10}},
       {std::int64_t{0}, std::int64_t{11}}},
      {field("p", "Price", ft::Decimal{2}),
       Between{Value::decimal("12.5"), std::nullopt},
       {std::int64_t{1250}, std::int64_t{99999}},
       {std::int64_t{1249}}},
      {field("due", "Due", ft::Date{}),
       Between{Value::date("2024-01-01"), Value::date("2024-12-31")},
       {std::string("2024-06-30")},
       {std::string("2023-12-31"), std::string("2025-01-01")}},
      {field("t", "Start \"time\"", ft::Time{}),
       Between{std::nullopt, Value::time("12:00")},
       {std::string("11:59:59"), std::string("12:00:00")},
       {std::string("12:00:01")}},
      {field("size", "Size", ft::Text{}),
       OneOf{texts({"S", "M", "it's"}), false},
       {SqlNull{}, std::string("S"), std::string("it's")},
       {std::string("s"), std::string("L"), std::string("")}},
      {field("colour", "Colour", ft::Text{}),
       OneOf{texts({"Red", "Blue"}), true},
       {SqlNull{}, std::string("Red"), std::string("Blue"), std::string("Red\nBlue"),
        std::string("Blue\nRed"), std::string("Red\nRed")},
       {std::string("Green"), std::string("red"), std::string(""), std::string("Red\n\nBlue"),
        std::string("Red\n"), std::string("\nRed"), std::string("Red\r\nBlue")}},
      // A listed null adds nothing to the list: NULL passes anyway, and inside IN (...) it
      // would let every value through.
      {field("size", "Size", ft::Text{}),
       OneOf{{Value::text("S"), Value::null()}, false},
       {SqlNull{}, std::string("S")},
       {std::string("XL")}},
      {field("size", "Size", ft::Text{}),
       OneOf{{Value::null()}, false},
       {SqlNull{}},
       {std::string("S")}},
      {field("colour", "Colour", ft::Text{}),
       OneOf{{Value::text("Red"), Value::null()}, true},
       {SqlNull{}, std::string("Red")},
       {std::string("Blue")}},
      {field("rate", "Rate", ft::Number{}),
       OneOf{{Value::number(1.5), Value::number(std::nan(""))}, false},
       {1.5},
       {2.5}},
      {field("done", "Done", ft::Boolean{}),
       OneOf{{Value::boolean(true)}, false},
       {std::int64_t{1}, SqlNull{}},
       {std::int64_t{0}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Several cases share the name Size or Colour; the check printed by expect_enforced tells them
    // apart.
    SCOPED_TRACE(cases[i].field.display_name);
    expect_enforced(cases[i]);
  }
}

TEST(RuleSql, RefusesRulesThatCannotBecomeAConstraint) {
  struct Refused {
    FieldDef field;
    Rule rule;
    const char* refusal;
  };
  // The first row breaks two rules at once, a range on a yes-or-no field and a range without ends,
  // and shows that the field type is reported first. One unfit bound or entry refuses the whole
  // rule: the valid 2024-01-01 does not save the list that also holds 2024-02-30. An empty list
  // gets the same words whether or not it allows several values.
  const std::vector<Refused> rows = {
      {field("done", "Done", ft::Boolean{}), Between{},
       "'Done' is a yes-or-no field, so it has no range."},
      {field("done", "Done", ft::Boolean{}), Between{Value::boolean(false), std::nullopt},
       "'Done' is a yes-or-no field, so it has no range."},
      {field("qty", "Quantity", ft::Integer{}), Between{},
       "a range for 'Quantity' needs a bottom, a top, or both."},
      {field("qty", "Quantity", ft::Integer{}), Between{Value::text("abc"), Value::integer(5)},
       "'abc' is not valid for Quantity, which holds whole numbers"},
      {field("qty", "Quantity", ft::Integer{}), Between{Value::integer(1), Value::number(2.5)},
       "'2.5' is not valid for Quantity, which holds whole numbers"},
      {field("size", "Size", ft::Text{}), OneOf{{}, true},
       "a list for 'Size' needs something in it."},
      {field("size", "Size", ft::Text{}), OneOf{{}, false},
       "a list for 'Size' needs something in it."},
      {field("due", "Due", ft::Date{}),
       OneOf{{Value::date("2024-01-01"), Value::date("2024-02-30")}, false},
       "'2024-02-30' is not valid for Due, which holds real calendar dates"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refusal);
    auto sql = formula::rule_check(row.rule, row.field, around_of(row.field));
    // Streaming *sql is sound because the message is evaluated just when the assertion fails,
    // which is when a value is present.
    ASSERT_FALSE(sql.has_value()) << *sql;
    EXPECT_EQ(sql.error(), row.refusal);
  }
}

TEST(RuleSql, CompilesAMustBeTrueRuleIntoACheckThatLetsNullPass) {
  const FieldDef price = field("price", "Price", ft::Number{});
  const auto around = around_of(price);

  // The formula compiles, but its result is a number, so it is refused with a hint instead of
  // being treated as true for anything but zero.
  auto not_a_test = formula::rule_check(Rule(MustBeTrue{"Price"}), price, around);
  ASSERT_FALSE(not_a_test.has_value());
  EXPECT_EQ(not_a_test.error(),
            "a rule has to be a yes-or-no test, and this works out to a number. Try something like "
            "Price > 0.");

  auto broken = formula::rule_check(Rule(MustBeTrue{"Price >"}), price, around);
  ASSERT_FALSE(broken.has_value());
  // Compiling the same broken text directly gives the expected message, so the test follows any
  // rewording and pins only that rule_check passes the compiler's message on unchanged.
  auto compiled = formula::compile("Price >", around);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(broken.error(), compiled.error().message);

  auto check = formula::rule_check(Rule(MustBeTrue{"Price > 0"}), price, around);
  ASSERT_TRUE(check.has_value()) << check.error();
  // A comparison in SQLite gives 1, 0 or NULL. With IS NOT 0, a price of 0.5 gives 1 and passes,
  // 0.0 gives 0 and is refused, and an empty price gives NULL, which IS NOT 0 counts as true.
  EXPECT_TRUE(check->starts_with("(") && check->ends_with(") IS NOT 0")) << *check;
  expect_enforced({price, MustBeTrue{"Price > 0"}, {0.5, SqlNull{}}, {0.0, -3.0}});
}

// ---- words ----

TEST(RuleWords, DescribeAndSayEachRule) {
  // One text field serves every row, even those with number and date bounds, because putting a
  // rule into words does not check it against the field's type.
  const FieldDef f = field("f", "Size", ft::Text{});
  struct Row {
    Rule rule;
    const char* sentence;
    Said said;
  };
  // Each rule has a plain sentence and a Said made of a key and named text arguments. List entries
  // are numbered from 1 and accompanied by a count, so an empty list carries count 0 and no
  // entries. A range picks its key by which ends are present, and one with neither end still gets
  // words although rule_check refuses it.
  const std::vector<Row> rows = {
      {OneOf{texts({"M"}), false}, "'Size' has to be one of M",
       Said("rule.oneOf", {{"field", "Size"}, {"count", "1"}, {"values.1", "M"}})},
      {OneOf{texts({"S", "M", "L"}), false}, "'Size' has to be one of S, M or L",
       Said("rule.oneOf", {{"field", "Size"},
                           {"count", "3"},
                           {"values.1", "S"},
                           {"values.2", "M"},
                           {"values.3", "L"}})},
      {OneOf{texts({"Red", "Blue"}), true}, "Each line of 'Size' has to be one of Red or Blue",
       Said("rule.severalOf",
            {{"field", "Size"}, {"count", "2"}, {"values.1", "Red"}, {"values.2", "Blue"}})},
      {OneOf{{}, false}, "'Size' has to be one of nothing",
       Said("rule.oneOf", {{"field", "Size"}, {"count", "0"}})},
      {Between{Value::integer(1), Value::integer(10)}, "'Size' has to be between 1 and 10",
       Said("rule.between", {{"field", "Size"}, {"high", "10"}, {"low", "1"}})},
      {Between{Value::number(0.5), std::nullopt}, "'Size' cannot be less than 0.5",
       Said("rule.atLeast", {{"field", "Size"}, {"low", "0.5"}})},
      {Between{std::nullopt, Value::date("2024-12-31")}, "'Size' cannot be more than 2024-12-31",
       Said("rule.atMost", {{"field", "Size"}, {"high", "2024-12-31"}})},
      {Between{}, "'Size' has no range", Said("rule.noRange", {{"field", "Size"}})},
      {MustBeTrue{"Size <> 'XL'"}, "'Size' has to satisfy Size <> 'XL'",
       Said("rule.mustBeTrue", {{"field", "Size"}, {"formula", "Size <> 'XL'"}})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sentence);
    EXPECT_EQ(row.rule.describes(f), row.sentence);
    EXPECT_EQ(row.rule.said(f), row.said);
  }
}

// Commas separate the items up to the last two, which are joined by "or" with no comma before it.
// An empty list gives the word "nothing" so that a sentence built on it still reads.
TEST(RuleWords, JoinWithOr) {
  EXPECT_EQ(schema::join_with_or({}), "nothing");
  EXPECT_EQ(schema::join_with_or({"a"}), "a");
  EXPECT_EQ(schema::join_with_or({"a", "b"}), "a or b");
  EXPECT_EQ(schema::join_with_or({"red", "green", "blue"}), "red, green or blue");
  EXPECT_EQ(schema::join_with_or({"a", "b", "c", "d"}), "a, b, c or d");
}

// ---- constraint names ----

TEST(RuleConstraints, ADescribedTableKeepsOnlyTheRulesItsStatementHolds) {
  const Identifier orders("orders");
  const Identifier price("price");
  // The number is the rule's zero-based position in the field's list, so reordering rules changes
  // which constraint each one is matched with.
  EXPECT_EQ(schema::rule_constraint_name(orders, price, 2).quoted(), R"("chk_orders_price_2")");

  const FieldDef f = field("price", "Price", ft::Integer{});
  // Three rules are in the catalogue, but the statement below holds constraints for positions 0
  // and 2 alone, as if the middle one had never reached the table.
  const std::vector<Rule> catalogued = {Between{Value::integer(0), std::nullopt},
                                        OneOf{{Value::integer(5)}, false},
                                        Between{std::nullopt, Value::integer(100)}};
  testing::Scratch db;
  std::string create = "CREATE TABLE orders (price INTEGER";
  // The loop variable is the catalogue position, not a running count. The second constraint is
  // therefore named chk_orders_price_2, and the gap at 1 is what enforced_rules has to notice.
  for (std::size_t n : {0u, 2u}) {
    create +=
        ", " + schema::constraint_clause(schema::rule_constraint_name(orders, price, n),
                                         *formula::rule_check(catalogued[n], f, around_of(f)));
  }
  ASSERT_EQ(db.exec(create + ")"), std::nullopt);
  // SQLite keeps the CREATE TABLE text in sqlite_master, with the constraint names as they were
  // written.
  auto sql = db.one("SELECT sql FROM sqlite_master WHERE name = 'orders'");
  ASSERT_TRUE(std::holds_alternative<std::string>(sql));
  EXPECT_EQ(schema::enforced_rules(catalogued, orders, price, std::get<std::string>(sql)),
            (std::vector<Rule>{catalogued[0], catalogued[2]}));

  // The closing quote keeps position 1 from matching inside the name of position 10.
  std::vector<Rule> eleven(11, Between{Value::integer(0), std::nullopt});
  // The eleven rules are identical, so the size of the result is what shows that position 10 alone
  // was matched.
  auto kept = schema::enforced_rules(eleven, orders, price,
                                     R"(CONSTRAINT "chk_orders_price_10" CHECK (1))");
  EXPECT_EQ(kept.size(), 1u);
  // The name must match in case as well; the capitalised form of position 0 keeps nothing.
  EXPECT_TRUE(
      schema::enforced_rules(eleven, orders, price, R"(CONSTRAINT "CHK_ORDERS_PRICE_0" CHECK (1))")
          .empty());
}

}  // namespace
}  // namespace orvan::core
