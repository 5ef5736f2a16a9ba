/*
 * Checks the record of what reads one field of one table, starting with its JSON form and ending
 * with answers taken from a database. The JSON tests run the same input through the text decoder
 * and the tree decoder, which must accept the same values. The database tests fill the Shop
 * fixture first, with every_kind_of_reader or with their own forms, reports and joins, and then
 * ask field_usage, mostly through usage_of. Others call the helpers for panels, formulas and
 * summaries directly, and a last one covers the sign test on a list of amounts.
 */
#include <gtest/gtest.h>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tree.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_ops;
using Texts = std::vector<std::string>;

// ---- the record's JSON, on the text road and the tree road ----

constexpr std::string_view NOTHING =
    R"({"relationships":[],"calculations":[],"checks":[],"unique_together":[],"saved_finds":[],)"
    R"("forms":[],"reports":[],"worksheets":[],"highlights":[],"roles":[],"summaries":[],)"
    R"("macros":[],"tests":[]})";

// text_size must equal the byte length that to_text produces, so the two have to change together.
// The second half round-trips a filled record: a missing form is written as null, not left out,
// and Città stays as plain UTF-8 with no escape.
TEST(FieldUsageJson, NothingReadingWritesAllThirteenListsEmpty) {
  EXPECT_EQ(json::to_text(FieldUsage{}), NOTHING);
  EXPECT_EQ(json::text_size(FieldUsage{}), NOTHING.size());
  FieldUsage u;
  u.tests = {TestUse{std::nullopt, "Tidy"}, TestUse{"Card", "Check"}};
  u.summaries = {SummaryUse{Identifier("Orders"), Identifier("Total")}};
  u.unique_together = {{"Name", "Città"}};
  std::string text = json::to_text(u);
  EXPECT_NE(text.find(R"("tests":[{"form":null,"name":"Tidy"},{"form":"Card","name":"Check"}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("unique_together":[["Name","Città"]])"), std::string::npos) << text;
  EXPECT_EQ(json::from_text<FieldUsage>(text).value(), u);
  EXPECT_EQ(json::from_tree<FieldUsage>(json::tree_of_text(text)).value(), u);
}

TEST(FieldUsageJson, ReadingOnBothRoads) {
  // Named for the four lists an object must contain: relationships, saved_finds, forms and
  // reports. The other nine may be absent and then read as empty.
  FieldUsage four;
  four.forms = {"Card"};
  FieldUsage macro_test = four;
  macro_test.tests = {TestUse{std::nullopt, "Tidy"}};
  struct Case {
    std::string json;
    std::optional<FieldUsage> read;
    std::string refusal;  // the start of the text road's message
  };
  // Holds the members without braces, so a case can append more before closing the object.
  const std::string base = R"("relationships":[],"saved_finds":[],"forms":["Card"],"reports":[])";
  // Unknown members are skipped, but a null list is refused. A record may also be a bare array in
  // member order: forms is the sixth element and reports the seventh, so seven elements suffice,
  // six fail with their length, and fourteen are one too many for thirteen lists.
  std::vector<Case> cases = {
      {"{" + base + "}", four, ""},
      {"{" + base + R"(,"later":{"a":[1,{}]},"also":"x"})", four, ""},
      {R"({"relationships":[],"saved_finds":[],"forms":["Card"]})", std::nullopt,
       "missing field `reports`"},
      {R"({"relationships":[],"reports":[]})", std::nullopt, "missing field `saved_finds`"},
      {"{" + base + R"(,"macros":[],"macros":[]})", std::nullopt, "duplicate field `macros`"},
      {"{" + base + R"(,"roles":null})", std::nullopt, "invalid type: null"},
      {"{" + base + R"(,"tests":[{"name":"Tidy"}]})", macro_test, ""},
      {"{" + base + R"(,"tests":[{"form":null,"name":"Tidy"}]})", macro_test, ""},
      {"{" + base + R"(,"tests":[{"form":"Card"}]})", std::nullopt, "missing field `name`"},
      {"{" + base + R"(,"summaries":[{"table":"T"}]})", std::nullopt, "missing field `field`"},
      {"{" + base + R"(,"summaries":[["T","F"]]})", std::nullopt, ""},
      {R"([[],[],[],[],[],["Card"],[]])", four, ""},
      {R"([[],[],[],[],[],["Card"]])", std::nullopt, "invalid length 6"},
      {R"([[],[],[],[],[],["Card"],[],[],[],[],[],[],[],[]])", std::nullopt, ""},
      {R"("usage")", std::nullopt, "invalid type: string \"usage\", expected struct FieldUsage"},
  };
  // Index 10 is the case whose summary is the array ["T","F"] instead of an object, and it does
  // read. The index counts positions in the list above, so a case inserted before it must move
  // this number too.
  cases[10].read = four;
  cases[10].read->summaries = {SummaryUse{Identifier("T"), Identifier("F")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto text = json::from_text<FieldUsage>(c.json);
    auto tree = json::from_tree<FieldUsage>(json::tree_of_text(c.json));
    if (c.read) {
      // ASSERT stops the test before an empty result is dereferenced. The streamed error is
      // evaluated only on failure, so error() is not called on a good result.
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, *c.read);
      ASSERT_TRUE(tree) << tree.error().message;
      EXPECT_EQ(*tree, *c.read);
    } else {
      ASSERT_FALSE(text);
      // Only the start of the message is compared, so an empty refusal matches whatever the
      // message says and that case checks just the failure.
      EXPECT_EQ(text.error().message.substr(0, c.refusal.size()), c.refusal);
      // The tree keeps the last of a repeated member, so only a repeat reads there.
      if (c.refusal.starts_with("duplicate")) continue;
      EXPECT_FALSE(tree);
    }
  }
}

