/*
 * Checks formulas that summarise the records on the far side of a relationship, both the SQL and
 * notes they compile to and the exact wording when they are refused. No database is involved:
 * shop() builds two table definitions and the join between them in memory, and formula::compile
 * works from that description alone.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "orvan/core/formula/formula.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

// Formulas are compiled as if written on Customers, with Order lines as the one relationship they
// can reach.
formula::Around shop() {
  auto customers = table("customers", {field("name", field_type::Text{}, "Name")});
  customers.display_name = "Customers";
  auto lines = table("order_lines", {field("order_id", field_type::Integer{}),
                                     field("line_total", field_type::Decimal{2}, "Line total"),
                                     field("qty", field_type::Integer{}, "Qty"),
                                     field("note", field_type::Text{}, "Note"),
                                     field("paid", field_type::Boolean{}, "Paid"),
                                     field("shipped", field_type::Date{}, "Shipped")});
  lines.display_name = "Order lines";
  auto worked = worked_out("sub", "COUNTOF(x)");
  worked.display_name = "Sub";
  // Set by hand, since no formula is compiled here; the refusal of SUMOF over Sub depends on it.
  worked.summarises = true;
  lines.fields.push_back(worked);
  formula::Around a;
  a.table = customers;
  // The two identifier lists pair up by position: _id with order_id and name with note. Each pair
  // becomes one equality in the subquery's WHERE.
  a.reaches.push_back(formula::Reach{"Order lines",
                                     {Identifier("_id"), Identifier("name")},
                                     lines,
                                     {Identifier("order_id"), Identifier("note")}});
  return a;
}

TEST(Summary, CompilesToACorrelatedSubqueryAndNotesWhatItReads) {
  auto a = shop();
  auto c = formula::compile("SUMOF([Order lines], 'Line total')", a);
  ASSERT_TRUE(c) << c.error().message;
  // SQLite's sum() raises an error past the 64-bit range, so the halves are summed apart.
  const std::string total =
      "coalesce(((sum(\"line_total\" >> 32) + (sum(\"line_total\" & 4294967295) >> 32)) * "
      "4294967296 + (sum(\"line_total\" & 4294967295) & 4294967295)), 0)";
  // For two values of 4294967295 the high halves sum to 0 and the low halves to 8589934590, which
  // splits into a carry of 1 and a rest of 4294967294; 1 * 4294967296 + 4294967294 is the true
  // sum. A total too large for 64 bits turns into a real in SQLite, and the CASE then gives NULL
  // instead of a rounded amount. With no matching lines, coalesce gives 0.
  EXPECT_EQ(c->sql, fmt::format("(SELECT (CASE WHEN typeof({0}) = 'integer' THEN {0} END) FROM "
                                "\"order_lines\" WHERE \"order_lines\".\"order_id\" = "
                                "\"customers\".\"_id\" AND \"order_lines\".\"note\" = "
                                "\"customers\".\"name\")",
                                total));
  EXPECT_EQ(c->kind, formula::Kind::amount(2));
  EXPECT_EQ(c->summarises, std::vector<std::string>{"Order lines"});
  // The formula never mentions name; it is noted because the join compares it.
  EXPECT_EQ(c->uses, std::vector<Identifier>{Identifier("name")});
  ASSERT_EQ(c->reads_far.size(), 1u);
  EXPECT_EQ(c->reads_far[0].second, Identifier("line_total"));
  // Names match whatever their case, and quotes and brackets work alike.
  auto same = formula::compile("SUMOF('order LINES', [line total])", a);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->sql, c->sql);

  auto n = formula::compile("COUNTOF([Order lines]) + 1", a);
  ASSERT_TRUE(n) << n.error().message;
  // Counting needs no field of the far table, so none is noted.
  EXPECT_TRUE(n->reads_far.empty());
  EXPECT_EQ(n->kind, formula::Kind::whole());
  // An average of whole numbers is a plain number, while one of a two-place decimal stays an
  // amount with two places.
  EXPECT_EQ(formula::compile("AVERAGEOF([Order lines], Qty)", a)->kind, formula::Kind::number());
  EXPECT_EQ(formula::compile("AVERAGEOF([Order lines], [Line total])", a)->kind,
            formula::Kind::amount(2));
  EXPECT_EQ(formula::compile("GREATESTOF([Order lines], Shipped)", a)->kind, formula::Kind::date());
}

TEST(Summary, Refusals) {
  auto a = shop();
  struct Case {
    const char* formula;
    const char* text;
  };
  for (auto c : std::vector<Case>{
           {"SUMOF()", "SUMOF needs the name of a relationship, and this is ')'"},
           {"COUNTOF(Invoices)",
            "there is no relationship called 'Invoices' from 'Customers'. Join the tables on the "
            "Tables and fields screen first, and then a formula can summarise across it."},
           {"SUMOF([Order lines], Note)", "SUMOF adds numbers up, and 'Note' holds text"},
           {"AVERAGEOF([Order lines], Shipped)",
            "AVERAGEOF needs numbers, and 'Shipped' holds a date"},
           {"LEASTOF([Order lines], Paid)",
            "'Paid' is a yes-or-no field, so it has no least or greatest"},
           {"SUMOF([Order lines], Nope)", "there is no field called 'Nope' in 'Order lines'"},
           {"SUMOF([Order lines], Sub)",
            "'Sub' on Order lines summarises other records itself, and SUMOF can only summarise "
            "what is stored there. Summarise the fields it is worked out from instead."},
       }) {
    auto r = formula::compile(c.formula, a);
    ASSERT_FALSE(r) << c.formula;
    EXPECT_EQ(r.error().message, c.text) << c.formula;
  }
  // COUNTOF takes a relationship alone, while SUMOF needs a field as well.
  EXPECT_FALSE(formula::compile("COUNTOF([Order lines], Qty)", a));
  EXPECT_FALSE(formula::compile("SUMOF([Order lines])", a));
}

}  // namespace
}  // namespace orvan::core::testing
