// The checks a step list passes before it is stored, with every refusal's sentence and key.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/designs/steps.hpp"
#include "orvan/core/formula/formula.hpp"
#include "formula_fixture.hpp"

namespace orvan::core {
namespace {

using formula::testing::field;
using formula::testing::worked_out;

// The cases rest on a few details of this table. Price keeps 2 decimal places and Tax 4, the
// identifier "Amount" has a capital, and Owed and Total are both worked out, Total with its flags
// set by hand because it summarises other records.
TableDef accounts() {
  FieldDef owed = worked_out("owed", "Owed", field_type::Decimal{2}, "Price * 2");
  FieldDef total = field("total", "Total", field_type::Integer{});
  total.summarises = true;
  total.calculated = true;
  total.formula = "SUM(Lines.Qty)";
  return formula::testing::table(
      "accounts", "Accounts",
      {field("price", "Price", field_type::Decimal{2}), field("qty", "Qty", field_type::Integer{}),
       field("tax", "Tax", field_type::Decimal{4}), field("rate", "Rate", field_type::Number{}),
       field("name", "Name", field_type::Text{}), field("page", "Page", field_type::Text{}),
       field("done", "Done", field_type::Boolean{}), field("due", "Due", field_type::Date{}),
       field("Amount", "Amount", field_type::Decimal{2}), owed, total});
}

// The key is absent when the error carries plain text without a structured message.
struct Refusal {
  std::string sentence;
  std::optional<std::string> key;
};

// The result is turned round: nothing means the steps passed, and a value holds the refusal. So
// has_value() being false is the good outcome in the tests below.
std::optional<Refusal> checked(const Steps& steps, std::string_view label = "Pay") {
  auto r = check_steps(label, steps, accounts());
  if (r) return std::nullopt;
  const DbError& e = r.error();
  Refusal out{e.text(), std::nullopt};
  if (e.message()) out.key = e.message()->key;
  return out;
}

// Covers an empty list, literals with blanks around them, a sign or a bare point at the end, and
// whole-number formulas going into decimal and number fields.
TEST(StepChecks, SoundStepsPass) {
  const Steps cases[] = {
      {},
      {step::SetField{Identifier("price"), " 1.25 "}},
      {step::SetField{Identifier("price"), "+3."}},
      {step::SetField{Identifier("price"), "Qty * 2"}},
      {step::SetField{Identifier("rate"), "Qty"}},
      {step::SetField{Identifier("qty"), "Owed > 0"}},  // wrong kind, refused below
  };
  // The bound i + 1 stops before the last entry, so of the six lists only the first five are
  // expected to pass.
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
    EXPECT_EQ(checked(cases[i]).has_value(), false)
        << "case " << i << ": " << checked(cases[i])->sentence;
  }
  // A worked-out field may be read in a formula, though it can't be set. The web page path may
  // hold a folder and an ending in capitals, and the macro named in the conditional run need not
  // exist.
  const Steps sound = {
      step::SortBy{Identifier("name"), true},
      step::SetField{Identifier("name"), "[Name] & \" (\" & Owed & \")\""},  // reads worked out
      step::OpenLink{"\"https://example.com/\" & [Page]"},
      step::ExportRecords{WebPageExport{"Sales", "Out/Report.HTM"}},
      step::OnlyIf{"Price > 0"},
      step::ShowMessage{"\"Paid \" & Name"},
      step::GoToField{Identifier("name")},
      step::RunMacroIf{"Done", "No such macro", std::nullopt},
  };
  auto r = checked(sound);
  EXPECT_FALSE(r.has_value()) << r->sentence;
  // These steps name things that only other parts of the design could confirm, so check_steps lets
  // them through, even with empty names. An export without a web page has no path to check.
  const Steps unchecked = {step::RunMacro{""}, step::ShowForm{std::string("")},
                           step::RunFind{"nowhere"}, step::ExportRecords{std::nullopt}};
  EXPECT_FALSE(checked(unchecked).has_value());
}

TEST(StepChecks, EachFaultIsRefusedWithItsSentenceAndKey) {
  // The sentence is compared as a beginning. Those ending in a colon and a space are followed by
  // the reason the formula was refused, which is left open here.
  struct Case {
    Steps steps;
    std::string sentence;
    std::optional<std::string> key;
  };
  // Identifiers are matched with their case, so 'amount' does not find "Amount", and a field that
  // is found is quoted by its label: 'Owed' for "owed". The text " 1.255 " is a literal with three
  // places, one more than Price holds, while "1.2.3" is not a literal and is refused as a formula.
  // Tax into Price is refused although both are amounts, as their places differ. A path of just
  // ".html" fails because no name stands before the ending.
  const std::vector<Case> cases = {
      {{step::SortBy{Identifier("nope"), false}},
       "'Pay' sorts on 'nope', and there is no such field in 'Accounts'",
       std::nullopt},
      {{step::SetField{Identifier("amount"), "1"}},
       "'Pay' sets 'amount', and there is no such field in 'Accounts'",
       std::nullopt},
      {{step::FillField{Identifier("owed"), "1"}},
       "'Pay' sets 'Owed', which is worked out from other fields — a step can't set it. Change "
       "the fields it is worked out from instead.",
       "design.stepSetsWorkedOut"},
      {{step::SetField{Identifier("price"), " 1.255 "}},
       "'1.255' has more than 2 decimal places, which 'Price' cannot store exactly",
       std::nullopt},
      {{step::SetField{Identifier("price"), "Rate +"}}, "'Pay' sets 'Price': ", std::nullopt},
      {{step::SetField{Identifier("price"), "1.2.3"}}, "'Pay' sets 'Price': ", std::nullopt},
      {{step::SetField{Identifier("price"), "Tax"}},
       "'Pay' would set 'Price' to an amount, and that field holds an amount.",
       std::nullopt},
      {{step::SetField{Identifier("qty"), "Rate"}},
       "'Pay' would set 'Qty' to a number, and that field holds a whole number.",
       std::nullopt},
      {{step::SetField{Identifier("qty"), "Owed > 0"}},
       "'Pay' would set 'Qty' to yes or no, and that field holds a whole number.",
       std::nullopt},
      {{step::OpenLink{"  "}},
       "'Pay' opens a link, and says nothing about which — write the address, like "
       "\"https://example.com/\" & [Page]",
       std::nullopt},
      {{step::OpenLink{"Qty"}},
       "'Pay' opens a link worked out as a whole number, and an address is text.",
       std::nullopt},
      {{step::OpenLink{"Nowhere"}}, "'Pay' opens a link: ", std::nullopt},
      {{step::ExportRecords{WebPageExport{"Sales", " report.txt "}}},
       "'Pay' saves a web page to 'report.txt', which is not a file whose name ends in .html",
       "design.stepWebPagePath"},
      {{step::ExportRecords{WebPageExport{"Sales", ".html"}}},
       "'Pay' saves a web page to '.html', which is not a file whose name ends in .html",
       "design.stepWebPagePath"},
      {{step::ShowMessage{""}},
       "'Pay' shows a message, and says nothing — write what it should say, like \"Paid in "
       "full: \" & [Name]",
       "design.stepMessageEmpty"},
      {{step::ShowMessage{"\"a\" &"}}, "'Pay' shows a message: ", "design.stepMessageBroken"},
      {{step::ShowMessage{" Qty "}},
       "'Pay' shows a message, and 'Qty' does not work out to text — a message has to be text",
       "design.stepMessageNotText"},
      {{step::GoToField{Identifier("nope")}},
       "'Pay' puts the cursor in 'nope', and there is no such field in 'Accounts'",
       "design.stepNoField"},
      {{step::GoToField{Identifier("owed")}},
       "'Pay' puts the cursor in 'Owed', which is worked out from other fields — there is "
       "nothing there to type into",
       "design.stepWorkedOut"},
      {{step::GoToField{Identifier("total")}},
       "'Pay' puts the cursor in 'Total', which is worked out from other fields — there is "
       "nothing there to type into",
       "design.stepWorkedOut"},
      {{step::OnlyIf{" "}},
       "'Pay' has an empty test — say what has to be true, like Balance > 0",
       "design.stepTestEmpty"},
      {{step::RunMacroIf{"", "A", std::nullopt}},
       "'Pay' has an empty test — say what has to be true, like Balance > 0",
       "design.stepTestEmpty"},
      {{step::OnlyIf{"Price >"}}, "the test of 'Only go on if…' in 'Pay' cannot be worked out: ", "design.stepGuardBroken"},
      {{step::RunMacroIf{"Price >", "A", std::nullopt}},
       "the test of 'Run a macro if…' in 'Pay' cannot be worked out: ",
       "design.stepIfBroken"},
      {{step::OnlyIf{" Rate "}},
       "'Pay' can only go on if a yes-or-no test says so, and 'Rate' works out to numbers. Try "
       "something like Balance > 0.",
       "design.stepGuardNotYesNo"},
      {{step::RunMacroIf{"Rate", "A", std::nullopt}},
       "'Pay' can only choose a macro by a yes-or-no test, and 'Rate' works out to numbers. Try "
       "something like Balance > 0.",
       "design.stepIfNotYesNo"},
  };
  for (const auto& c : cases) {
    auto r = checked(c.steps);
    ASSERT_TRUE(r.has_value()) << c.sentence;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(r->sentence.rfind(c.sentence, 0), 0u) << "got: " << r->sentence;
    // Both sides are optional, so a case without a key also demands that the refusal carries none.
    EXPECT_EQ(r->key, c.key) << c.sentence;
  }
}

// Eight is the last number allowed. The first of the nine steps would be refused by itself for its
// unknown field, so getting the sentence about the count proves that the count is checked first.
TEST(StepChecks, MoreThanEightStepsAreRefusedBeforeAnyStepIsLookedAt) {
  Steps eight(8, Step(step::SaveRecord{}));
  EXPECT_FALSE(checked(eight).has_value());
  Steps nine(9, Step(step::SaveRecord{}));
  nine[0] = step::SortBy{Identifier("nope"), false};
  auto r = checked(nine, " Go ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->sentence,
            "a button can do 8 things, and ' Go ' does 9. A button that needs more than that is a "
            "program, and this is deliberately not a place to write one.");
  EXPECT_EQ(r->key, "design.tooManySteps");
  auto refused = check_steps(" Go ", nine, accounts());
  ASSERT_FALSE(refused);
  const Said* said = refused.error().message();
  ASSERT_TRUE(said);
  // The whole map is compared, so an extra parameter would fail as well. Numbers are passed as
  // text, and the label keeps its blanks.
  EXPECT_EQ(said->params,
            (std::map<std::string, std::string>{{"count", "9"}, {"label", " Go "}, {"most", "8"}}));
}

// The second and fourth steps are both at fault; steps are checked in order and the first refusal
// ends the check.
TEST(StepChecks, OnlyTheFirstFaultIsReported) {
  auto r = checked({step::SaveRecord{}, step::SortBy{Identifier("first"), false}, step::ShowAll{},
                    step::SortBy{Identifier("second"), false}});
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->sentence.find("'first'"), std::string::npos) << r->sentence;
}

