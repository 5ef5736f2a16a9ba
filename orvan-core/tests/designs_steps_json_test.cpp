// Steps on both JSON roads: every kind written in its one compact form and read back, the
// shapes readers accept, and the refusals with the member or word they name.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "orvan/core/designs/steps.hpp"
#include "json_roads.hpp"

namespace orvan::core {
namespace {

using roads::Reads;
using roads::Refused;

// The tail of the unknown-variant refusal, in the order the kinds are declared. The same order
// gives the positions used further down: `show_form` is 0, `sort_by` is 4 and `for_each_record` is
// 21. A kind added, moved or renamed changes this text, and a move also shifts the positions.
const std::string all_kinds =
    "one of `show_form`, `go_to_record`, `run_find`, `show_all`, `sort_by`, `preview_report`, "
    "`set_field`, `open_link`, `delete_record`, `export_records`, `only_if`, `fill_field`, "
    "`run_macro`, `save_record`, `show_related`, `print_report`, `show_message`, "
    "`go_to_field`, `open_summary`, `duplicate_record`, `run_macro_if`, `for_each_record`";

// Given and written text are the same in each pair, so a member written out of order, dropped or
// added shows up as a difference. The `show_message` pair covers two layers of quoting: the JSON
// text decodes to the formula "Hi \"you\"", whose own backslashes must come back doubled when
// written.
TEST(StepJson, EveryKindWritesItsMembersInOrderAndReadsBackAlikeOnEveryRoad) {
  // One pair for each of the 22 kinds, in the order of `all_kinds`. The second list, for refusals,
  // stays empty because nothing here may fail.
  roads::check<Step>(
      {
          {R"({"step":"show_form","form":"Customer card"})",
           R"({"step":"show_form","form":"Customer card"})"},
          {R"({"step":"go_to_record","which":"next"})",
           R"({"step":"go_to_record","which":"next"})"},
          {R"({"step":"run_find","name":"Late"})", R"({"step":"run_find","name":"Late"})"},
          {R"({"step":"show_all"})", R"({"step":"show_all"})"},
          {R"({"step":"sort_by","field":"name","descending":true})",
           R"({"step":"sort_by","field":"name","descending":true})"},
          {R"({"step":"preview_report","name":"Sales"})",
           R"({"step":"preview_report","name":"Sales"})"},
          {R"({"step":"set_field","field":"qty","formula":"Qty + 1"})",
           R"({"step":"set_field","field":"qty","formula":"Qty + 1"})"},
          {R"({"step":"open_link","formula":"[Site]"})",
           R"({"step":"open_link","formula":"[Site]"})"},
          {R"({"step":"delete_record"})", R"({"step":"delete_record"})"},
          {R"({"step":"export_records","web_page":{"report":"Sales","path":"out/s.html"}})",
           R"({"step":"export_records","web_page":{"report":"Sales","path":"out/s.html"}})"},
          {R"({"step":"only_if","when":"Balance > 0"})",
           R"({"step":"only_if","when":"Balance > 0"})"},
          {R"({"step":"fill_field","field":"done","formula":"true"})",
           R"({"step":"fill_field","field":"done","formula":"true"})"},
          {R"({"step":"run_macro","name":"Mark"})", R"({"step":"run_macro","name":"Mark"})"},
          {R"({"step":"save_record"})", R"({"step":"save_record"})"},
          {R"({"step":"show_related","relationship":"Orders"})",
           R"({"step":"show_related","relationship":"Orders"})"},
          {R"({"step":"print_report","name":"Sales"})",
           R"({"step":"print_report","name":"Sales"})"},
          {R"({"step":"show_message","formula":"\"Hi \\\"you\\\"\""})",
           R"({"step":"show_message","formula":"\"Hi \\\"you\\\"\""})"},
          {R"({"step":"go_to_field","field":"name"})", R"({"step":"go_to_field","field":"name"})"},
          {R"({"step":"open_summary","name":"By town"})",
           R"({"step":"open_summary","name":"By town"})"},
          {R"({"step":"duplicate_record"})", R"({"step":"duplicate_record"})"},
          {R"({"step":"run_macro_if","when":"Done","then":"A","otherwise":"B"})",
           R"({"step":"run_macro_if","when":"Done","then":"A","otherwise":"B"})"},
          {R"({"step":"for_each_record","name":"Mark"})",
           R"({"step":"for_each_record","name":"Mark"})"},
      },
      {});
}

