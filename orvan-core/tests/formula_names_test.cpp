/*
 * Works with names inside formulas without compiling them: finding the field a name means, listing
 * which tokens refer to which table's fields, and rewriting those names after a rename. The table
 * a name belongs to depends on its place, since the second argument of SUMOF is looked up in the
 * related table and other names in the formula's own. A rename relies on that listing for what to
 * replace and on written_name for how to spell the replacement, so the last test compiles written
 * names to prove they read back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formula/names.hpp"
#include "formula_fixture.hpp"

namespace orvan::core::formula {
namespace {

using namespace testing;

TEST(FormulaFieldLookup, DisplayNamesFirstThenIdentifiersAsciiCaseOnly) {
  // The names collide on purpose. "price" is the identifier of the field shown as Cost, but also
  // matches the display name Price, so it must find price_1. In the same way "CODE" finds x1.
  std::vector<FieldDef> fields = {
      field("price_1", "Price", field_type::Decimal{2}),
      field("price", "Cost", field_type::Decimal{2}), field("x1", "code", field_type::Text{}),
      field("code", "Other", field_type::Text{}), field("size", "Größe", field_type::Integer{})};
  struct Row {
    std::string name;
    std::optional<std::string> found;
  };
  // Case is ignored for ASCII letters alone: "GRößE" matches Größe, but a capital Ö does not match
  // ö. Spaces are not trimmed, so "Price " finds nothing.
  const std::vector<Row> rows = {
      {"Price", "price_1"},     {"PRICE", "price_1"},    {"price", "price_1"},
      {"price_1", "price_1"},   {"PRICE_1", "price_1"},  {"cost", "price"},
      {"CODE", "x1"},           {"other", "code"},       {"GRößE", "size"},
      {"GRÖSSE", std::nullopt}, {"GRÖßE", std::nullopt}, {"Price ", std::nullopt},
      {"", std::nullopt},       {"SIZE", "size"},
  };
  for (const auto& row : rows) {
    const FieldDef* f = field_named(fields, row.name);
    if (!row.found) {
      EXPECT_EQ(f, nullptr) << row.name;
    } else {
      ASSERT_NE(f, nullptr) << row.name;
      EXPECT_EQ(f->ident.text(), *row.found) << row.name;
    }
  }
  FormulaError e = no_such_field(7, "Wdith", "Orders");
  EXPECT_EQ(e.message, "there is no field called 'Wdith' in 'Orders'");
  EXPECT_EQ(e.at, 7u);
  ASSERT_TRUE(e.said);
  EXPECT_EQ(e.said->key, "formula.noSuchField");
  EXPECT_EQ(e.said->params,
            (std::map<std::string, std::string>{{"field", "Wdith"}, {"table", "Orders"}}));
}

// An order table with a relationship "Lines" to its order lines.
class FormulaNames : public ::testing::Test {
 protected:
  FormulaNames() {
    TableDef lines = table("order_lines", "Order lines",
                           {field("order_id", "Order", field_type::Integer{}),
                            field("qty", "Qty", field_type::Integer{}),
                            field("line_total", "Line total", field_type::Decimal{2})});
    // The relationship joins _id here to order_id in the lines table. Formulas reach it by the
    // name "Order Lines" in any ASCII case, and "Lines" alone does not find it.
    Reach reach;
    reach.name = "Order Lines";
    reach.near = {Identifier("_id")};
    reach.table = lines;
    reach.far = {Identifier("order_id")};
    here = around(table(
        "orders", "Orders",
        {field("qty", "Qty", field_type::Integer{}), field("name", "Name", field_type::Text{}),
         field("price", "Price", field_type::Decimal{2})}));
    // The relationship is added after here is assigned, since the assignment would replace the
    // list.
    here.reaches.push_back(reach);
  }
  Around here;
  const Identifier orders{"orders"};
  const Identifier lines{"order_lines"};
};

TEST_F(FormulaNames, FieldNamesListsReferencesInTextOrder) {
  auto tokens = tokenise_spanned(
      "IF(Qty > 0, [name], 'Qty') & SUMOF([order lines], 'Line total') & SUMOF(Nowhere, Qty) & "
      "COUNTOF(Lines) & Price(3) & Missing & and & price");
  ASSERT_TRUE(tokens);
  auto names = field_names(*tokens, here);
  // The number is the index of the token, not of a character. A quoted 'Qty' at token 8 is plain
  // text and is left out, but 'Line total' at token 15 counts as a field name because it is
  // SUMOF's second argument. Missing matches no field and is skipped without an error.
  std::vector<NameAt> expected = {
      {orders, Identifier("qty"), 2},
      {orders, Identifier("name"), 6},
      {lines, Identifier("line_total"), 15},
      // SUMOF(Nowhere, Qty) reaches nothing; COUNTOF(Lines) skips its argument; Price(3) is a
      // call, not the field.
      {orders, Identifier("price"), 39},
  };
  EXPECT_EQ(names, expected);
}

TEST_F(FormulaNames, NamesFieldAndNamesRelationship) {
  EXPECT_TRUE(names_field("IF(Qty > 0, 1, 0)", here, orders, Identifier("qty")));
  EXPECT_FALSE(names_field("SUMOF(Lines, Qty)", here, orders, Identifier("qty")));
  // "Lines" is not the relationship's name, so this Qty belongs to neither table.
  EXPECT_FALSE(names_field("SUMOF(Lines, Qty)", here, lines, Identifier("qty")));
  EXPECT_TRUE(names_field("SUMOF('order lines', Qty)", here, lines, Identifier("qty")));
  EXPECT_FALSE(names_field("IF(Qty > 0, 1, 0)", here, lines, Identifier("qty")));
  // A formula that cannot be split into tokens names nothing, and the answer is false instead of
  // an error.
  EXPECT_FALSE(names_field("'Qty", here, orders, Identifier("qty")));
  // Formula text is matched without regard to case, but the identifier asked for must match
  // exactly.
  EXPECT_FALSE(names_field("Qty", here, orders, Identifier("QTY")));

  EXPECT_TRUE(names_relationship("COUNTOF([order lines])", "Order Lines"));
  EXPECT_TRUE(names_relationship("1 + sumof('ORDER LINES', Qty)", "Order Lines"));
  // This check takes no surroundings and compares words alone, so it also finds a relationship
  // that does not exist. The name counts just as the first argument of SUMOF or COUNTOF.
  EXPECT_TRUE(names_relationship("COUNTOF(Gone)", "Gone"));
  EXPECT_FALSE(names_relationship("[Order Lines] + 1", "Order Lines"));
  EXPECT_FALSE(names_relationship("IF(Order, 1, 2)", "Order"));
  EXPECT_FALSE(names_relationship("SUMOF(x, [Order Lines])", "Order Lines"));
  EXPECT_FALSE(names_relationship("COUNTOF(", "Order Lines"));
  EXPECT_FALSE(names_relationship("COUNTOF('Order Lines", "Order Lines"));
}

TEST_F(FormulaNames, RenameKeepsEverythingButTheNames) {
  struct Row {
    std::string formula;
    Identifier table;
    Identifier field;
    std::string new_name;
    // Empty when nothing was renamed, either because the field is not referred to or because the
    // formula cannot be read.
    std::optional<std::string> renamed;
  };
  // Text between names is kept, double spaces included. In "'é' & Name" the name starts at
  // character 6 but byte 7, so cutting by character position would damage the text. The new name
  // "Left" gets brackets because it is also a function, and a quoted 'Qty' in SUMOF becomes a bare
  // name.
  const std::vector<Row> rows = {
      {"Qty*2  +  qty", orders, Identifier("qty"), "Unit count", "[Unit count]*2  +  [Unit count]"},
      {"QTY + [Qty]", orders, Identifier("qty"), "Amount2", "Amount2 + Amount2"},
      {"SUMOF(Lines, 'Qty')", lines, Identifier("qty"), "Amount2", std::nullopt},
      {"SUMOF([order LINES], 'Qty') + Qty", lines, Identifier("qty"), "Amount2",
       "SUMOF([order LINES], Amount2) + Qty"},
      {"'é' & Name & \"Name\"", orders, Identifier("name"), "Full name",
       "'é' & [Full name] & \"Name\""},
      {"LEFT(Name, 2)", orders, Identifier("name"), "Left", "LEFT([Left], 2)"},
      {"Price + Price", orders, Identifier("qty"), "X", std::nullopt},
      {"Qty & 'unclosed", orders, Identifier("qty"), "X", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rename_field(row.formula, here, row.table, row.field, row.new_name), row.renamed)
        << row.formula;
  }
}

TEST(FormulaWrittenName, BareOnlyWhenItReadsBackAsOneName) {
  // Brackets are needed for a space or a hyphen, a leading digit, a function name, a keyword or an
  // empty name. Letters outside ASCII may stay bare. A "]" inside is doubled, so a]b becomes
  // [a]]b].
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Total", "Total"}, {"Unit count", "[Unit count]"},
      {"2nd", "[2nd]"},   {"a]b", "[a]]b]"},
      {"Left", "[Left]"}, {"sumof", "[sumof]"},
      {"True", "[True]"}, {"not", "[not]"},
      {"OR", "[OR]"},     {"Today", "Today"},
      {"", "[]"},         {"Straße", "Straße"},
      {"_x9", "_x9"},     {"a-b", "[a-b]"},
      {"名前", "名前"},
  };
  Around a = around(table("t", "T", {}));
  for (const auto& [name, written] : rows) {
    EXPECT_EQ(written_name(name), written) << name;
    // What is written reads back as that one name (true, false and not never name fields).
    if (name == "True" || name == "not") continue;
    // The field list is replaced on each pass, so the name under test is the one field a formula
    // can find.
    a.table.fields = {field("f", name, field_type::Integer{})};
    // Adding 1 places the name where an operand belongs. Left bare, "a-b" would be read as a
    // subtraction of two names and would not give the single field f.
    EXPECT_EQ(compiled(written + " + 1", a).uses, std::vector<Identifier>{Identifier("f")}) << name;
  }
}

}  // namespace
}  // namespace orvan::core::formula