// The parameters hold the pieces the sentence is built from, and the kind of value and the reason
// each come with a key of their own.
TEST(StepChecks, RefusalsCarryTheirParametersAndTheCompilersMessage) {
  auto guard = check_steps("Pay", Steps{step::OnlyIf{"Rate"}}, accounts());
  ASSERT_FALSE(guard.has_value());
  const Said& said = *guard.error().message();
  EXPECT_EQ(said.params.at("label"), "Pay");
  EXPECT_EQ(said.params.at("when"), "Rate");
  EXPECT_EQ(said.params.at("kind"), "numbers");
  EXPECT_TRUE(said.params.contains("kindKey")) << said.debug_text();

  auto broken = check_steps("Pay", Steps{step::ShowMessage{"Nowhere"}}, accounts());
  ASSERT_FALSE(broken.has_value());
  const Said& why = *broken.error().message();
  EXPECT_FALSE(why.params.at("why").empty());
  // The why parameter is exactly the tail of the sentence, so the two can't drift apart.
  EXPECT_EQ(broken.error().text(), "'Pay' shows a message: " + why.params.at("why"));
  EXPECT_TRUE(why.params.contains("whyKey")) << why.debug_text();
}

// Nine steps would be refused for their number, so the complaint about the label shows that it is
// checked first. A label of blanks alone counts as empty, but " Pay " is accepted and quoted as it
// stands.
TEST(StepChecks, AButtonNeedsALabelBeforeItsStepsAreLookedAt) {
  auto blank = check_button("  ", Steps(9, Step(step::SaveRecord{})), accounts());
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text(), "a button needs something written on it");
  EXPECT_EQ(blank.error().message()->key, "design.buttonNeedsLabel");
  auto spaced = check_button(" Pay ", Steps{step::SortBy{Identifier("x"), false}}, accounts());
  ASSERT_FALSE(spaced.has_value());
  EXPECT_EQ(spaced.error().text().rfind("' Pay ' sorts on 'x'", 0), 0u);
}

// A literal needs a digit on at least one side of the point, and its sign must touch the number: "
// -1.25 " gives 2, "- 1" gives nothing. Trailing zeros count as places, so 255 of them give 255,
// and one more makes the text no literal at all. Exponents are not read.
TEST(StepChecks, DecimalLiteralsCountTheirPlaces) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"5", 0},
      {"5.", 0},
      {".5", 1},
      {" -1.25 ", 2},
      {"+3.", 0},
      {".", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e3", std::nullopt},
      {"- 1", std::nullopt},
      {"1." + std::string(255, '0'), 255},
      {"1." + std::string(256, '0'), std::nullopt},
  };
  for (const auto& [text, places] : cases) {
    auto got = decimal_literal(text);
    // Whether there is a result is compared first, so a literal wrongly taken or wrongly refused
    // fails here; the places are compared only when both sides have them.
    EXPECT_EQ(got.has_value(), places.has_value()) << "'" << text << "'";
    if (got && places) {
      EXPECT_EQ(int(*got), *places) << "'" << text << "'";
    }
  }
}

}  // namespace
}  // namespace orvan::core