// Here the given text differs from the written one wherever reading is more lenient than writing.
// Whatever shape came in, the step goes out with its kind first, its members in declared order,
// and a missing optional spelled out as null or false.
TEST(StepJson, AcceptedShapesReadAsTheirStepAndWriteTheOneForm) {
  // In the array form the kind comes first and the members follow by position, so the lengths in
  // the refusals leave the kind out: `["run_macro_if","Done"]` has length 1. They name the full
  // member count, 3, although a missing `otherwise` alone is accepted. Missing and null also part
  // ways: `descending` may be left out and is then false, but null is refused as not a boolean,
  // while a null `form` simply means none.
  roads::check<Step>(
      {
          // an extra member is not kept, also on kinds without members
          {R"({"step":"show_all","label":"Do something"})", R"({"step":"show_all"})"},
          {R"({"x":[1,{"y":2}],"step":"save_record","name":"n"})", R"({"step":"save_record"})"},
          // missing or null optionals are none, written as null
          {R"({"form":null,"step":"show_form"})", R"({"step":"show_form","form":null})"},
          {R"({"step":"show_form"})", R"({"step":"show_form","form":null})"},
          {R"({"step":"export_records"})", R"({"step":"export_records","web_page":null})"},
          {R"({"step":"run_macro_if","when":"Done","then":"A"})",
           R"({"step":"run_macro_if","when":"Done","then":"A","otherwise":null})"},
          // an empty text is a text, not none
          {R"({"step":"run_macro_if","when":"Done","then":"A","otherwise":""})",
           R"({"step":"run_macro_if","when":"Done","then":"A","otherwise":""})"},
          // descending missing is false
          {R"({"field":"name","step":"sort_by"})",
           R"({"step":"sort_by","field":"name","descending":false})"},
          // the kind may come last; keys of other kinds are ignored
          {R"({"field":"qty","formula":"1","when":"x","step":"set_field"})",
           R"({"step":"set_field","field":"qty","formula":"1"})"},
          // the web page's own extra member goes
          {R"({"step":"export_records","web_page":{"path":"a.htm","colour":1,"report":"R"}})",
           R"({"step":"export_records","web_page":{"report":"R","path":"a.htm"}})"},
          // texts are kept exactly, blanks and all
          {R"({"step":"run_macro","name":"  Mark\t"})",
           R"({"step":"run_macro","name":"  Mark\t"})"},
          {R"({"step":"run_find","name":"Zürich ✓"})", R"({"step":"run_find","name":"Zürich ✓"})"},
          // the array form, which nothing writes
          {R"(["show_all"])", R"({"step":"show_all"})"},
          {R"(["sort_by","name"])", R"({"step":"sort_by","field":"name","descending":false})"},
          {R"(["sort_by","name",true])", R"({"step":"sort_by","field":"name","descending":true})"},
          {R"(["run_macro_if","Done","A"])",
           R"({"step":"run_macro_if","when":"Done","then":"A","otherwise":null})"},
      },
      {
          {R"("show_all")",
           "invalid type: string \"show_all\", expected internally tagged enum Step"},
          {"null", "invalid type: null, expected internally tagged enum Step"},
          {"4", "invalid type: integer `4`, expected internally tagged enum Step"},
          {R"({"name":"x"})", "missing field `step`"},
          {R"({"step":"ShowForm"})", "unknown variant `ShowForm`, expected " + all_kinds},
          {R"({"step":"SHOW_ALL"})", "unknown variant `SHOW_ALL`, expected " + all_kinds},
          {R"({"step":null})", "invalid type: null, expected variant identifier"},
          {R"({"step":"run_find"})", "missing field `name`"},
          {R"({"step":"run_find","name":null})", "invalid type: null, expected a string"},
          {R"({"step":"set_field","field":"qty"})", "missing field `formula`"},
          {R"({"step":"sort_by","field":"name","descending":null})",
           "invalid type: null, expected a boolean"},
          {R"({"step":"sort_by","field":1})", "invalid type: integer `1`, expected a string"},
          {R"({"step":"go_to_record","which":"NEXT"})",
           "unknown variant `NEXT`, expected one of `first`, `previous`, `next`, `last`, `new`"},
          {R"({"step":"go_to_record","which":"nearest"})",
           "unknown variant `nearest`, expected one of `first`, `previous`, `next`, `last`, `new`"},
          {R"({"step":"go_to_record","which":3})",
           "invalid type: integer `3`, expected variant identifier"},
          {R"({"step":"go_to_record","which":null})",
           "invalid type: null, expected variant identifier"},
          {R"({"step":"go_to_record","which":["next"]})",
           "invalid type: sequence, expected variant identifier"},
          {R"({"step":"export_records","web_page":{"report":"R"}})", "missing field `path`"},
          {R"({"step":"export_records","web_page":"a.html"})",
           "invalid type: string \"a.html\", expected struct WebPageExport"},
          {R"({"step":"run_macro_if","when":"Done","otherwise":"B"})", "missing field `then`"},
          {R"([])", "missing field `step`"},
          {R"(["sort_by"])",
           "invalid length 0, expected struct variant Step::SortBy with 2 elements"},
          {R"(["run_macro_if","Done"])",
           "invalid length 1, expected struct variant Step::RunMacroIf with 3 elements"},
          {R"(["show_all",1])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["run_find","a","b"])", "invalid length 2, expected 1 element in sequence"},
      });
}

