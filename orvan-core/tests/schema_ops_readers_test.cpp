/*
 * Checks, without opening a database, how single steps and queries are judged to read a field and
 * how the uses found are put into words. Designs are parsed from JSON text and passed to
 * step_reads, test_reads and query_reads together with the identifier city. The later tests cover
 * the sentences and message parameters built from a list of uses, and the JSON form of those uses.
 */
#include <gtest/gtest.h>

#include "orvan/core/json/codec.hpp"
#include "schema_changes_fixture.hpp"
#include "schema_ops/readers.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_ops;

// Identifiers are in small letters and display names begin with a capital, so a case can show
// which of the two a reader goes by.
TableDef people() {
  auto t = table("people", {field("name", field_type::Text{}, "Name"),
                            field("city", field_type::Text{}, "City"),
                            field("age", field_type::Integer{}, "Age")});
  t.display_name = "People";
  return t;
}

TEST(StepReads, EachKindByTheMembersThatCount) {
  formula::Around around;
  around.table = people();
  around.reads_worked_out = true;
  struct Case {
    const char* step;
    bool reads;
  };
  // A step's own `field` must equal the identifier, so City does not match there, while a formula
  // reads the field as City, city or [city]. The last three cases name a find, a macro and a
  // relationship, which are not fields even when they are called city.
  for (const auto& c : std::vector<Case>{
           {R"j({"step":"sort_by","field":"city"})j", true},
           {R"j({"step":"sort_by","field":"City"})j", false},  // identifiers compare exactly
           {R"j({"step":"go_to_field","field":"city"})j", true},
           {R"j({"step":"set_field","field":"city","formula":"\"x\""})j", true},
           {R"j({"step":"set_field","field":"name","formula":"City & \"!\""})j", true},
           {R"j({"step":"set_field","field":"name","formula":"Age"})j", false},
           {R"j({"step":"fill_field","field":"age","formula":"LEN([city])"})j", true},
           {R"j({"step":"open_link","formula":"\"https://x/\" & City"})j", true},
           {R"j({"step":"show_message","formula":"Name"})j", false},
           {R"j({"step":"only_if","when":"City = \"Oslo\""})j", true},
           {R"j({"step":"run_macro_if","when":"city <> \"\"","then":"A","otherwise":"B"})j", true},
           {R"j({"step":"only_if","when":"City = \"unclosed"})j", false},  // no tokens
           {R"j({"step":"run_find","name":"city"})j", false},
           {R"j({"step":"run_macro","name":"City"})j", false},
           {R"j({"step":"show_related","relationship":"city"})j", false},
       }) {
    SCOPED_TRACE(c.step);
    auto step = json::from_text<Step>(c.step);
    ASSERT_TRUE(step) << step.error().message;
    EXPECT_EQ(step_reads(*step, around, Identifier("people"), Identifier("city")), c.reads);
    // Both kinds of testing step, only_if and run_macro_if, contain "_if", so no other case may
    // have those letters in its text. For set_field with the formula City & "!", step_reads is
    // true but test_reads is false.
    bool test = std::string_view(c.step).find("_if") != std::string_view::npos;
    EXPECT_EQ(test_reads(*step, around, Identifier("people"), Identifier("city")), c.reads && test);
  }
}

TEST(QueryReads, GroupsTotalsAndFindsCountButSortingDoesNot) {
  struct Case {
    const char* query;
    bool reads;
  };
  // In the third case the first request has no criteria and city stands in the second, so all
  // requests have to be searched. CITY is no match, as identifiers compare exactly.
  for (const auto& c : std::vector<Case>{
           {R"({"table":"people","group_by":["name","city"]})", true},
           {R"({"table":"people","summaries":[{"field":"city","summary":"count"}]})", true},
           {R"({"table":"people","group_by":["name"],"find":{"requests":[)"
            R"({"criteria":[],"omit":false},{"criteria":[{"field":"city","test":"empty"}],)"
            R"("omit":true}]}})",
            true},
           {R"({"table":"people","group_by":["name"],"sort":[{"field":"city"}]})", false},
           {R"({"table":"people","group_by":["CITY"]})", false},
       }) {
    SCOPED_TRACE(c.query);
    auto q = json::from_text<Query>(c.query);
    ASSERT_TRUE(q) << q.error().message;
    // The call is given no table, so the caller must already have chosen queries on the field's
    // own table.
    EXPECT_EQ(query_reads(*q, Identifier("city")), c.reads);
  }
}