// ---- on a real file ----

class Usage : public Shop {
 protected:
  // Uses EXPECT because a GoogleTest ASSERT cannot return from a function that yields a value. On
  // an error the test is already marked failed, and the empty record merely lets it run on.
  FieldUsage usage_of(const std::string& table_ident, const std::string& field_ident) {
    auto u = field_usage(db(), Identifier(table_ident), Identifier(field_ident));
    EXPECT_TRUE(u) << u.error().text();
    return u ? *u : FieldUsage{};
  }
};

TEST_F(Usage, AFieldUsedNowhereHasAllListsEmpty) {
  every_kind_of_reader();
  EXPECT_EQ(usage_of("orders", "amount"), FieldUsage{});
  // Any identifier is answered, one that names no field included.
  FieldUsage none = usage_of("customers", "nothing");
  EXPECT_TRUE(none.forms.empty() && none.reports.empty() && none.roles.empty());
  EXPECT_EQ(none.calculations, Texts{});
}

TEST_F(Usage, ListsEveryReaderOfTheFieldAndNoLookAlike) {
  every_kind_of_reader();
  FieldUsage u = usage_of("customers", "city");
  EXPECT_EQ(u.relationships, Texts{"Orders by city"});
  EXPECT_EQ(u.calculations, Texts{"Label"});
  EXPECT_EQ(u.checks, Texts{"Region"});
  EXPECT_EQ(u.unique_together, std::vector<Texts>{Texts({"Name", "City"})});
  EXPECT_EQ(u.saved_finds, Texts{"Oslo"});
  EXPECT_EQ(u.forms, (Texts{"Buttons", "Buyer", "Card"}));
  EXPECT_EQ(u.reports, (Texts{"City list", "From find", "Order list", "sorted names"}));
  EXPECT_EQ(u.worksheets, Texts{"By city"});
  EXPECT_EQ(u.highlights, Texts{"Name"});
  EXPECT_EQ(u.roles, (Texts{"Clerks", "Viewers"}));
  // The names here are display names, although the type holding them is Identifier.
  EXPECT_EQ(u.summaries,
            (std::vector<SummaryUse>{SummaryUse{Identifier("Orders"), Identifier("Same city")}}));
  EXPECT_EQ(u.macros, Texts{"Tidy"});
  // The entry without a form comes last, whereas a plain sort on the optional form would put it
  // first, since nullopt orders below any value.
  EXPECT_EQ(u.tests,
            (std::vector<TestUse>{TestUse{"Buttons", "Check"}, TestUse{std::nullopt, "Tidy"}}));
}

// Both tables have a field city, so a reader must be matched by table and field together. None of
// these names may appear for customers, nor the other way round.
TEST_F(Usage, TheOtherTablesFieldOfTheSameIdentifierHasItsOwnReaders) {
  every_kind_of_reader();
  FieldUsage u = usage_of("orders", "city");
  EXPECT_EQ(u.forms, Texts{"Own city"});
  EXPECT_EQ(u.reports, Texts{"Ship list"});
  EXPECT_EQ(u.saved_finds, Texts{"Shipped"});
  EXPECT_EQ(u.worksheets, Texts{"Ship cities"});
  EXPECT_EQ(u.macros, Texts{"Elsewhere"});
  EXPECT_TRUE(u.roles.empty());
}