// Repeats are refused at the top level and inside `web_page` alike. In the `show_form` case the
// first `form` is null, so the reader has to remember that the member was seen; asking whether it
// holds a value yet would let the second one through.
TEST(StepJson, RepeatedMembersAreRefusedOnTheTextRoad) {
  // A parsed document keeps the last of a repeated member, so only text sees repeats.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"step":"show_all","step":"save_record"})", "duplicate field `step`"},
      {R"({"step":"run_find","name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"step":"show_form","form":null,"form":"F"})", "duplicate field `form`"},
      {R"({"step":"export_records","web_page":{"report":"R","path":"a.html","path":"b.html"}})",
       "duplicate field `path`"},
  };
  // The expected text is only the start of the message, because the text road adds the place of
  // the fault after it.
  for (const auto& [given, refusal] : cases) {
    auto read = json::from_text<Step>(given);
    ASSERT_FALSE(read.has_value()) << given;
    // `rfind` with position 0 can match only at the very start, so this asks whether the message
    // begins with the refusal.
    EXPECT_EQ(read.error().message.rfind(refusal, 0), 0u) << given << ": " << read.error().message;
    // The cases hold no line break, so the line is 1 whatever the fault. The column is left open,
    // which keeps the test from depending on where exactly the reader stops.
    EXPECT_NE(read.error().message.find(" at line 1 column "), std::string::npos)
        << read.error().message;
  }
}

// A number in place of the kind word counts from 0 in declared order. Only the tree reader takes
// it, so reordering the kinds silently changes what such a tree means, while the text road is
// unaffected.
TEST(StepJson, AKindByItsPositionReadsFromATreeButNotFromText) {
  const std::string given = R"({"step":4,"field":"name"})";
  // Position 4 is `sort_by`. The missing `descending` becomes false here just as it does when the
  // kind is given by word.
  auto tree = json::from_tree<Step>(nlohmann::json::parse(given));
  ASSERT_TRUE(tree.has_value()) << tree.error().message;
  EXPECT_EQ(*tree, Step(step::SortBy{Identifier("name"), false}));
  // The lowest position, 0, gives a `show_form` without a form, since its one member is optional.
  auto first = json::from_tree<Step>(nlohmann::json::parse(R"({"step":0})"));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, Step(step::ShowForm{}));
  // With 22 kinds the highest position is 21. Its `name` is not optional, so it has to be given
  // for the read to succeed.
  auto last = json::from_tree<Step>(nlohmann::json::parse(R"({"step":21,"name":"M"})"));
  ASSERT_TRUE(last.has_value()) << last.error().message;
  EXPECT_EQ(*last, Step(step::ForEachRecord{"M"}));

  // One past the end is a wrong value: 22 is the right type of number but outside 0 to 21. The
  // full message is compared, as a tree has no line or column to add.
  auto beyond = json::from_tree<Step>(nlohmann::json::parse(R"({"step":22})"));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message,
            "invalid value: integer `22`, expected variant index 0 <= i < 22");
  // A negative number is refused by its type and not by its range, so the wording differs from
  // that for 22.
  auto negative = json::from_tree<Step>(nlohmann::json::parse(R"({"step":-1})"));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message, "invalid type: integer `-1`, expected variant identifier");

  // The very text that read well as a tree is refused here. Only the start of the message is
  // compared, as in the test of repeated members.
  auto text = json::from_text<Step>(given);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message.rfind("invalid type: integer `4`, expected variant identifier", 0),
            0u)
      << text.error().message;
}