TEST(ReadByTest, OneTestOrSeveral) {
  // The first sentence is for one use, the second for several. The uses replace {uses} in the text
  // and are also added to the message, numbered from 1, beside the parameters it came with.
  auto [one, one_said] = read_by_test(
      "'City' is read by the test {uses}; change the test",
      "'City' is read by the tests {uses}; change the tests",
      Said("drop.readByTest", {{"field", "City"}}), {TestUse{"Card", "Check"}});
  EXPECT_EQ(one,
            "'City' is read by the test the button 'Check' on the form 'Card'; change the test");
  EXPECT_EQ(one_said.params.at("count"), "1");
  EXPECT_EQ(one_said.params.at("uses.1"), "the button 'Check' on the form 'Card'");
  EXPECT_EQ(one_said.params.at("uses.1Key"), "drop.testOnButton");
  EXPECT_EQ(one_said.params.at("uses.1.label"), "Check");
  EXPECT_EQ(one_said.params.at("uses.1.form"), "Card");
  EXPECT_EQ(one_said.params.at("field"), "City");

  // A use without a form stands for a macro, which changes both its wording and its key. Several
  // uses are joined with a comma.
  auto [two, two_said] = read_by_test("test: {uses}", "tests: {uses}", Said("change.readByTest"),
                                      {TestUse{"Card", "Check"}, TestUse{std::nullopt, "Tidy"}});
  EXPECT_EQ(two, "tests: the button 'Check' on the form 'Card', the macro 'Tidy'");
  EXPECT_EQ(two_said.params.at("count"), "2");
  EXPECT_EQ(two_said.params.at("uses.2Key"), "drop.testInMacro");
  EXPECT_EQ(two_said.params.at("uses.2.name"), "Tidy");
}

TEST(NamedOthers, TheGroupsOtherMembersByDisplayNameOrIdentifier) {
  // city itself is left out and the others keep their order. people() has no field gone, so that
  // one is shown by its identifier.
  auto named = named_others({Identifier("name"), Identifier("city"), Identifier("gone")},
                            Identifier("city"), people());
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].text, "'Name'");
  EXPECT_EQ(named[0].nested, Said("change.named", {{"field", "Name"}}));
  EXPECT_EQ(named[1].text, "'gone'");
}

TEST(TestUseJson, AMacrosTestHasANullForm) {
  EXPECT_EQ(json::to_text(TestUse{std::nullopt, "Tidy"}), R"({"form":null,"name":"Tidy"})");
  EXPECT_EQ(json::to_text(SummaryUse{Identifier("Orders"), Identifier("Total")}),
            R"({"table":"Orders","field":"Total"})");
  // A missing `form` reads as null and the unknown member x is passed over. The array
  // [null,"Tidy"] gives both members by position.
  for (const char* text : {R"({"name":"Tidy"})", R"({"form":null,"name":"Tidy","x":1})",
                           R"(["Tidy"])", R"([null,"Tidy"])"}) {
    SCOPED_TRACE(text);
    auto read = json::from_text<TestUse>(text);
    // The array form holds the members in order: a lone value is the form.
    if (std::string_view(text) == R"(["Tidy"])") {
      EXPECT_FALSE(read);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(*read, (TestUse{std::nullopt, "Tidy"}));
  }
  EXPECT_EQ((TestUse{std::nullopt, "Tidy"}).part().nested,
            Said("drop.testInMacro", {{"name", "Tidy"}}));
}

}  // namespace
}  // namespace orvan::core::testing
