/*
 * Feeds short formulas to the tokeniser and the compiler, then compares token text, positions,
 * refusal wording and the SQL that comes out. A formula that must work goes through compiled, and
 * one that must not goes through refusal, mostly against the fixture's orders table. Where SQL
 * text alone does not show what it means, the test also runs it in SQLite through a Sheet, with
 * values chosen so that a wrong grouping gives another answer. Length, nesting and SQL size have
 * separate limits, so the input for one must stay clear of the others or a different refusal would
 * come first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvan/core/formula/token.hpp"
#include "formula_fixture.hpp"

namespace orvan::core::formula {
namespace {

using namespace testing;

// The position counts characters from 0. For a formula that stops too early it is the start of the
// last token, so "1 +" gives 2 and "(1" gives 1.
struct Refused {
  std::string formula;
  std::string message;
  std::size_t at;
};

// Compiles every row against the same surroundings and checks wording and position together. It
// also requires the structured form in said, but not its key, which tests check themselves where
// it matters. The checks are EXPECTs, so one wrong row does not hide the rows after it.
void expect_refusals(const std::vector<Refused>& rows, const Around& a = around(orders())) {
  for (const auto& row : rows) {
    FormulaError e = refusal(row.formula, a);
    EXPECT_EQ(e.message, row.message) << row.formula;
    EXPECT_EQ(e.at, row.at) << row.formula;
    EXPECT_TRUE(e.said.has_value()) << row.formula;
  }
}

TEST(FormulaTokens, TextsNamesAndNumbersReadAsWritten) {
  auto tokens = tokenise_spanned(
      R"('It''s' "say ""hi""" 'a"b' [Unit price] [a]]b] [ x ] [] 5. 1.50 Straße_2)");
  ASSERT_TRUE(tokens) << tokens.error().message;
  std::vector<std::string> shown;
  for (const auto& [t, end] : *tokens) shown.push_back(t.text());
  // Text tokens show their content between double quotes without doubling the inner ones again,
  // and bracketed names show without their brackets. Numbers show as digits and a count of decimal
  // places, so 1.50 is 150e-2 with its trailing zero kept, and "5." is 5e-0.
  EXPECT_EQ(shown, (std::vector<std::string>{"\"It's\"", "\"say \"hi\"\"", "\"a\"b\"", "Unit price",
                                             "a]b", " x ", "", "5e-0", "150e-2", "Straße_2"}));
  // Ends are past the closing quote or bracket.
  EXPECT_EQ((*tokens)[0].first.at, 0u);
  // 'It''s' takes seven characters as written, counting both halves of the doubled quote, although
  // its content has four.
  EXPECT_EQ((*tokens)[0].second, 7u);
  // "Unit price" is ten characters, and the two brackets make twelve.
  EXPECT_EQ((*tokens)[3].second, (*tokens)[3].first.at + 12);
}

TEST(FormulaTokens, PositionsCountCharactersNotBytes) {
  auto tokens = tokenise("'é' & x");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 3u);
  // The x is the seventh character, so its index is 6. The é takes two bytes in UTF-8, so a byte
  // count would give 7.
  EXPECT_EQ((*tokens)[2].at, 6u);
  // The two characters in the quotes take three bytes each, so a byte count would put the question
  // mark at 11 instead of 7.
  EXPECT_EQ(refusal("'日本' & ?").at, 7u);
}

TEST(FormulaTokens, SymbolsTakeTheLongestSpelling) {
  auto tokens = tokenise("a<=b>=c<>d!=e==f");
  ASSERT_TRUE(tokens);
  std::vector<std::string> shown;
  for (const auto& t : *tokens) shown.push_back(t.text());
  // "==" is no symbol of its own and splits into two "=" tokens. That is why "Qty == Count" is
  // refused at the second one, where an operand should start.
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "<=", "b", ">=", "c", "<>", "d", "!=", "e", "=",
                                             "=", "f"}));
}

TEST(FormulaTokens, NumbersAtTheirLimits) {
  // The 254 zeros and the final 1 make 255 decimal places, the most a number may have. The refusal
  // below uses one zero more.
  std::string places255 = "0." + std::string(254, '0') + "1";
  auto ok = tokenise(places255);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0].number()->places, 255);
  EXPECT_EQ((*ok)[0].number()->value, 1);

  // This is 2^127 - 1, the largest value a signed 128-bit integer holds. The value must survive
  // exactly, so it is compared as digits.
  auto max = tokenise("170141183460469231731687303715884105727");
  ASSERT_TRUE(max);
  EXPECT_EQ(digits((*max)[0].number()->value), "170141183460469231731687303715884105727");

  // The tokeniser and the compiler have different ceilings. 2^127 is refused as a token, while
  // 2^63 is a good token that is refused because a whole number must fit in 64 signed bits.
  expect_refusals({
      {"0." + std::string(255, '0') + "1", "that number has too many decimal places", 0},
      {"1 + 170141183460469231731687303715884105728", "that number is too big", 4},
      {"9223372036854775808", "that number is too big to hold as a whole number", 0},
  });
  EXPECT_EQ(compiled("9223372036854775807").kind, Kind::whole());
  // Writing ".0" makes the literal a plain number instead of a whole one, so the 64-bit ceiling
  // does not apply and its digits reach the SQL as written.
  Compiled big = compiled("9223372036854775808.0");
  EXPECT_EQ(big.kind, Kind::number());
  EXPECT_EQ(big.sql, "9223372036854775808.0");
}

TEST(FormulaGrammar, RefusalsAreWordedAndPlaced) {
  // An operator with an operand of the wrong kind is reported at the operator, so "Done and -Done"
  // gives 9, where the minus stands. A surplus token is reported at its own start, and a missing
  // closing quote or bracket at the opening one.
  expect_refusals({
      {"", "the formula stops before it says anything", 0},
      {"   \t\n", "the formula stops before it says anything", 0},
      {"1 +", "the formula stops before it says anything", 2},
      {"'abc", "this piece of text has no closing quote", 0},
      {"Name & \"abc", "this piece of text has no closing quote", 7},
      {"[x", "this field name has no closing ']'", 0},
      {".5", "'.' has no meaning here", 0},
      {"1.2.3", "'.' has no meaning here", 3},
      {"(1", "this needs a ')' after it", 1},
      {"(1 2)", "this needs a ')' here, not '2e-0'", 3},
      {"1 2", "'2e-0' does not belong here", 2},
      {"1.5 2.50", "'250e-2' does not belong here", 4},
      {"Price Price", "'Price' does not belong here", 6},
      {"+5", "a formula cannot start with '+'", 0},
      {"Qty == Count", "a formula cannot start with '='", 5},
      {"Qty ! Count", "'!' has no meaning here", 4},
      {"Qty ; 1", "';' has no meaning here", 4},
      {"Qty % 2", "'%' has no meaning here", 4},
      {"Qty ^ 2", "'^' has no meaning here", 4},
      {"Qty ] 2", "']' has no meaning here", 4},
      {"not Count", "'not' needs a yes-or-no test, and this is a whole number", 0},
      {"- Name", "'-' needs a number, and this is text", 0},
      {"Done and -Done", "'-' needs a number, and this is yes or no", 9},
  });
}

TEST(FormulaGrammar, OperatorsGroupByPrecedenceAndFromTheLeft) {
  struct Row {
    std::string formula;
    std::string sql;
  };
  // The expected SQL is exact, brackets included. Whole-number arithmetic on fields is wrapped by
  // guarded, while Rate needs no such wrapper. Division multiplies by 1.0 first because SQLite
  // divides two integers without a remainder part. Joining puts coalesce around its operands
  // because || with a null gives null. Brackets do not stop a word from being an operator, as
  // "Done [and] Done" shows.
  const std::vector<Row> rows = {
      {"Qty - Count - 1", guarded("(\"qty\" - \"count\" - 1)")},
      {"Qty - (Count - 1)", guarded("(\"qty\" - ((\"count\" - 1)))")},
      {"Qty + Count * 2", guarded("(\"qty\" + (\"count\" * 2))")},
      {"Done or Done and Done", "(\"done\" OR (\"done\" AND \"done\"))"},
      {"Qty = Count = Done", "(\"qty\" = \"count\" = \"done\")"},
      {"Qty < Count = Done", "((\"qty\" < \"count\") = \"done\")"},
      {"Done = Done < Done", "((\"done\" = \"done\") < \"done\")"},
      {"Qty / Count / 2", "(\"qty\" * 1.0 / \"count\" * 1.0 / 2)"},
      {"Done and Done and Done or Done", "((\"done\" AND \"done\" AND \"done\") OR \"done\")"},
      {"not Done", "(NOT \"done\")"},
      {"not Done = Done", "((NOT \"done\") = \"done\")"},
      {"-Rate * Rate", "(-(\"rate\") * \"rate\")"},
      {"--5", "-(-(5))"},
      {"(Rate)", "(\"rate\")"},
      {"Name & 'It''s'", "(coalesce(\"name\", '') || coalesce('It''s', ''))"},
      {"Name & 1 & Name",
       "(coalesce(\"name\", '') || coalesce(CAST(1 AS TEXT), '') || coalesce(\"name\", ''))"},
      {"Done AND Done", "(\"done\" AND \"done\")"},
      {"Done [and] Done", "(\"done\" AND \"done\")"},
      {"[NOT] Done", "(NOT \"done\")"},
      {"TRUE or False", "(1 OR 0)"},
      {"0.5 + 12.50", "(0.5 + 12.50)"},
      {"Rate != 1", "(\"rate\" <> 1)"},
  };
  for (const auto& row : rows) EXPECT_EQ(compiled(row.formula).sql, row.sql) << row.formula;
}

// "not" takes the one operand after it, so not a < b compares (not a) with b, in whatever
// SQLite would group differently; truth values worked out by hand from the grammar.
TEST(FormulaGrammar, NotBindsTighterThanEveryOperatorAlsoInSqlite) {
  struct Case {
    std::string formula;
    Cell done;
    Cell expected;
  };
  // For "not Done < false" with Done 0, the grammar gives (not 0) < 0, which is 0, while SQLite's
  // own reading, NOT (0 < 0), would give 1. The ISBLANK rows matter for the same reason: with Done
  // null, (NOT NULL) IS NULL is 1, but NOT (NULL IS NULL) would be 0. The last row checks that a
  // null passes through both operators.
  const std::vector<Case> cases = {
      {"not Done < false", whole(0), whole(0)},  // 1 < 0
      {"not Done < false", whole(1), whole(0)},  // 0 < 0
      {"not Done > true", whole(0), whole(0)},   // 1 > 1
      {"not Done > true", whole(1), whole(0)},   // 0 > 1
      {"not Done <= false", whole(1), whole(1)},
      {"not Done >= true", whole(0), whole(1)},
      {"not Done <> Done", whole(1), whole(1)},
      {"not Done = Done", whole(0), whole(0)},
      {"not (Done < false)", whole(0), whole(1)},
      {"not not Done < true", whole(0), whole(1)},  // 0 < 1
      {"not Done and Done", whole(1), whole(0)},
      {"not Done or Done", whole(0), whole(1)},
      {"ISBLANK(not Done)", null(), whole(1)},
      {"ISBLANK(not Done)", whole(1), whole(0)},
      {"IF(not Done < false, 'y', 'n')", whole(0), text("n")},
      {"MAX(not Done, Done) < true", whole(1), whole(0)},
      {"not Done < false", null(), null()},
  };
  Sheet sheet(orders());
  for (const auto& c : cases) {
    // Values are given by column identifier, not display name, because the SQL refers to columns
    // that way.
    EXPECT_EQ(sheet.over(compiled(c.formula).sql, {{"done", c.done}}), c.expected)
        << c.formula << " with Done " << shown(c.done);
  }
}

// Long runs of one operator and IFs chained in the else branch are written flat, so that
// SQLite's parser does not need a deeper stack for each term, and text already joined or
// converted is not converted again; they mean what the nested form means.
TEST(FormulaGrammar, RunsAndElseChainsAreWrittenFlat) {
  // Writes n terms with n - 1 operators between them, so three terms of "Qty" with "+" give "Qty +
  // Qty + Qty".
  auto chain = [](int n, std::string_view op, std::string_view term) {
    std::string out(term);
    for (int i = 1; i < n; ++i) out += fmt::format(" {} {}", op, term);
    return out;
  };
  // How deep the SQL's brackets nest.
  auto depth = [](const std::string& sql) {
    int now = 0;
    int most = 0;
    for (char c : sql) {
      if (c == '(') most = std::max(most, ++now);
      if (c == ')') --now;
    }
    return most;
  };
  std::string ifs = "'z'";
  // Built from the inside out: the loop runs down from 18, so the outermost IF tests for 1 and the
  // final else is 'z'.
  for (int i = 18; i >= 1; --i) ifs = fmt::format("IF(Qty = {}, '{}', {})", i, i, ifs);
  std::string uppers = "Name";
  for (int i = 0; i < 15; ++i) uppers = "UPPER(" + uppers + ")";
  std::string abs;
  for (int i = 0; i < 23; ++i) abs += "ab";
  struct Case {
    std::string formula;
    Row values;
    Cell expected;
    // An upper bound on the bracket depth, so flatter SQL still passes.
    int deepest;
  };
  // The values tell one grouping from another. Ninety Dones of 0 joined by "=" make 89 comparisons
  // whose result alternates 1, 0, 1 and so ends at 1. Thirty Qtys of 2 joined by "/" give 2 /
  // 2^29, and the last "* Qty" brings that to 2^-27. In "Qty / 4 + Qty / 4" whole-number division
  // would give 0 + 0 instead of 1. A null Qty makes every IF test null, which counts as not true,
  // so the result is 'z'.
  const std::vector<Case> cases = {
      {chain(90, "+", "Qty"), {{"qty", whole(3)}}, whole(270), 3},
      {chain(90, "-", "Qty"), {{"qty", whole(3)}}, whole(3 - 89 * 3), 3},
      {chain(30, "*", "Rate"), {{"rate", real(1)}}, real(1), 1},
      {chain(40, "+", "Price"), {{"price", whole(-125)}}, whole(-5000), 3},
      {chain(23, "&", "Name"), {{"name", text("ab")}}, text(abs), 2},
      {chain(23, "&", "Qty"), {{"qty", null()}}, text(""), 3},
      {ifs, {{"qty", whole(17)}}, text("17"), 1},
      {ifs, {{"qty", whole(40)}}, text("z"), 1},
      {ifs, {{"qty", null()}}, text("z"), 1},
      {uppers, {{"name", text("ab")}}, text("AB"), 16},
      {uppers, {{"name", null()}}, text(""), 16},
      {chain(90, "and", "Done"), {{"done", whole(1)}}, whole(1), 1},
      {chain(90, "or", "Done"), {{"done", whole(0)}}, whole(0), 1},
      {chain(90, "=", "Done"), {{"done", whole(0)}}, whole(1), 1},
      {chain(90, ">=", "Done"), {{"done", whole(0)}}, whole(1), 1},
      {chain(30, "/", "Qty"), {{"qty", whole(1)}}, real(1), 1},
      {chain(30, "/", "Qty") + " * Qty", {{"qty", whole(2)}}, real(1.0 / (1 << 27)), 1},
      // SQLite's "<" binds tighter than its "=": (0 = 0) < 0 is 0, 0 = (0 < 0) would be 1.
      {"Done = Done < Done", {{"done", whole(0)}}, whole(0), 2},
      {"Done < Done = Done", {{"done", whole(0)}}, whole(1), 2},
      {"Qty * 2 / 4 * 3", {{"qty", whole(2)}}, real(3), 1},
      {"Qty / 4 + Qty / 4", {{"qty", whole(2)}}, real(1), 2},
  };
  Sheet sheet(orders());
  for (const auto& c : cases) {
    Compiled made = compiled(c.formula);
    // Depth is checked as well as the result because a nested form would give the same values and
    // go unnoticed.
    EXPECT_LE(depth(made.sql), c.deepest) << c.formula << " gave " << made.sql;
    EXPECT_EQ(sheet.over(made.sql, c.values), c.expected) << c.formula;
  }
}

TEST(FormulaGrammar, LiteralsKeepTheirExactValue) {
  Compiled minus = compiled("--5");
  EXPECT_EQ(minus.kind, Kind::whole());
  EXPECT_EQ(minus.sql, "-(-(5))");  // no guard: a written number cannot overflow
  Sheet sheet(orders());
  EXPECT_EQ(sheet.scalar("SELECT " + minus.sql), whole(5));
}

TEST(FormulaGrammar, KeywordsAndFieldsNamedLikeThem) {
  // Fields that share their names with keywords show where the position of a word decides its
  // meaning and where the keyword wins regardless.
  TableDef t = table(
      "t", "T",
      {field("and_f", "And", field_type::Integer{}), field("not_f", "Not", field_type::Boolean{}),
       field("true_f", "True", field_type::Integer{})});
  // Where an operand is expected, "And" is a field.
  Compiled c = compiled("And + 1", around(t));
  EXPECT_EQ(c.uses, std::vector<Identifier>{Identifier("and_f")});
  // "not" and "true" never name fields.
  EXPECT_EQ(compiled("True", around(t)).sql, "1");
  // "Not" is read as the operator, so the formula ends while its operand is still expected.
  EXPECT_EQ(refusal("Not", around(t)).message, "the formula stops before it says anything");
  // Brackets do not turn "True" into the field either: the message calls the left side yes or no,
  // although the field is an integer.
  EXPECT_EQ(refusal("[True] + 1", around(t)).message,
            "'+' works on numbers, and this is yes or no and a whole number");
}

TEST(FormulaGrammar, FieldReferencesAreQuotedAndListedOnce) {
  TableDef t = table("t", "Things",
                     {field("unit_price", "Unit price", field_type::Number{}),
                      field("odd\"name", "Odd", field_type::Number{})});
  // The same field is named once by display name and once by identifier, so its second use must be
  // recognised as a repeat.
  Compiled c = compiled("[Unit price] * Odd + unit_price", around(t));
  // A double quote inside an identifier is doubled, otherwise it would end the quoted name early.
  EXPECT_EQ(c.sql, "((\"unit_price\" * \"odd\"\"name\") + \"unit_price\")");
  // Fields are listed in the order they first appear, by identifier.
  EXPECT_EQ(c.uses, (std::vector<Identifier>{Identifier("unit_price"), Identifier("odd\"name")}));
  EXPECT_EQ(c.kind, Kind::number());
  EXPECT_TRUE(c.summarises.empty());
  EXPECT_TRUE(c.reads_far.empty());
  EXPECT_TRUE(compiled("1 + 2").uses.empty());
}

TEST(FormulaGrammar, CalculatedFieldsAreReadOnlyWhenAllowed) {
  TableDef t = orders();
  t.fields.push_back(worked_out("total", "Total", field_type::Decimal{2}, "Price * Qty"));
  // This field carries the calculated mark without being built from a formula here, so it checks
  // that the mark is enough for a refusal.
  FieldDef marked = field("flag", "Flag", field_type::Boolean{});
  marked.calculated = true;
  t.fields.push_back(marked);

  for (std::string formula : {"Total + Price", "not Flag"}) {
    FormulaError e = refusal(formula, around(t));
    std::string name = formula == "not Flag" ? "Flag" : "Total";
    EXPECT_EQ(e.message, "'" + name +
                             "' is worked out from other fields, so a formula cannot use it. "
                             "Write out its formula instead.");
    // The position is that of the field's name, so "not Flag" gives 4, past the operator and the
    // space.
    EXPECT_EQ(e.at, formula == "not Flag" ? 4u : 0u);
    ASSERT_TRUE(e.said);
    EXPECT_EQ(e.said->key, "formula.workedOut");
    EXPECT_EQ(e.said->params, (std::map<std::string, std::string>{{"field", name}}));
  }
  Around allowed = around(t);
  allowed.reads_worked_out = true;
  Compiled c = compiled("Total + Price", allowed);
  EXPECT_EQ(c.kind, Kind::amount(2));
  // The calculated field is listed itself. Its own formula also reads Qty, but Qty is not listed
  // because this formula does not name it.
  EXPECT_EQ(c.uses, (std::vector<Identifier>{Identifier("total"), Identifier("price")}));
}

TEST(FormulaGrammar, UnknownNamesCarryTheirKey) {
  FormulaError e = refusal("Qty + [Unit cost]");
  EXPECT_EQ(e.message, "there is no field called 'Unit cost' in 'Orders'");
  // The position is the opening bracket's, although the name in the message is given without
  // brackets.
  EXPECT_EQ(e.at, 6u);
  ASSERT_TRUE(e.said);
  EXPECT_EQ(e.said->key, "formula.noSuchField");
  EXPECT_EQ(e.said->params,
            (std::map<std::string, std::string>{{"field", "Unit cost"}, {"table", "Orders"}}));
}

TEST(FormulaGrammar, DeepNestingIsRefusedNotRecursedInto) {
  // The longest input here is 16001 characters. It must stay within max_formula_length, since a
  // longer one would be refused for its length before its nesting was looked at.
  const std::size_t deep = 8000;
  // Brackets, minus signs, "not" and function calls each have a route to nest, so each is tried
  // far past the limit.
  for (std::string formula :
       {std::string(deep, '(') + "1" + std::string(deep, ')'), std::string(deep, '-') + "1",
        [&] {
          std::string s;
          for (std::size_t i = 0; i < deep / 4; ++i) s += "not ";
          return s + "Done";
        }(),
        [&] {
          std::string s;
          for (std::size_t i = 0; i < deep / 8; ++i) s += "ABS(";
          return s + "1" + std::string(deep / 8, ')');
        }()}) {
    FormulaError e = refusal(formula);
    EXPECT_NE(e.message.find("more than 100 deep"), std::string::npos) << e.message;
  }
  // Just inside the limit compiles, and SQLite takes it.
  std::string ok = std::string(60, '(') + "1" + std::string(60, ')');
  Sheet sheet(orders());
  EXPECT_EQ(sheet.scalar("SELECT " + compiled(ok).sql), whole(1));
}

// The length is counted in characters and checked before the text is read at all.
TEST(FormulaGrammar, AFormulaPastTheLengthLimitIsRefusedBeforeItIsRead) {
  // Tests take the limit from the constant, so the lengths below follow it when it changes.
  const std::size_t most = max_formula_length;
  auto repeated = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Just under and at the limit, in characters of two bytes each: they compile.
  Sheet sheet(orders());
  for (std::size_t length : {most - 1, most}) {
    // The two quotes count towards the length, so the content is two characters shorter.
    const std::string inner = repeated("é", length - 2);
    Compiled c = compiled("'" + inner + "'");
    EXPECT_EQ(c.kind, Kind::text()) << length;
    EXPECT_EQ(sheet.scalar("SELECT " + c.sql), text(inner)) << length;
  }
  // A run of additions is not nesting, so a sum near the length limit compiles in spite of the
  // depth limit.
  EXPECT_EQ(compiled(repeated("1+", (most - 1) / 2) + "1").kind, Kind::whole());

  struct Over {
    std::string label;
    std::string formula;
    std::size_t length;
  };
  // The lengths include the quotes: most - 1 characters of content make most + 1, and the sum has
  // two characters for each "1+" plus the final 1.
  const std::vector<Over> over = {
      {"one character over", "'" + repeated("é", most - 1) + "'", most + 1},
      {"a long sum", repeated("1+", most) + "1", 2 * most + 1},
      // Would be refused for its missing quote if it were read.
      {"unreadable", "'" + repeated("x", 3 * most), 3 * most + 1},
  };
  for (const auto& row : over) {
    FormulaError e = refusal(row.formula);
    EXPECT_EQ(e.message, fmt::format("this formula is {} characters long, and a formula can be at "
                                     "most {} characters long. Write it shorter.",
                                     row.length, most))
        << row.label;
    // The position is the limit itself, which is the index of the first character too many.
    EXPECT_EQ(e.at, most) << row.label;
    ASSERT_TRUE(e.said) << row.label;
    EXPECT_EQ(e.said->key, "formula.tooLong") << row.label;
    EXPECT_EQ(e.said->params,
              (std::map<std::string, std::string>{{"length", std::to_string(row.length)},
                                                  {"most", std::to_string(most)}}))
        << row.label;
  }
}

TEST(FormulaGrammar, RepeatedOperandsCannotBlowTheSqlUp) {
  // Each RIGHT writes its text twice and each rate multiplication its product three times.
  std::string rights = "Name";
  // Forty rounds give a formula of about 400 characters, 40 calls deep, so neither the length nor
  // the nesting limit stops it. Doubling forty times would mean 2^40 copies of the name in the
  // SQL.
  for (int i = 0; i < 40; ++i) rights = "RIGHT(" + rights + ", 3)";
  std::string rates = "Price";
  // Tripling forty times would mean 3^40 copies. This formula is flat, so the growth has to be
  // caught without any nesting in the source.
  for (int i = 0; i < 40; ++i) rates += " * 1.5";
  for (const auto& formula : {rights, rates}) {
    FormulaError e = refusal(formula);
    EXPECT_EQ(e.message, "this formula would make a calculation too long to work out");
  }
}

TEST(FormulaGrammar, ANulInsideTextIsRefused) {
  std::string formula = "Name & 'a";
  // The NUL is appended separately because building a string from a plain literal stops at the
  // first NUL.
  formula.push_back('\0');
  formula += "b'";
  FormulaError e = refusal(formula);
  EXPECT_EQ(e.message, "a piece of text cannot hold the character U+0000");
  // The position is the NUL's own, not that of the opening quote at 7.
  EXPECT_EQ(e.at, 9u);
}

}  // namespace
}  // namespace orvan::core::formula