TEST_F(Usage, FormsAndReportsSortByTheirLowerCaseNamesStably) {
  for (std::string name : {"beta", "Alpha", "alpha"})
    form("customers", name, form_json(name, field_item("city")));
  // This form belongs to orders, yet it reads the city of customers, because its panel crosses the
  // join to that table.
  form("orders", "Alpha", form_json("Alpha", panel("Orders by city", R"("city")")));
  for (std::string name : {"Σας", "σας", "Äpfel", "zed"})
    report(name, list_report(name, "customers", R"({"field":"city"})"));
  FieldUsage u = usage_of("customers", "city");
  // Orders' Alpha reads through a panel: two forms of one name, both listed.
  EXPECT_EQ(u.forms, (Texts{"Alpha", "alpha", "Alpha", "beta"}));
  // The order is by the bytes of the lower-cased name, not by a language's alphabet: z is 7A and ä
  // starts with C3, so zed comes first. Σας and σας lower to the same key and keep the order they
  // were added in.
  EXPECT_EQ(u.reports, (Texts{"zed", "Äpfel", "Σας", "σας"}));
}

TEST_F(Usage, ACertificateIsListedByItsFormsPanels) {
  report("Certificate",
         R"({"name":"Certificate","table":"orders","layout":{"layout":"certificate","form":)" +
             form_json("Cert", panel("Orders of a customer", R"("city")")) + "}}");
  // A plain field item reads the report's own table, here orders, so its city is not the one asked
  // about.
  report("Other cert",
         R"({"name":"Other cert","table":"orders","layout":{"layout":"certificate","form":)" +
             form_json("Cert", field_item("city")) + "}}");
  EXPECT_EQ(usage_of("customers", "city").reports, Texts{"Certificate"});
}

TEST_F(Usage, ASelfRelationshipPanelReachesItsOwnTable) {
  // With customers on both ends, the far side of the join is the table the panel started from. A
  // table on neither end, or an unknown join name, gives nullopt.
  join("Neighbours", "customers", "region", "customers", "region");
  form("customers", "Near", form_json("Near", panel("Neighbours", R"("city")")));
  EXPECT_EQ(panel_reaches(db(), "Neighbours", Identifier("customers")), Identifier("customers"));
  EXPECT_EQ(panel_reaches(db(), "Neighbours", Identifier("orders")), std::nullopt);
  EXPECT_EQ(panel_reaches(db(), "No such join", Identifier("customers")), std::nullopt);
  EXPECT_EQ(usage_of("customers", "city").forms, Texts{"Near"});
}

TEST_F(Usage, CleaningPanelsTakesTheColumnAndTheSortOfReachingPanelsOnly) {
  // Four panels on a form of orders: city as a column, city as the sort, city as the only column
  // across another join, and a join that does not exist.
  auto items =
      json::from_text<Form>(form_json("F", panel("Orders of a customer", R"("name","city")") + "," +
                                               panel("Orders of a customer", R"("name")",
                                                     R"({"field":"city","descending":false})") +
                                               "," + panel("Orders by city", R"("city")") + "," +
                                               panel("Gone", R"("city")")))
          .value()
          .items;
  Identifier orders("orders"), customers("customers"), city("city");
  EXPECT_TRUE(panels_read(db(), items, orders, customers, city));
  // Cleaning works in place, so the copy keeps the original items for the comparison with the
  // untouched panel.
  auto cleaned = items;
  EXPECT_TRUE(clean_panels(db(), cleaned, orders, customers, city));
  auto at = [&](std::size_t i) { return std::get<item::Related>(cleaned[i]); };
  EXPECT_EQ(at(0).columns, std::vector<Identifier>{Identifier("name")});
  EXPECT_EQ(at(1).sort, std::nullopt);
  EXPECT_EQ(at(1).columns, std::vector<Identifier>{Identifier("name")});
  // A panel that loses its last column stays in the list, which also keeps the positions of the
  // panels after it valid.
  EXPECT_TRUE(at(2).columns.empty());
  EXPECT_EQ(at(3), std::get<item::Related>(items[3]));  // its join cannot be read
  // The last panel still names city, but it reaches no table and so does not count. A second
  // cleaning therefore finds nothing and returns false.
  EXPECT_FALSE(panels_read(db(), cleaned, orders, customers, city));
  EXPECT_FALSE(clean_panels(db(), cleaned, orders, customers, city));
}