// One bad step makes the whole list fail, so a caller never gets the steps before it as a
// shortened list.
TEST(StepJson, AListFailsWholeOnOneBadStepAndCountsItsBytes) {
  std::string eight = "[";
  // Commas go before each step but the first, which gives the compact form with no blanks. That
  // matters for the size check below: 8 steps of 22 bytes, 7 commas and 2 brackets make 185 bytes.
  for (int i = 0; i < 8; ++i) eight += std::string(i ? "," : "") + R"({"step":"save_record"})";
  eight += "]";
  auto list = json::from_text<Steps>(eight);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(list->size(), 8u);
  // The counted size must equal the length of the text without blanks, separators and brackets
  // included.
  EXPECT_EQ(json::text_size(*list), eight.size());

  std::string broken = eight;
  // The steps start 23 bytes apart and the word sits at 10, 33, 56, 79 and so on, so searching
  // from 60 hits the fourth step. Three good steps come before the bad one and four after it. Both
  // words have 11 letters, so nothing else moves.
  broken.replace(broken.find("save_record", 60), 11, "save_recrod");
  auto refused = json::from_text<Steps>(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message.rfind("unknown variant `save_recrod`", 0), 0u)
      << refused.error().message;

  // A list without steps is valid and stays a list: it is written as brackets, not as null.
  auto empty = json::from_text<Steps>("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(json::to_text(*empty), "[]");

  // A single step is not taken as a list of one, even when it would read well as a step.
  auto not_a_list = json::from_tree<Steps>(nlohmann::json::parse(R"({"step":"show_all"})"));
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error().message, "invalid type: map, expected a sequence");
}

// The count by hand: 16 bytes for the kind, 14 for `field`, 18 for `descending`, 2 commas and 2
// braces make 52. The false is counted because it is written even when it is the default.
TEST(StepJson, ThePartsSortStepIsItsFiftyTwoBytes) {
  const Step s = step::SortBy{Identifier("name"), false};
  EXPECT_EQ(json::to_text(s), R"({"step":"sort_by","field":"name","descending":false})");
  EXPECT_EQ(json::text_size(s), 52u);
}

// Checks the words of the first and last kinds, then the label and the translatable form for one
// kind each. The label is an English sentence, unlike the word used in JSON.
TEST(StepJson, KindsAreNamedInDeclaredOrder) {
  EXPECT_EQ(kind_word(Step(step::ShowForm{})), "show_form");
  EXPECT_EQ(kind_word(Step(step::ForEachRecord{})), "for_each_record");
  EXPECT_EQ(kind_label(Step(step::GoToField{})), "Put the cursor in a field");
  // The sentence comes with a nested key, which is spelled in camel case and so cannot be built by
  // just putting a prefix before the JSON word `fill_field`.
  const SaidItem words = kind_said(Step(step::FillField{}));
  EXPECT_EQ(words.text, "Set a field on every record found");
  ASSERT_TRUE(words.nested.has_value());
  EXPECT_EQ(words.nested->key, "stepKind.fillField");
}

// The path is judged in steps: white space at both ends is dropped, the part after the last slash
// or backslash is taken, and that part must end in .html or .htm in any letter case with at least
// one character before the dot. So `..html` passes, its name being a single dot, but `out/.html`
// does not.
TEST(WebPagePath, NamesAWebPageOnlyWhenItsLastPieceEndsInHtmlWithSomethingBefore) {
  // The no-break spaces and the trailing blank show that trimming comes before the ending is
  // looked at. `report.html/` fails because nothing follows its last slash, and `reporthtml`
  // because the dot is part of the ending.
  const std::pair<std::string, bool> cases[] = {
      {"report.html", true},
      {"Out/Report.HTM", true},
      {"  C:\\Users\\me\\Sales.HtMl\t", true},
      {"a/b\\c.htm", true},
      {"\u00a0page.html\u00a0", true},
      {"..html", true},
      {"x.htm", true},
      {".html", false},
      {".htm", false},
      {"out/.html", false},
      {"out/", false},
      {"report.html/", false},
      {"report.html.txt", false},
      {"report.html ", true},
      {"report.htmlx", false},
      {"reporthtml", false},
      {"report.txt", false},
      {"", false},
      {"   ", false},
  };
  // The path is printed between quotes on failure, as several cases differ only in their blanks.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(WebPageExport::is_web_page_path(path), expected) << "'" << path << "'";
  }
}

