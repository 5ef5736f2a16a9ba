/*
 * Checks the functions a formula may call, in three ways: the words and place of a refusal, the
 * exact SQL and kind a good formula compiles to, and the value that SQL gives on rows in a real
 * SQLite table. Formula text goes through refusal() or compiled() from the fixture, and the run
 * tests hand the resulting SQL to a Sheet, which adds a record and reads the result back by its
 * id. Most tests are tables of rows worked through by one loop, so a new case is usually one more
 * row. The last test leaves the usual table aside and puts compiled SQL inside a generated column.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "formula_fixture.hpp"

namespace orvan::core::formula {
namespace {

using namespace testing;

// Part of the refusal for an unknown function, which is compared as a whole string, so both the
// names and their order here have to match what the compiler prints.
const std::string known =
    "IF, ISBLANK, UPPER, LOWER, TRIM, LEFT, RIGHT, MID, LENGTH, REPLACE, TEXT, ROUND, ABS, MIN, "
    "MAX, YEAR, MONTH, DAY, COUNTOF, SUMOF, AVERAGEOF, LEASTOF, GREATESTOF";

// Expected for today() and for NOW(1, 2) alike: the refusal comes whatever the letter case, and
// comes before any complaint about how many things are in the brackets.
const std::string today =
    "a calculation cannot use today's date: it would have to be worked out afresh every day, and "
    "a report printed last week would no longer say what it said. Put the date in a field instead "
    "— a field can start out holding the day the record was made.";

struct FunctionRefusal {
  std::string formula;
  std::string message;
  // Counted from zero into the formula text. In "1 + TRIM(Name, Name)" it is 4, the T of TRIM,
  // because a wrong number of arguments is placed at the function's name; in "LEFT(Name Qty)" it
  // is 10, the Q of the word that does not fit.
  std::size_t at;
};

TEST(FormulaFunctions, RefusalsAreWordedAndPlaced) {
  // Some rows pin down which complaint wins. foo(Missing) reports the missing field at 4, not the
  // unknown function at 0, so arguments are looked at before the name is. A bracket left open is
  // placed at the function's name, not at the end of the text. The places given to ROUND must be a
  // bare whole number: 10, -1, 2.0, a field and even (2) are turned down.
  const std::vector<FunctionRefusal> rows = {
      {"IF()", "IF takes 3 things between its brackets, and this has 0", 0},
      {"1 + TRIM(Name, Name)", "TRIM takes 1 thing between its brackets, and this has 2", 4},
      {"LEFT(Name)", "LEFT takes 2 things between its brackets, and this has 1", 0},
      {"today()", today, 0},
      {"NOW(1, 2)", today, 0},
      {"Foo(1)", "there is no function called 'FOO'. These are the functions: " + known + ".", 0},
      {"foo(Missing)", "there is no field called 'Missing' in 'Orders'", 4},
      {"LEFT(Name, 3", "LEFT has no closing ')'", 0},
      {"LEFT(Name Qty)", "LEFT needs ',' or ')' here, not 'Qty'", 10},
      {"left(Name; 2)", "';' has no meaning here", 9},
      {"ROUND(Price, 10)",
       "how many places to round to has to be a small whole number written into the formula", 0},
      {"ROUND(Price, -1)",
       "how many places to round to has to be a small whole number written into the formula", 0},
      {"ROUND(Price, 2.0)",
       "how many places to round to has to be a small whole number written into the formula", 0},
      {"ROUND(Price, Qty)",
       "how many places to round to has to be a small whole number written into the formula", 0},
      {"ROUND(Price, (2))",
       "how many places to round to has to be a small whole number written into the formula", 0},
      {"ROUND(Price, 1, 2)", "ROUND takes a number, and optionally how many places", 0},
      {"ROUND()", "ROUND takes a number, and optionally how many places", 0},
      {"ROUND(Name)", "ROUND needs a number, and this is text", 0},
      {"IF(Qty, 1, 2)",
       "the first thing in IF is a test, like ACTIVE = \"Y\", and this is a whole number", 0},
      {"IF(Done, Price, 0)",
       "IF has to give the same sort of answer either way, and these are an amount and a whole "
       "number",
       0},
      {"IF(Done, Due, At)",
       "IF has to give the same sort of answer either way, and these are a date and a date and "
       "time",
       0},
      {"MIN(Price, 5)", "MIN needs two things of the same sort", 0},
      {"MAX(Price, Count)",
       "MAX compares two things of the same sort, and these are an amount and a whole number", 0},
      {"MIN(Name, 5)",
       "MIN compares two things of the same sort, and these are text and a whole number", 0},
      {"ABS(Name)", "ABS needs a number, and this is text", 0},
      {"YEAR(Clock)", "YEAR needs a date, and this is a time", 0},
      {"Month(Qty)", "MONTH needs a date, and this is a whole number", 0},
      {"UPPER(Done)",
       "'UPPER' joins text, and a yes-or-no answer is not text yet. Try IF(this, \"Yes\", \"No\").",
       0},
      {"LEFT(Name, 1.5)", "LEFT needs a whole number of letters, and this is a number", 0},
      {"MID(Name, 1, Price)", "MID needs a whole number of letters, and this is an amount", 0},
      {"COUNTOF(Lines)",
       "there is no relationship called 'Lines' from 'Orders'. Join the tables on the Tables and "
       "fields screen first, and then a formula can summarise across it.",
       8},
      {"SUMOF('order LINES', Qty)",
       "there is no relationship called 'order LINES' from 'Orders'. Join the tables on the "
       "Tables and fields screen first, and then a formula can summarise across it.",
       6},
      {"SUMOF()", "SUMOF needs the name of a relationship, and this is ')'", 6},
      {"sumof(", "SUMOF has no closing ')'", 0},
  };
  for (const auto& row : rows) {
    // If the formula compiles after all, refusal() records a failure and hands back a default
    // FormulaError, so the loop still reaches the remaining rows.
    FormulaError e = refusal(row.formula);
    EXPECT_EQ(e.message, row.message) << row.formula;
    EXPECT_EQ(e.at, row.at) << row.formula;
  }
}

// The SQL is compared letter by letter, brackets and spaces included, so a change in the compiler
// that keeps the meaning but alters the text still needs its rows here updated.
TEST(FormulaFunctions, SqlOfEachFunction) {
  // Hides the fixture's Row, the map of field values, for the length of this test.
  struct Row {
    std::string formula;
    std::string sql;
    // The SQL alone does not carry the scale: "price" * 100 is only readable as an amount when the
    // kind says 4 places.
    Kind kind;
  };
  // Text functions read a NULL field as empty text through this wrapper, while IF and ISBLANK work
  // on the bare column, as their rows show.
  const std::string name_text = "coalesce(\"name\", '')";
  // Price has scale 2 and Tax scale 4, so wherever they meet Price is multiplied by 100, and that
  // product can leave the integer range, hence the guard. An IF in the last place of another IF is
  // folded in as a further WHEN if its scale already fits; if it has to be rescaled, as in
  // IF(Done, Tax, IF(Done, Price, Price)), it stays a CASE of its own so that the * 100 covers
  // both of its branches.
  const std::vector<Row> rows = {
      {"IF(Done, Name, 'none')", "CASE WHEN \"done\" THEN \"name\" ELSE 'none' END", Kind::text()},
      {"IF(Done, Price, Tax)",
       guarded("CASE WHEN \"done\" THEN (\"price\" * 100) ELSE \"tax\" END"), Kind::amount(4)},
      {"IF(Done, Name, IF(Done, 'a', 'b'))",
       "CASE WHEN \"done\" THEN \"name\" WHEN \"done\" THEN 'a' ELSE 'b' END", Kind::text()},
      {"IF(Done, Price, IF(Done, Tax, Tax))",
       guarded("CASE WHEN \"done\" THEN (\"price\" * 100) WHEN \"done\" THEN \"tax\" ELSE "
               "\"tax\" END"),
       Kind::amount(4)},
      {"IF(Done, Tax, IF(Done, Price, Price))",
       guarded("CASE WHEN \"done\" THEN \"tax\" ELSE (CASE WHEN \"done\" THEN \"price\" ELSE "
               "\"price\" END * 100) END"),
       Kind::amount(4)},
      {"IF(Done, Qty, 1.5)", "CASE WHEN \"done\" THEN \"qty\" ELSE 1.5 END", Kind::number()},
      {"IF(Done, Due, '2024-01-01')", "CASE WHEN \"done\" THEN \"due\" ELSE '2024-01-01' END",
       Kind::text()},
      {"ISBLANK(Name)", "(\"name\" IS NULL OR trim(\"name\") = '')", Kind::yes_no()},
      {"ISBLANK(Due)", "(\"due\" IS NULL OR trim(\"due\") = '')", Kind::yes_no()},
      {"ISBLANK(Rate)", "(\"rate\" IS NULL)", Kind::yes_no()},
      {"ISBLANK(Done)", "(\"done\" IS NULL)", Kind::yes_no()},
      {"upper(Name)", "upper(" + name_text + ")", Kind::text()},
      {"UPPER(LOWER(Name))", "upper(lower(" + name_text + "))", Kind::text()},
      {"Lower(Name)", "lower(" + name_text + ")", Kind::text()},
      {"TRIM(Name)", "trim(" + name_text + ")", Kind::text()},
      {"LEFT(Name, 3)", "substr(" + name_text + ", 1, 3)", Kind::text()},
      {"RIGHT(Name, Qty)",
       "substr(" + name_text + ", max(length(" + name_text + ") - (\"qty\") + 1, 1), \"qty\")",
       Kind::text()},
      {"MID(Name, 2, 3)", "substr(" + name_text + ", 2, 3)", Kind::text()},
      {"LENGTH(Qty)", "length(coalesce(CAST(\"qty\" AS TEXT), ''))", Kind::whole()},
      {"REPLACE(Name, 'a', 'b')",
       "replace(" + name_text + ", coalesce('a', ''), coalesce('b', ''))", Kind::text()},
      {"TEXT(Due)", "coalesce(\"due\", '')", Kind::text()},
      {"ROUND(Rate, 2)", "round(\"rate\", 2)", Kind::number()},
      {"ROUND(Rate)", "round(\"rate\", 0)", Kind::number()},
      {"ROUND(Count)", "\"count\"", Kind::whole()},
      {"ROUND(Price, 2)", "\"price\"", Kind::amount(2)},
      {"ROUND(Price, 5)", "\"price\"", Kind::amount(2)},
      {"ROUND(7)", "7", Kind::whole()},
      {"ABS(Price)", "abs(nullif(\"price\", -9223372036854775808))", Kind::amount(2)},
      {"ABS(Rate)", "abs(nullif(\"rate\", -9223372036854775808))", Kind::number()},
      {"MIN(Price, Tax)", guarded("min((\"price\" * 100), \"tax\")"), Kind::amount(4)},
      {"MAX(Qty, Rate)", "max(\"qty\", \"rate\")", Kind::number()},
      {"MIN(Due, Start)", "min(\"due\", \"start\")", Kind::date()},
      {"YEAR(Due)", "CAST(strftime('%Y', \"due\") AS INTEGER)", Kind::whole()},
      {"MONTH(At)", "CAST(strftime('%m', \"at\") AS INTEGER)", Kind::whole()},
      {"DAY(Due)", "CAST(strftime('%d', \"due\") AS INTEGER)", Kind::whole()},
      {"YEAR(Name)",
       "CAST(strftime('%Y', CASE WHEN \"name\" GLOB "
       "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' THEN \"name\" END) AS INTEGER)",
       Kind::whole()},
  };
  for (const auto& row : rows) {
    Compiled c = compiled(row.formula);
    EXPECT_EQ(c.sql, row.sql) << row.formula;
    EXPECT_EQ(c.kind, row.kind) << row.formula;
  }
  // ROUND gives back a whole number untouched, written number included.
  EXPECT_EQ(compiled("ROUND(7) * Price").sql, guarded("(\"price\" * 7)"));
}

// The leading colons are needed: inside this namespace a plain `testing` finds the fixture's own
// namespace, not GoogleTest's. GoogleTest builds a new object for each TEST_F, so each test starts
// with an empty database.
class FormulaFunctionRun : public ::testing::Test {
 protected:
  // Must be made from the same table that compiled() uses by default, or the column names in the
  // SQL would not be found.
  Sheet sheet{orders()};
  // Each call adds another record and reads only that one by its id, so rows left by earlier cases
  // do not affect the result. Fields missing from `values` are NULL.
  Cell run(const std::string& formula, const Row& values) {
    return sheet.over(compiled(formula).sql, values);
  }
};

TEST_F(FormulaFunctionRun, ResultsOnRealRows) {
  // Amounts go in and come out as integer counts of minor units. In MIN(Price, Tax) the stored 2
  // is 0.02 and 199 is 0.0199; at scale 4 they compare as 200 and 199, so the answer is 199, where
  // the raw integers would have given 2. RIGHT(Name, 10) on the six letters of "Bergen" starts at
  // max(6 - 10 + 1, 1) = 1 and gives the whole word. LENGTH(Price) of -5 counts the written form
  // "-0.05", which is 5 characters.
  struct Case {
    std::string formula;
    Row values;
    // The comparison covers the type as well as the number: whole(7) and real(7) are different
    // cells. A yes or no comes back from SQLite as whole(1) or whole(0).
    Cell expected;
  };
  // Rounding worked out by hand, half away from zero: 2.345 -> 2.35 and 2.344 -> 2.34 at
  // scale 3 to 2 places; 12.5 -> 13 and -12.5 -> -13 to whole units.
  const std::vector<Case> cases = {
      {"ROUND(Price)", {{"price", whole(1250)}}, whole(1300)},
      {"ROUND(Price)", {{"price", whole(-1250)}}, whole(-1300)},
      {"ROUND(Price)", {{"price", whole(1249)}}, whole(1200)},
      {"ROUND(Tax, 2)", {{"tax", whole(23450)}}, whole(23500)},
      {"ROUND(Tax, 3)", {{"tax", whole(-23455)}}, whole(-23460)},
      {"ROUND(Tax, 3)", {{"tax", whole(-23454)}}, whole(-23450)},
      {"ROUND(Rate, 1)", {{"rate", real(2.25)}}, real(2.3)},
      {"ISBLANK(Name)", {{"name", text("   ")}}, whole(1)},
      {"ISBLANK(Name)", {{"name", text(" x ")}}, whole(0)},
      {"ISBLANK(Rate)", {{"rate", real(0)}}, whole(0)},
      {"ISBLANK(Rate)", {{"rate", null()}}, whole(1)},
      {"IF(Done, Price, Tax)",
       {{"done", whole(1)}, {"price", whole(150)}, {"tax", whole(7)}},
       whole(15000)},
      {"IF(Done, Price, Tax)",
       {{"done", whole(0)}, {"price", whole(150)}, {"tax", whole(7)}},
       whole(7)},
      {"IF(Done, 'y', 'n')", {{"done", null()}}, text("n")},
      // SQLite's own upper and lower change the letters A to Z only.
      {"UPPER(Name) & LOWER('ÀB')", {{"name", text("ab")}}, text("ABÀb")},
      {"LEFT(Name, 3)", {{"name", text("Bergen")}}, text("Ber")},
      {"RIGHT(Name, 3)", {{"name", text("Bergen")}}, text("gen")},
      {"RIGHT(Name, 10)", {{"name", text("Bergen")}}, text("Bergen")},
      {"RIGHT(Name, Qty)", {{"name", null()}, {"qty", whole(2)}}, text("")},
      {"MID(Name, 2, 3)", {{"name", text("Bergen")}}, text("erg")},
      {"LENGTH(Price)", {{"price", whole(-5)}}, whole(5)},
      {"REPLACE(Name, 'e', 'E')", {{"name", text("Bergen")}}, text("BErgEn")},
      {"TEXT(Tax)", {{"tax", whole(5)}}, text("0.0005")},
      {"ABS(Price)", {{"price", whole(-1999)}}, whole(1999)},
      {"MIN(Price, Tax)", {{"price", whole(2)}, {"tax", whole(199)}}, whole(199)},
      {"MAX(Due, Start)",
       {{"due", text("2024-01-02")}, {"start", text("2023-12-31")}},
       text("2024-01-02")},
      {"YEAR(Due) * 10000 + MONTH(Due) * 100 + DAY(Due)",
       {{"due", text("2024-03-09")}},
       whole(20240309)},
      {"YEAR(At)", {{"at", text("1999-12-31 23:59:59")}}, whole(1999)},
      {"MONTH(Name)", {{"name", text("2024-07-01")}}, whole(7)},
      {"DAY(Name)", {{"name", text("2024-07-31T10:00")}}, whole(31)},
      {"YEAR(Name)", {{"name", text("now")}}, null()},
      {"YEAR(Name)", {{"name", text("2460000.5")}}, null()},
      {"YEAR(Name)", {{"name", text("July")}}, null()},
  };
  for (const auto& c : cases) {
    // The message is only built on failure, and then runs the formula a second time on a fresh
    // record.
    EXPECT_EQ(run(c.formula, c.values), c.expected)
        << c.formula << " gave " << shown(run(c.formula, c.values));
  }
}

// No stored value may make SQLite raise an error, which would leave the whole table
// unreadable: what has no value in range is NULL (or empty text), and results keep their
// kind: an amount stays an integer count of minor units with a well-formed written form.
TEST_F(FormulaFunctionRun, ValuesAtTheEdgesOfTheRangeGiveNullNotAnError) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // One further from zero than max, so it has no positive counterpart. SQLite's abs() raises an
  // error on it, which is why the compiled ABS turns it into NULL first.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string formula;
    Row values;
    Cell expected;
  };
  // SQLite turns an integer product that is too large into a real, and the guard turns that into
  // NULL. With Price at max / 10, scaling by 100 goes out of range and MAX gives NULL, which TEXT
  // writes as empty text. With max / 100 the product is 9223372036854775800, still an integer and
  // just below max, so MIN returns it. ABS over IF(Done, Count, Rate) is of kind number yet can
  // still meet the smallest integer, so the protection is needed there too.
  const std::vector<Case> cases = {
      {"ABS(Count)", {{"count", whole(min)}}, null()},
      {"ABS(Count)", {{"count", whole(min + 1)}}, whole(max)},
      {"ABS(Price)", {{"price", whole(min)}}, null()},
      {"ABS(IF(Done, Count, Rate))", {{"done", whole(1)}, {"count", whole(min)}}, null()},
      {"ABS(Rate)", {{"rate", real(-2.5)}}, real(2.5)},
      {"MAX(Price, Tax)", {{"price", whole(max / 10)}, {"tax", whole(0)}}, null()},
      {"MIN(Price, Tax)",
       {{"price", whole(max / 100)}, {"tax", whole(max)}},
       whole(max / 100 * 100)},
      {"MAX(Price, Tax)", {{"price", whole(-3)}, {"tax", whole(1)}}, whole(1)},
      {"TEXT(MAX(Price, Tax))", {{"price", whole(max / 10)}, {"tax", whole(0)}}, text("")},
      {"TEXT(Price)", {{"price", whole(min)}}, text("-92233720368547758.08")},
      {"TEXT(Price)", {{"price", whole(max)}}, text("92233720368547758.07")},
      {"TEXT(Price)", {{"price", whole(-5)}}, text("-0.05")},
      {"TEXT(Price * 1000)", {{"price", whole(19990000000000000)}}, text("")},
      {"TEXT(Price + Tax)", {{"price", whole(max / 10)}, {"tax", whole(1)}}, text("")},
      {"TEXT(Count + 1)", {{"count", whole(max)}}, text("")},
      {"Name & -Count", {{"name", text("n")}, {"count", whole(min)}}, text("n")},
      {"IF(Done, Price, Tax)", {{"done", whole(1)}, {"price", whole(max)}}, null()},
      {"LEFT(Name, Count)", {{"name", text("abc")}, {"count", whole(min)}}, text("")},
  };
  for (const auto& c : cases) {
    // Starts out as NULL and stays so if run() throws. A case that expects NULL would then pass
    // the comparison below, so it is the no-throw check that catches the error.
    Cell got;
    // Sheet throws when a statement fails to prepare or to give a row, which is how an error
    // raised by SQLite shows up here.
    EXPECT_NO_THROW(got = run(c.formula, c.values)) << c.formula;
    EXPECT_EQ(got, c.expected) << c.formula << " gave " << shown(got);
  }
}

// A calculated field is a generated column: its value may depend only on the stored row.
TEST(FormulaFunctions, DatePartsOfTextSettleInGeneratedColumns) {
  TableDef t = table("events", "Events", {field("note", "Note", field_type::Text{})});
  Sheet sheet(t);
  // The SQL refers to the column "note", so the tables made by hand below have to use that name
  // for their text column.
  Compiled c = compiled("YEAR(Note)", around(t));
  sheet.exec("CREATE TABLE g (note TEXT, y INTEGER GENERATED ALWAYS AS (" + c.sql +
             ") VIRTUAL) STRICT");
  // 'now' and 'NOW' would both be read by strftime as the current moment. Neither has the digit
  // pattern the guard asks for, so strftime gets NULL and the year is NULL.
  sheet.exec("INSERT INTO g (note) VALUES ('now'), ('NOW'), ('2021-05-06'), (NULL)");
  // group_concat skips NULLs, so without the coalesce the joined text would be just 2021 and would
  // not show which rows came out empty.
  EXPECT_EQ(sheet.scalar("SELECT group_concat(coalesce(y, 'null'), ',') FROM g"),
            text("null,null,2021,null"));

  // The same without the guard is what SQLite refuses to settle.
  sheet.exec(
      "CREATE TABLE h (note TEXT, y INTEGER GENERATED ALWAYS AS "
      "(CAST(strftime('%Y', note) AS INTEGER)) VIRTUAL) STRICT");
  // Creating the table succeeds, since strftime is allowed in a generated column; it is the value
  // 'now' that SQLite rejects, and so only the insert throws.
  EXPECT_THROW(sheet.exec("INSERT INTO h (note) VALUES ('now')"), std::runtime_error);
}

}  // namespace
}  // namespace orvan::core::formula