TEST_F(Usage, BrokenFormulasCountAsUsingAndRulesOnTheFieldItselfDoNot) {
  // The definition is changed only in memory and passed in beside the database, so the helpers
  // must judge the fields given here, not the stored ones.
  auto def = db().describe_table(Identifier("customers")).value();
  def.fields[1].rules = {rule::MustBeTrue{"City <> \"\""}};   // on the field itself
  def.fields[0].rules = {rule::MustBeTrue{"Nowhere > 1"}};    // no longer compiles
  def.fields.push_back(worked_out("broken", "Missing + 1"));  // nor does this
  def.fields.back().display_name = "Broken";
  auto names = [](const std::vector<FieldDef>& fields) {
    Texts out;
    for (const auto& f : fields) out.push_back(f.display_name);
    return out;
  };
  EXPECT_EQ(names(checks_using(db(), def, Identifier("city"))), (Texts{"Name", "Region"}));
  EXPECT_EQ(names(calculations_using(db(), def, Identifier("city"))), Texts{"Broken"});
  // The broken formula mentions neither city nor name, yet it is listed for both, since what it
  // reads cannot be told.
  EXPECT_EQ(names(calculations_using(db(), def, Identifier("name"))), Texts{"Broken"});
}

TEST_F(Usage, ASummaryFoundTwiceIsListedOnceAndOneOfAGoneFieldByIdentifier) {
  FieldDef far = field("greatest_city", field_type::Text{}, "Greatest city");
  far.formula = "GREATESTOF([Orders by city], City)";
  add("orders", far);
  // Names no field of customers, but it counts across a relationship that is itself built on city,
  // so it still depends on that field.
  FieldDef across = field("n", field_type::Integer{}, "Count");
  across.formula = "COUNTOF([Orders by city])";
  add("orders", across);
  auto far_found = far_summaries_reading(db(), Identifier("customers"), Identifier("city"));
  ASSERT_TRUE(far_found);
  EXPECT_EQ(
      *far_found,
      (std::vector<SummaryUse>{SummaryUse{Identifier("orders"), Identifier("greatest_city")}}));
  auto across_found = summaries_across(db(), "Orders by city");
  ASSERT_TRUE(across_found);
  EXPECT_EQ(across_found->size(), 2u);
  // One summary reads the field and two cross the relationship, three finds in all, but
  // greatest_city is in both results and appears once. The helpers return identifiers, while the
  // record shows display names.
  EXPECT_EQ(usage_of("customers", "city").summaries,
            (std::vector<SummaryUse>{SummaryUse{Identifier("Orders"), Identifier("Greatest city")},
                                     SummaryUse{Identifier("Orders"), Identifier("Count")}}));
}

// Unlike an unknown field, which gets an empty record, an unknown table is an error.
TEST_F(Usage, ATableThatCannotBeDescribedEndsIt) {
  auto u = field_usage(db(), Identifier("nowhere"), Identifier("city"));
  ASSERT_FALSE(u);
  EXPECT_TRUE(std::holds_alternative<db_error::NoSuchTable>(u.error().kind())) << u.error().text();
}

TEST(NegativeAmounts, APieRefusesAnyAmountBelowZero) {
  struct Case {
    std::vector<Value> amounts;
    bool negative;
  };
  // One amount below zero is enough, as in 3 and -1. A floating -0.0, NaN, null, an empty decimal
  // and the text -5 do not count, but the decimal -0.00 does, although its value is zero.
  for (const auto& c : std::vector<Case>{
           {{Value::integer(0), Value::number(2.5), Value::decimal("1.00")}, false},
           {{Value::number(-0.0), Value::number(std::nan(""))}, false},
           {{Value::text("-5"), Value::null(), Value::decimal("")}, false},
           {{Value::integer(3), Value::integer(-1)}, true},
           {{Value::number(-0.01)}, true},
           {{Value::decimal("-0.00")}, true},
       }) {
    EXPECT_EQ(has_negative_amount(c.amounts), c.negative) << c.amounts.size();
  }
}

}  // namespace
}  // namespace orvan::core::testing