// The four places are the name in `RunMacro` and `ForEachRecord`, and both branches of
// `RunMacroIf`. Names must match exactly, so "old" and " Old" stay. Formulas are not searched: the
// condition "Old > 0" keeps its word, and a form called "Old" is a different design.
TEST(StepRenames, AMacroRenameChangesTheFourPlacesThatRunItExactly) {
  Steps steps = {
      step::RunMacro{"Old"},
      step::RunMacroIf{"Old > 0", "Old", std::string("Old")},
      step::ForEachRecord{"Old"},
      step::RunMacro{"old"},
      step::RunMacro{" Old"},
      step::OnlyIf{"Old"},
      step::ShowForm{std::string("Old")},
      step::RunMacroIf{"Done", "X", std::nullopt},
  };
  // The result tells whether anything changed, which is why the same call further down, with no
  // macro "Old" left to find, gives false.
  EXPECT_TRUE(rename_in(steps, Named::Macro, "Old", "New"));
  const Steps expected = {
      step::RunMacro{"New"},
      step::RunMacroIf{"Old > 0", "New", std::string("New")},
      step::ForEachRecord{"New"},
      step::RunMacro{"old"},
      step::RunMacro{" Old"},
      step::OnlyIf{"Old"},
      step::ShowForm{std::string("Old")},
      step::RunMacroIf{"Done", "X", std::nullopt},
  };
  EXPECT_EQ(steps, expected);
  EXPECT_FALSE(rename_in(steps, Named::Macro, "Old", "New"));
  // Both branches are listed, the same name twice if both run it, so the result is not a set.
  EXPECT_EQ(macros_run(steps[1]), (std::vector<std::string_view>{"New", "New"}));
  // "X" appears only as the `then` of the last step, so this must look inside the branches and not
  // just at plain `RunMacro` steps.
  EXPECT_TRUE(runs_macro(steps, "X"));
  EXPECT_FALSE(runs_macro(steps, "x"));
}

// The same name "A" is used for designs of five sorts at once. A rule that reached into another
// sort's steps would change a position not listed for it.
TEST(StepRenames, EachDesignRuleChangesOnlyItsOwnSteps) {
  const Steps start = {
      step::ShowForm{std::string("A")},
      step::ShowForm{std::nullopt},
      step::RunFind{"A"},
      step::OpenSummary{"A"},
      step::PreviewReport{"A"},
      step::PrintReport{"A"},
      step::ExportRecords{WebPageExport{"A", "a.html"}},
      step::ExportRecords{std::nullopt},
      step::RunMacro{"A"},
  };
  // `changed` holds positions in `start`. Positions 1 and 7 are in no list: their optional name is
  // none, so there is nothing to rename.
  struct Case {
    Named what;
    std::vector<std::size_t> changed;
  };
  // A report is named by three kinds of step: preview, print and the web page export. An
  // `OpenSummary` step follows the `Query` rule.
  const Case cases[] = {
      {Named::Form, {0}},         {Named::Find, {2}},  {Named::Query, {3}},
      {Named::Report, {4, 5, 6}}, {Named::Macro, {8}},
  };
  for (const auto& c : cases) {
    // Each rule starts from a fresh copy, so one rename cannot hide or cause a change seen under
    // the next.
    Steps steps = start;
    EXPECT_TRUE(rename_in(steps, c.what, "A", "B"));
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Steps are compared one by one in both directions: a listed step that stayed the same fails
      // just as an unlisted one that changed.
      const bool expect_change =
          std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
      EXPECT_EQ(steps[i] != start[i], expect_change)
          << "rule " << static_cast<int>(c.what) << ", step " << i;
    }
    EXPECT_FALSE(rename_in(steps, c.what, "a", "B"));
  }
}

}  // namespace
}  // namespace orvan::core
