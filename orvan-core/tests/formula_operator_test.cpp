/*
 * Checks the formula operators from both ends: the SQL text and kind a formula compiles to, and
 * the value that SQL gives over one record. The plain TEST cases compile a formula and compare its
 * SQL, kind or refusal, while those on FormulaRun hand the compiled SQL to a Sheet with a row of
 * field values. Amounts are whole minor units with a scale, so 19.99 in Price is 1999 and 0.1234
 * in Tax is 1234, and much of the expected SQL exists to keep that arithmetic exact. Null is the
 * expected answer for an overflow, a date out of range or a division by zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "formula_fixture.hpp"

namespace orvan::core::formula {
namespace {

using namespace testing;

// A formula that must not compile, with the full sentence expected for it. The match is exact, so
// rewording a message means changing it here too.
struct OperatorRefusal {
  std::string formula;
  std::string message;
};

// Besides the sentence, each refusal must have said filled in, the keyed form that lets a page
// word it in another language. The checks are EXPECTs, so one bad row does not hide the rest, and
// the formula is printed to tell the rows apart.
void expect_operator_refusals(const std::vector<OperatorRefusal>& rows) {
  for (const auto& row : rows) {
    FormulaError e = refusal(row.formula);
    EXPECT_EQ(e.message, row.message) << row.formula;
    EXPECT_TRUE(e.said.has_value()) << row.formula;
  }
}

// GoogleTest builds a new fixture object for each TEST_F, so tests never share a sheet, while the
// cases inside one test do.
class FormulaRun : public ::testing::Test {
 protected:
  Sheet sheet{orders()};
  // The value of a formula over one record holding `values`.
  Cell run(const std::string& formula, const Row& values) {
    // Compiles afresh on each call and uses the SQL alone, so tests that look at the kind or the
    // SQL text call compiled() themselves.
    return sheet.over(compiled(formula).sql, values);
  }
};

TEST(FormulaAmounts, SqlOfTheExamples) {
  // Inside this test the name hides the Row of field values that run() takes.
  struct Row {
    std::string formula;
    std::string sql;
    Kind kind;
  };
  // Amounts of different scales are first brought to the larger one, hence price * 100 beside tax.
  // A written rate becomes a fraction, 1.075 being 1075 / 1000, and the quotient is rounded in
  // integers: 1999 * 1075 = 2148925, doubled plus 1000 is 4298850, and over 2000 that gives 2149.
  // Whole and amount results computed from a field are wrapped by guarded(), but decimals,
  // comparisons and the constant -5 are not. The last row has 40 places, 38 beyond the scale of
  // Price, and still compiles.
  const std::vector<Row> rows = {
      {"Price + Tax", guarded("((\"price\" * 100) + \"tax\")"), Kind::amount(4)},
      {"Price - Price", guarded("(\"price\" - \"price\")"), Kind::amount(2)},
      {"Price * Qty", guarded("(\"price\" * \"qty\")"), Kind::amount(2)},
      {"2 * Price", guarded("(\"price\" * 2)"), Kind::amount(2)},
      {"Price * -2", guarded("(\"price\" * -2)"), Kind::amount(2)},
      {"Price * 1.075",
       guarded("(((\"price\" * 1075) * 2 + (CASE WHEN (\"price\" * 1075) < 0 THEN -1 ELSE 1 END) * "
               "abs(1000)) / (1000 * 2))"),
       Kind::amount(2)},
      {"Price / 3",
       guarded("(((\"price\" * 1) * 2 + (CASE WHEN (\"price\" * 1) < 0 THEN -1 ELSE 1 END) * "
               "abs(3)) / (3 * 2))"),
       Kind::amount(2)},
      {"Price / 0.5",
       guarded("(((\"price\" * 10) * 2 + (CASE WHEN (\"price\" * 10) < 0 THEN -1 ELSE 1 END) * "
               "abs(5)) / (5 * 2))"),
       Kind::amount(2)},
      {"Count / 2", "(\"count\" * 1.0 / 2)", Kind::number()},
      {"Count / 0", "(\"count\" * 1.0 / 0)", Kind::number()},
      {"Qty / Price", "(\"qty\" * 1.0 / \"price\")", Kind::number()},
      {"Price / Price", "(\"price\" * 1.0 / \"price\")", Kind::number()},
      {"Price = 19.99", "(\"price\" = 1999)", Kind::yes_no()},
      {"Price = 2", "(\"price\" = 200)", Kind::yes_no()},
      {"1.5 < Price", "(150 < \"price\")", Kind::yes_no()},
      {"Price > Tax", "((\"price\" * 100) > \"tax\")", Kind::yes_no()},
      {"Count + 1", guarded("(\"count\" + 1)"), Kind::whole()},
      {"Count + 1.5", "(\"count\" + 1.5)", Kind::number()},
      {"Count * Rate", "(\"count\" * \"rate\")", Kind::number()},
      {"-Count", guarded("-(\"count\")"), Kind::whole()},
      {"-Price", guarded("-(\"price\")"), Kind::amount(2)},
      {"-5", "-(5)", Kind::whole()},
      {"-Rate", "-(\"rate\")", Kind::number()},
      {"Done and Count > 3", "(\"done\" AND (\"count\" > 3))", Kind::yes_no()},
      {"Done = Done", "(\"done\" = \"done\")", Kind::yes_no()},
      {"Due = Start", "(\"due\" = \"start\")", Kind::yes_no()},
      {"Due > '2024-01-31'", "(\"due\" > '2024-01-31')", Kind::yes_no()},
      {"Count + 1 > 2", "((\"count\" + 1) > 2)", Kind::yes_no()},
      {"Price = 0." + std::string(40, '0'), "(\"price\" = 0)", Kind::yes_no()},
  };
  for (const auto& row : rows) {
    Compiled c = compiled(row.formula);
    EXPECT_EQ(c.sql, row.sql) << row.formula;
    // The scale of an amount does not show in the SQL, so the kind is compared too: -Price and
    // -Count give SQL of the same shape but are amount(2) and whole.
    EXPECT_EQ(c.kind, row.kind) << row.formula;
  }
}

TEST(FormulaAmounts, RefusalsOfMixedKinds) {
  // A rate or divisor for an amount must be a bare literal: 1.5 is accepted where (1.5) is treated
  // like a field of decimals. Zero is caught by value, so 0.00 is refused as 0 is, but only for
  // amounts, since Count / 0 compiles. A literal compared with an amount must fit its scale: 19.99
  // becomes 1999, while 19.995 would need half a minor unit and is refused.
  expect_operator_refusals({
      {"Price + 1",
       "an amount can only be added to another amount. To take a share of it, multiply by a "
       "number instead."},
      {"Rate - Price",
       "an amount can only be added to another amount. To take a share of it, multiply by a "
       "number instead."},
      {"Price * Tax", "an amount cannot be multiplied by another amount. Multiply it by a number."},
      {"Price * Rate",
       "an amount can be multiplied by a whole number or by a rate written into the formula, like "
       "1.075 — not by a field of decimals."},
      {"Price * (1.5)",
       "an amount can be multiplied by a whole number or by a rate written into the formula, like "
       "1.075 — not by a field of decimals."},
      {"Price / 0", "nothing can be divided by zero"},
      {"Price / 0.00", "nothing can be divided by zero"},
      {"Price / Qty",
       "an amount can be divided by a number written into the formula, like 2 or 1.5, but not by "
       "another field."},
      {"Price / (2)",
       "an amount can be divided by a number written into the formula, like 2 or 1.5, but not by "
       "another field."},
      {"Price / Name", "'/' works on numbers, and this is an amount and text"},
      {"Name / 2", "'/' works on numbers, and this is text and a whole number"},
      {"Price = 19.995", "an amount cannot be compared with a number"},
      {"Price > Qty", "an amount cannot be compared with a whole number"},
      // Places beyond the scale by 39 or more cannot be brought to minor units at all.
      {"Price = 0." + std::string(41, '0'), "an amount cannot be compared with a number"},
      {"Name + 1", "use '&' to join text together, not '+'"},
      {"1 - Name", "use '&' to join text together, not '-'"},
      {"Done * 2", "'*' works on numbers, and this is yes or no and a whole number"},
      {"Done + Done", "'+' works on numbers, and this is yes or no and yes or no"},
      {"Name = 5", "text cannot be compared with a whole number"},
      {"Done = 1", "yes or no cannot be compared with a whole number"},
      {"Due = 5", "a date cannot be compared with a whole number"},
      {"Due = At", "a date cannot be compared with a date and time"},
      {"Done or 1", "'or' joins two yes-or-no tests, and this is a whole number"},
      {"1 and Done", "'and' joins two yes-or-no tests, and this is a whole number"},
      {"Done AND Name", "'and' joins two yes-or-no tests, and this is text"},
      {"Name & Done",
       "'&' joins text, and a yes-or-no answer is not text yet. Try IF(this, \"Yes\", \"No\")."},
      {"Done & Name",
       "'&' joins text, and a yes-or-no answer is not text yet. Try IF(this, \"Yes\", \"No\")."},
  });
  // Operator refusals point at the operator.
  EXPECT_EQ(refusal("Qty + Price").at, 4u);
  // Positions count from zero in the whole formula, not within the parentheses: the slash is the
  // fourteenth character, so it is at 13.
  EXPECT_EQ(refusal("Qty + (Price / Qty)").at, 13u);
}

// A date takes only a whole number of days, on either side of '+' but only on the right of '-'.
// With a date as the other operand, an amount gets the general message about numbers, not the one
// about adding amounts.
TEST(FormulaDates, RefusalsOfDateArithmetic) {
  expect_operator_refusals({
      {"30 - Due", "'-' works on numbers, and this is a whole number and a date"},
      {"Due - Start", "'-' works on numbers, and this is a date and a date"},
      {"Due + 1.5", "'+' works on numbers, and this is a date and a number"},
      {"Due + Price", "'+' works on numbers, and this is a date and an amount"},
      {"Price + Due", "'+' works on numbers, and this is an amount and a date"},
      {"At + 1", "'+' works on numbers, and this is a date and time and a whole number"},
  });
}

// Cells hold minor units on the way in and out. Halves go away from zero: for 5 / 2 the SQL
// computes (5 * 2 + 2) / 4 = 3, and for -5 it subtracts the 2 and gets -3. Price 100 against Tax
// 9999 compares 10000 with 9999, so one unit of the finer scale decides it.
TEST_F(FormulaRun, AmountsAreExactMinorUnits) {
  struct Case {
    std::string formula;
    Row values;
    Cell expected;
  };
  // Worked out by hand: 19.99 * 1.075 = 21.48925 -> 21.49; 10.00 / 3 = 3.333.. -> 3.33;
  // 0.05 / 2 = 0.025 -> 0.03; 19.99 + 0.1234 = 20.1134 at scale 4.
  const std::vector<Case> cases = {
      {"Price * 1.075", {{"price", whole(1999)}}, whole(2149)},
      {"Price * 1.075", {{"price", whole(-1999)}}, whole(-2149)},
      {"Price * 1.075", {{"price", null()}}, null()},
      {"Price / 3", {{"price", whole(1000)}}, whole(333)},
      {"Price / 3", {{"price", whole(-1000)}}, whole(-333)},
      {"Price / 2", {{"price", whole(5)}}, whole(3)},
      {"Price / 2", {{"price", whole(-5)}}, whole(-3)},
      {"Price / 0.5", {{"price", whole(333)}}, whole(666)},
      {"Price + Tax", {{"price", whole(1999)}, {"tax", whole(1234)}}, whole(201134)},
      {"Price * Qty", {{"price", whole(250)}, {"qty", whole(3)}}, whole(750)},
      {"Price = 19.99", {{"price", whole(1999)}}, whole(1)},
      {"Price > Tax", {{"price", whole(100)}, {"tax", whole(9999)}}, whole(1)},
      {"Price > Tax", {{"price", whole(100)}, {"tax", whole(10000)}}, whole(0)},
      {"Count / 2", {{"count", whole(5)}}, real(2.5)},
      {"Count / 0", {{"count", whole(5)}}, null()},
      {"Price / Price", {{"price", whole(150)}}, real(1.0)},
  };
  for (const auto& c : cases) {
    // The streamed text is evaluated only when the check fails, so the second run costs nothing on
    // a pass.
    EXPECT_EQ(run(c.formula, c.values), c.expected)
        << c.formula << " gave " << shown(run(c.formula, c.values));
  }
}

// round_divide against exact rational arithmetic, for every sign of dividend and divisor.
TEST_F(FormulaRun, DivisionRoundsHalfAwayFromZeroForEverySign) {
  auto exact = [](std::int64_t a, std::int64_t b) {
    // |a| / |b| rounded half up, then the sign of the quotient.
    std::int64_t ma = a < 0 ? -a : a;
    std::int64_t mb = b < 0 ? -b : b;
    // Adding half the divisor before a truncating division rounds to nearest: 5 / 2 gives (10 + 2)
    // / 4 = 3 and 4 / 3 gives (8 + 3) / 6 = 1. Both magnitudes are non-negative here, so
    // truncation is the same as rounding down.
    std::int64_t q = (2 * ma + mb) / (2 * mb);
    return (a < 0) != (b < 0) ? -q : q;
  };
  // Zero is left out because dividing an amount by it does not compile. The even divisors are the
  // ones that produce exact halves, such as 4 / 8.
  for (std::int64_t b : {-7, -3, -2, -1, 1, 2, 3, 4, 8}) {
    Compiled c = compiled("Price / " + (b < 0 ? "-" + std::to_string(-b) : std::to_string(b)));
    // The SQL depends on the divisor alone, so one compilation serves all 51 dividends.
    for (std::int64_t a = -25; a <= 25; ++a) {
      EXPECT_EQ(sheet.over(c.sql, {{"price", whole(a)}}), whole(exact(a, b)))
          << a << " / " << b << " in " << c.sql;
    }
  }
  // Tests the lambda against a value known by hand, since the loop proves nothing if both sides
  // share a mistake.
  EXPECT_EQ(exact(5, -2), -3);  // the rule itself: 5 / -2 = -2.5 goes away from zero
  EXPECT_EQ(sheet.over(compiled("Price / -2").sql, {{"price", whole(5)}}), whole(-3));
  // A negative rate takes the multiplication path but must round alike: 5 * -0.5 = -2.5 becomes
  // -3.
  EXPECT_EQ(sheet.over(compiled("Price * -0.5").sql, {{"price", whole(5)}}), whole(-3));
}

TEST_F(FormulaRun, IntegerOverflowGivesNull) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(run("Count + 1", {{"count", whole(max)}}), null());
  EXPECT_EQ(run("Count + 1", {{"count", whole(max - 1)}}), whole(max));
  // max / 2 + 1 is 2 to the power 62, so doubling it lands exactly one past max, the smallest
  // overflow there is.
  EXPECT_EQ(run("Count * Qty", {{"count", whole(max / 2 + 1)}, {"qty", whole(2)}}), null());
  // The range has one more negative value than positive ones, so min has no counterpart, while min
  // + 1 negates to max.
  EXPECT_EQ(run("-Count", {{"count", whole(min)}}), null());
  EXPECT_EQ(run("-Count", {{"count", whole(min + 1)}}), whole(max));
  EXPECT_EQ(run("Price * 2", {{"price", whole(max / 2 + 1)}}), null());
  // The overflow comes from bringing Price to the scale of Tax, multiplying by 100, so even a zero
  // Tax gives null.
  EXPECT_EQ(run("Price + Tax", {{"price", whole(max / 100 + 1)}, {"tax", whole(0)}}), null());
  // The guard wraps the whole formula whenever an overflow could happen anywhere in it.
  EXPECT_EQ(run("(Count + 1) * 0 + 7", {{"count", whole(max)}}), null());
  // Doubling inside the rounding of a division leaves the range before the quotient does.
  EXPECT_EQ(run("Price / 1", {{"price", whole(max / 2 + 1)}}), null());
  // A quarter of the range leaves room for the doubling and for the 1 added in rounding, and
  // halving then drops the extra half.
  EXPECT_EQ(run("Price / 1", {{"price", whole(max / 4)}}), whole(max / 4));
}

TEST_F(FormulaRun, DatesMoveByWholeDays) {
  struct Case {
    std::string formula;
    Cell due;
    Cell expected;
  };
  // 2024 is a leap year, so 30 days from 31 January pass through 29 February to 1 March. A
  // negative count reverses the direction for both operators. A step outside the years 0000 to
  // 9999 gives null, as a null date does.
  const std::vector<Case> cases = {
      {"Due + 30", text("2024-01-31"), text("2024-03-01")},
      {"30 + Due", text("2024-01-31"), text("2024-03-01")},
      {"Due - 30", text("2024-03-01"), text("2024-01-31")},
      {"Due + -1", text("2024-01-01"), text("2023-12-31")},
      {"Due - -1", text("2024-02-28"), text("2024-02-29")},
      {"Due + 1", text("9999-12-31"), null()},
      {"Due - 1", text("0000-01-01"), null()},
      {"Due + 1", null(), null()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.formula, {{"due", c.due}}), c.expected) << c.formula << " on " << shown(c.due);
  }
  // A null count of days makes the result null, not the unchanged date.
  EXPECT_EQ(run("Due + Qty", {{"due", text("2024-01-01")}, {"qty", null()}}), null());
  Compiled c = compiled("Due + 30");
  EXPECT_EQ(c.kind, Kind::date());
  // The count is joined to ' days' to form the modifier for date(), here '30 days'. The CASE has
  // no ELSE, so a moved date outside the bounds falls through to null. BETWEEN compares text,
  // which puts dates in order because years have four digits.
  EXPECT_EQ(c.sql,
            "(CASE WHEN date(\"due\", (30) || ' days') BETWEEN '0000-01-01' AND '9999-12-31' THEN "
            "date(\"due\", (30) || ' days') END)");
  // Subtraction is addition of the negated count, so both operators share one shape and one range
  // check.
  EXPECT_EQ(compiled("Due - Qty").sql,
            "(CASE WHEN date(\"due\", (-(\"qty\")) || ' days') BETWEEN '0000-01-01' AND "
            "'9999-12-31' THEN date(\"due\", (-(\"qty\")) || ' days') END)");
}

TEST_F(FormulaRun, TextJoinsEveryKindButYesOrNo) {
  struct Case {
    std::string formula;
    Row values;
    Cell expected;
  };
  // A null operand joins as empty text, so two nulls give '' and not null. Amounts print with all
  // the places of their scale, while a decimal without a fraction loses its '.0', though 1e15
  // comes out in exponent form.
  const std::vector<Case> cases = {
      {"Name & Count", {{"name", text("n")}, {"count", whole(-12)}}, text("n-12")},
      {"Name & Count", {{"name", null()}, {"count", null()}}, text("")},
      {"Name & Price", {{"name", text("$")}, {"price", whole(1999)}}, text("$19.99")},
      {"Name & Price", {{"name", text("$")}, {"price", whole(-5)}}, text("$-0.05")},
      {"Name & Price", {{"name", text("$")}, {"price", whole(100)}}, text("$1.00")},
      {"Name & Price", {{"name", text("$")}, {"price", null()}}, text("$")},
      {"Name & Tax", {{"name", text("")}, {"tax", whole(-123456)}}, text("-12.3456")},
      {"Name & Rate", {{"name", text("")}, {"rate", real(2.0)}}, text("2")},
      {"Name & Rate", {{"name", text("")}, {"rate", real(2.5)}}, text("2.5")},
      {"Name & Rate", {{"name", text("")}, {"rate", real(-3.0)}}, text("-3")},
      {"Name & Rate", {{"name", text("")}, {"rate", real(1e15)}}, text("1.0e+15")},
      {"Name & ' ' & Due",
       {{"name", text("on")}, {"due", text("2024-05-06")}},
       text("on 2024-05-06")},
      {"Name & At & Clock",
       {{"name", text("")}, {"at", text("2024-05-06 07:08:09")}, {"clock", text("10:11")}},
       text("2024-05-06 07:08:0910:11")},
      {"Note & 1.5", {{"note", text("x")}}, text("x1.5")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.formula, c.values), c.expected) << c.formula;
  }
  // The sign is written separately because integer division loses it for small amounts: -5 / 100
  // is 0. For -5 the pieces are '-', '0', '.' and the last two characters of '005', giving -0.05;
  // without the padding it would read -0.5.
  EXPECT_EQ(compiled("Name & Price").sql,
            "(coalesce(\"name\", '') || CASE WHEN \"price\" IS NULL THEN '' ELSE (CASE WHEN "
            "\"price\" < 0 THEN '-' ELSE '' END) || CAST(abs(\"price\" / 100) AS TEXT) || '.' || "
            "substr('00' || CAST(abs(\"price\" % 100) AS TEXT), -2) END)");
}

TEST_F(FormulaRun, ComparisonsOfMixedKinds) {
  struct Case {
    std::string formula;
    Row values;
    Cell expected;
  };
  // Yes-or-no answers come back as 1 or 0, and a null operand gives null, not 0. Literals are
  // scaled before comparing: 0.015 against Tax is 150 < 151. A timestamp literal may omit the
  // seconds, as '10:00' does here.
  const std::vector<Case> cases = {
      {"Count < Rate", {{"count", whole(2)}, {"rate", real(2.5)}}, whole(1)},
      {"Count = 2.0", {{"count", whole(2)}}, whole(1)},
      {"Price = 2", {{"price", whole(200)}}, whole(1)},
      {"Price <> 2", {{"price", whole(200)}}, whole(0)},
      {"Price >= 1.5", {{"price", whole(150)}}, whole(1)},
      {"0.015 < Tax", {{"tax", whole(151)}}, whole(1)},
      {"Price = Tax", {{"price", whole(150)}, {"tax", whole(15000)}}, whole(1)},
      {"Due > '2024-01-31'", {{"due", text("2024-02-01")}}, whole(1)},
      {"Due = Start", {{"due", text("2024-02-01")}, {"start", text("2024-02-01")}}, whole(1)},
      {"At < '2024-01-01 10:00'", {{"at", text("2024-01-01 09:59:59")}}, whole(1)},
      {"Name = 'abc'", {{"name", null()}}, null()},
      {"Done = Done", {{"done", whole(1)}}, whole(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.formula, c.values), c.expected) << c.formula;
  }
}

}  // namespace
}  // namespace orvan::core::formula
