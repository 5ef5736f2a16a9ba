// Macros on both JSON roads, macro names, and the checks that refuse circles of runs,
// runs over every record that leave the record, form events that re-trigger themselves
// and steps after related records are shown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvan/core/designs/macros.hpp"
#include "json_roads.hpp"

namespace orvan::core {
namespace {

using roads::Reads;
using roads::Refused;

// Each check takes two lists: the first pairs an input with the text it must be written back as,
// the second pairs an input with the message it must be refused with. Both inputs as objects and
// inputs as arrays, where members go by position, are covered.
TEST(MacroJson, RecordsReadAlikeOnEveryRoadAndWriteEveryMember) {
  // Only the name is required. A macro without steps reads as an empty list and is written with
  // "steps":[] spelled out, an unknown member such as colour is dropped, and " A " keeps its
  // blanks. By position the name comes first, so ["A"] is enough but [] is refused. In the
  // save_record and run_find case the macro does have a name, so the missing one belongs to the
  // run_find step.
  roads::check<Macro>(
      {
          {R"({"name":"A"})", R"({"name":"A","steps":[]})"},
          {R"({"steps":[],"name":"A","colour":"red"})", R"({"name":"A","steps":[]})"},
          {R"({"name":" A ","steps":[{"name":"B","step":"run_macro"}]})",
           R"({"name":" A ","steps":[{"step":"run_macro","name":"B"}]})"},
          {R"(["A"])", R"({"name":"A","steps":[]})"},
          {R"(["A",[["show_all"]]])", R"({"name":"A","steps":[{"step":"show_all"}]})"},
      },
      {
          {R"({"steps":[]})", "missing field `name`"},
          {R"("A")", "invalid type: string \"A\", expected struct Macro"},
          {R"({"name":null})", "invalid type: null, expected a string"},
          {R"({"name":"A","steps":{}})", "invalid type: map, expected a sequence"},
          {R"({"name":"A","steps":[{"step":"save_record"},{"step":"run_find"}]})",
           "missing field `name`"},
          {R"([])", "invalid length 0, expected struct Macro with 2 elements"},
      });
  // Nothing here has a default: leaving out updated_at is an error, unlike leaving out a macro's
  // steps. Members are written as macro, created_at, updated_at whatever order they arrived in,
  // and the inner macro may itself be given by position.
  roads::check<SavedMacro>(
      {
          {R"({"updated_at":"u","macro":{"name":"A"},"created_at":"c"})",
           R"({"macro":{"name":"A","steps":[]},"created_at":"c","updated_at":"u"})"},
          {R"([["A"],"c","u"])",
           R"({"macro":{"name":"A","steps":[]},"created_at":"c","updated_at":"u"})"},
      },
      {
          {R"({"macro":{"name":"A"},"created_at":"c"})", "missing field `updated_at`"},
          {R"(5)", "invalid type: integer `5`, expected struct SavedMacro"},
      });
  // Both lists have to be present even when they are empty, so {"forms":[]} is refused for its
  // missing macros.
  roads::check<MacroUsage>(
      {
          {R"({"macros":["B"],"forms":[]})", R"({"forms":[],"macros":["B"]})"},
          {R"([["F"],[]])", R"({"forms":["F"],"macros":[]})"},
      },
      {
          {R"({"forms":[]})", "missing field `macros`"},
          {R"({"forms":[1],"macros":[]})", "invalid type: integer `1`, expected a string"},
      });
}

// The messages are compared with rfind(text, 0) == 0, which can match only at the start. It is a
// prefix test, so whatever follows the expected words does not matter.
TEST(MacroJson, AStoredDefinitionIsReadStrictlyAndRefusesAKindByPosition) {
  // A member given twice is an error even though both values could be read; neither the first nor
  // the last wins.
  auto repeated = json::from_text<Macro>(R"({"name":"A","name":"B"})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message.rfind("duplicate field `name`", 0), 0u);
  auto trailing = json::from_text<Macro>(R"({"name":"A"} x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message.rfind("trailing characters", 0), 0u);
  // Blanks, tabs and line ends around the definition are allowed; it is only other text after the
  // closing brace that counts as trailing characters.
  EXPECT_TRUE(json::from_text<Macro>(" {\"name\":\"A\"} \n\t").has_value());
  // Structs may be read by position, but the kind of a step may not: the number 3 is refused, not
  // taken as an index into the step kinds.
  auto by_position = json::from_text<Macro>(R"({"name":"A","steps":[{"step":3}]})");
  ASSERT_FALSE(by_position.has_value());
  EXPECT_EQ(by_position.error().message.rfind(
                "invalid type: integer `3`, expected variant identifier", 0),
            0u);
}

// The stored text already has its members in writing order and spells out "otherwise":null, so
// reading and writing it again must give the same bytes. Changing the member order, or leaving out
// empty members when writing, breaks this test.
TEST(MacroJson, ThePartsStoredExampleReadsAsItsFiveStepsAndIsItsOwnBytes) {
  const std::string stored =
      R"({"name":"Close the month","steps":[{"step":"only_if","when":"Balance > 0"},{"step":"show_form","form":"Customer card"},{"step":"sort_by","field":"balance","descending":true},{"step":"run_macro_if","when":"Balance > 0","then":"Invoicing","otherwise":null},{"step":"save_record"}]})";
  auto macro = json::from_text<Macro>(stored);
  ASSERT_TRUE(macro.has_value()) << macro.error().message;
  EXPECT_EQ(macro->steps.size(), 5u);
  // The null in the stored text becomes an absent otherwise, not an empty macro name.
  EXPECT_EQ(macro->steps[3], Step(step::RunMacroIf{"Balance > 0", "Invoicing", std::nullopt}));
  EXPECT_EQ(json::to_text(*macro), stored);
  // The size is worked out by a separate call, so it is held to the same 279 bytes as the text
  // that to_text writes.
  EXPECT_EQ(json::text_size(*macro), 279u);
  EXPECT_EQ(stored.size(), 279u);
}

// Case is folded for ASCII letters alone, so "É" and "é" stay different and "ß" is not spelled out
// as "SS". The blanks dropped at the ends include the no-break space U+00A0 as well as spaces and
// tabs, while a blank inside a name counts.
TEST(MacroNames, TheSameNameIgnoresBlanksAtTheEndsAndAsciiCaseOnly) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"  Print\t", "print", true}, {"PRINT", "print", true},   {"Élan", "élan", false},
      {"Straße", "STRASSE", false}, {"Print", "Prints", false}, {"\u00a0Print", "print", true},
      {"Pr int", "print", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_macro_name(a, b), same) << a << " / " << b;
}

// A library from (name, steps) pairs.
MacroLibrary library(std::vector<std::pair<std::string, Steps>> macros) {
  MacroLibrary out;
  // The list was taken by value, so moving the steps out empties only this function's own copy.
  for (auto& [name, steps] : macros) out.emplace(name, std::move(steps));
  return out;
}

// An error without a structured message gives an empty key, so a test expecting a key fails on the
// comparison and does not dereference a null pointer.
std::string key_of(const DbError& e) { return e.message() ? e.message()->key : ""; }

// loop_from gets the names to start from and follows every kind of step that runs a macro: a plain
// run, both branches of a conditional run, and a run over every record. The result is the circle
// with its first name repeated at the end, or nothing.
TEST(MacroLoops, TheFirstCircleMetDepthFirstIsReportedAsItsChain) {
  const MacroLibrary lib = library({
      {"Self", {step::RunMacro{"Self"}}},
      {"A", {step::RunMacro{"B"}}},
      {"B", {step::SaveRecord{}, step::RunMacroIf{"x", "C", std::string("A")}}},
      {"C", {step::ShowAll{}}},
      {"D", {step::ForEachRecord{"E"}}},
      {"E", {step::RunMacro{"F"}}},
      {"F", {step::RunMacro{"E"}}},
      {"G", {step::RunMacro{"Missing"}, step::RunMacro{"g"}}},
  });
  EXPECT_EQ(loop_from({"Self"}, lib), (std::vector<std::string>{"Self", "Self"}));
  // B tries C first, which is a dead end, and then goes back to A through its otherwise branch.
  // Looking only at the then branch would miss this circle.
  EXPECT_EQ(loop_from({"A"}, lib), (std::vector<std::string>{"A", "B", "A"}));
  // D leads into the circle but is not part of it, so the chain begins at E, the name that is met
  // again.
  EXPECT_EQ(loop_from({"D"}, lib), (std::vector<std::string>{"E", "F", "E"}));
  // G runs a macro that is not in the library, which is passed over, and then "g". Names are
  // compared exactly here, so "g" does not close a circle with "G".
  EXPECT_EQ(loop_from({"G", "C"}, lib), std::nullopt);

  // A chain of two equal names gets a sentence and a key of its own, apart from those for longer
  // circles.
  const DbError itself = loop_refusal({"Self", "Self"});
  EXPECT_EQ(itself.text(), "'Self' runs itself, so it would never stop");
  EXPECT_EQ(key_of(itself), "design.macroRunsItself");
  // Four names make three runs, since the last repeats the first, hence a count of 3. The links
  // are numbered from 1: the first is just the quoted name, and the later ones say "which runs".
  // Each carries its text and its own key, and its name is held in a parameter such as
  // chain.3.name.
  const DbError round = loop_refusal({"A", "B", "C", "A"});
  EXPECT_EQ(round.text(), "'A' runs 'B', which runs 'C', which runs 'A', so it would never stop");
  const Said& said = *round.message();
  EXPECT_EQ(said.key, "design.macroLoop");
  EXPECT_EQ(said.params.at("name"), "A");
  EXPECT_EQ(said.params.at("count"), "3");
  EXPECT_EQ(said.params.at("chain.1"), "'B'");
  EXPECT_EQ(said.params.at("chain.1Key"), "design.macroLoopNext");
  EXPECT_EQ(said.params.at("chain.3"), "which runs 'A'");
  EXPECT_EQ(said.params.at("chain.3Key"), "design.macroLoopThen");
  EXPECT_EQ(said.params.at("chain.3.name"), "A");
}

TEST(MacroLoops, ARunOverEveryRecordHoldsOnlyStepsThatStayOnTheRecord) {
  struct Case {
    std::string runs;  // the macro run on every record
    std::string sentence;
    std::string key;
  };
  // "Fine" and "Fine too" run each other, so the walk has to end even when macros form a circle.
  // It passes them all the same, because check_loops looks only at what the steps do to the
  // record; finding circles is the work of loop_from.
  const MacroLibrary lib = library({
      {"Fine",
       {step::SetField{Identifier("a"), "1"}, step::OnlyIf{"x"}, step::SaveRecord{},
        step::RunMacro{"Fine too"}, step::RunMacroIf{"x", "Fine too", std::nullopt},
        step::RunMacro{"Missing"}}},
      {"Fine too", {step::SaveRecord{}, step::RunMacro{"Fine"}}},
      {"Mark", {step::SaveRecord{}, step::GoToRecord{step::Where::Next}}},
      {"Starts", {step::GoToRecord{step::Where::New}}},
      {"X", {step::RunMacroIf{"x", "Fine", std::string("Y")}}},
      {"Y", {step::ShowMessage{"\"hi\""}}},
      {"Bulk", {step::ForEachRecord{"Fine"}}},
      {"Deletes", {step::DeleteRecord{}}},
      {"Sorts", {step::SortBy{Identifier("a"), false}}},
      {"Exports", {step::ExportRecords{std::nullopt}}},
  });
  EXPECT_TRUE(check_loops({}, lib).has_value());
  // A run over a macro that is not in the library passes too, as there are no steps to object to.
  const Steps fine = {step::ForEachRecord{"Fine"}, step::ForEachRecord{"Missing"}};
  EXPECT_TRUE(check_loops({&fine}, lib).has_value());
  // The reason depends on more than the kind of step: 'Go to record' is refused under one key for
  // moving on and under another for creating a record. X is harmless in itself and is refused for
  // a step in Y, reached through its otherwise branch, so its sentence names Y as well.
  const std::vector<Case> cases = {
      {"Mark",
       "'Mark' cannot run on every record: its step 'Go to record' leaves the record it is on, "
       "and a run has to stay on each record until its steps are done",
       "design.loopMoves"},
      {"Starts",
       "'Starts' cannot run on every record: its step 'Go to record' creates a new record, and "
       "would create one for every record found",
       "design.loopStarts"},
      {"X",
       "'X' cannot run on every record: the step 'Show a message' in 'Y' would stop to ask or "
       "open something once for every record found",
       "design.loopAsks"},
      {"Bulk",
       "'Bulk' cannot run on every record: its step 'Run a macro on every record found' works "
       "on every record found itself, and inside a run it would do that once per record",
       "design.loopBulk"},
      {"Deletes",
       "'Deletes' cannot run on every record: its step 'Delete this record' deletes the record, "
       "and a run over the records found may not delete them, since the whole run has no Undo",
       "design.loopDeletes"},
      {"Sorts",
       "'Sorts' cannot run on every record: its step 'Sort by' changes the records found, which "
       "the run is working through",
       "design.loopFinds"},
      {"Exports",
       "'Exports' cannot run on every record: its step 'Export the records' would stop to ask "
       "or open something once for every record found",
       "design.loopAsks"},
  };
  for (const auto& c : cases) {
    // The faulty run is the second step of the second list, so a check that stopped after the
    // first list or the first step would let it through.
    const Steps button = {step::SaveRecord{}, step::ForEachRecord{c.runs}};
    auto r = check_loops({&fine, &button}, lib);
    ASSERT_FALSE(r.has_value()) << c.runs;
    EXPECT_EQ(r.error().text(), c.sentence);
    EXPECT_EQ(key_of(r.error()), c.key) << c.runs;
  }
  // When the fault lies in another macro, name stays the macro that was run on the records, while
  // the which parameters tell the step and the macro that holds it.
  const Steps via = {step::ForEachRecord{"X"}};
  const auto refused = check_loops({&via}, lib);
  ASSERT_FALSE(refused.has_value());
  const Said& said = *refused.error().message();
  EXPECT_EQ(said.params.at("name"), "X");
  EXPECT_EQ(said.params.at("whichKey"), "design.loopStepIn");
  EXPECT_EQ(said.params.at("which.inside"), "Y");
  EXPECT_EQ(said.params.at("which.step"), "Show a message");
  EXPECT_EQ(said.params.at("which.stepKey"), "stepKind.showMessage");
}

TEST(MacroTriggers, FormEventsNameMacrosThatDoNotReTriggerThemselves) {
  // The forbidden steps are often one run away: "Opens card" shows the card through "Shows card",
  // and "Loops" reaches its run over every record through "Each".
  const MacroLibrary lib = library({
      {"Opens card", {step::RunMacro{"Shows card"}}},
      {"Shows card", {step::ShowForm{std::string("Card")}}},
      {"Shows grid", {step::ShowForm{std::nullopt}, step::ShowForm{std::string("Other")}}},
      {"Dup", {step::DuplicateRecord{}}},
      {"Loops", {step::RunMacro{"Each"}}},
      {"Each", {step::ForEachRecord{"Shows grid"}}},
  });
  struct Case {
    // The macros run when the form opens and when a new record is created; an absent value means
    // that event runs nothing.
    std::optional<std::string> opened, fresh;
    std::string sentence;  // empty: passes
    std::string key;
  };
  // What is refused depends on the event. "Dup" may run when the form opens but not when a record
  // is created, and showing a form is a circle only if it is 'Card' itself. Sentences name the
  // macro set on the event, not the one holding the step, and with both events at fault the
  // opening one is reported first.
  const std::vector<Case> cases = {
      {"Shows grid", std::nullopt, "", ""},
      {"Dup", std::nullopt, "", ""},
      {"Nope", std::nullopt,
       "'Card' runs 'Nope' when it opens, and 'Items' has no macro by that name",
       "design.openedNoMacro"},
      {std::nullopt, "Nope",
       "'Card' runs 'Nope' when a new record is created, and 'Items' has no macro by that name",
       "design.newNoMacro"},
      {"Opens card", std::nullopt,
       "'Opens card' shows 'Card' itself, so running it whenever 'Card' opens would never stop",
       "design.openedShowsForm"},
      {std::nullopt, "Dup",
       "'Dup' creates a new record itself, so running it whenever a new record is created on "
       "'Card' would never stop",
       "design.newStartsNew"},
      {"Loops", std::nullopt,
       "'Loops' runs a macro on every record found, so it cannot run whenever 'Card' opens — a "
       "run over every record must be started by a person, who sees how many there are",
       "design.openedLoops"},
      {"Loops", "Loops",
       "'Loops' runs a macro on every record found, so it cannot run whenever 'Card' opens — a "
       "run over every record must be started by a person, who sees how many there are",
       "design.openedLoops"},
      {std::nullopt, "Each",
       "'Each' runs a macro on every record found, so it cannot run whenever a new record is "
       "created on 'Card' — a run over every record must be started by a person, who sees how "
       "many there are",
       "design.newLoops"},
  };
  for (const auto& c : cases) {
    FormRuns form{"Card", c.opened, c.fresh, {}};
    auto r = check_form_runs(form, "Items", lib);
    if (c.sentence.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that passed.
      EXPECT_TRUE(r.has_value()) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.sentence;
    EXPECT_EQ(r.error().text(), c.sentence);
    EXPECT_EQ(key_of(r.error()), c.key);
  }
}

// Each button is passed as its label and a pointer to its steps, so the lists have to outlive the
// call. A step that runs a macro counts as showing related records if the macro does so at any
// depth tried here, as with "Through", which runs "Related".
TEST(MacroTriggers, ShowingRelatedRecordsComesLastInAPress) {
  const MacroLibrary lib = library({
      {"Related", {step::SaveRecord{}, step::ShowRelated{"Orders"}}},
      {"Through", {step::RunMacro{"Related"}}},
      {"Plain", {step::SaveRecord{}}},
  });
  const Steps alone = {step::ShowRelated{"Orders"}};
  const Steps last = {step::SaveRecord{}, step::RunMacro{"Through"}};
  const Steps then_more = {step::ShowRelated{"Orders"}, step::SaveRecord{}};
  const Steps via = {step::RunMacro{"Through"}, step::SaveRecord{}};
  const Steps plain = {step::RunMacro{"Plain"}, step::SaveRecord{}};
  // List B ends by running "Through", so nothing comes after the related records and it passes;
  // the save before it does no harm.
  EXPECT_TRUE(check_related_last({{"A", &alone}, {"B", &last}, {"C", &plain}}, lib).has_value());
  // The label is quoted with its blanks kept, and the sound button before it does not hide the
  // fault.
  auto direct = check_related_last({{"Go", &alone}, {" Next ", &then_more}}, lib);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().text(),
            "' Next ' shows related records and then does more — the steps after it would work "
            "on the other table's records with this table's fields, so 'Show related records' "
            "has to be the button's last step");
  EXPECT_EQ(key_of(direct.error()), "design.relatedNotLast");
  auto through = check_related_last({{"Go", &via}}, lib);
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error().text(),
            "'Go' runs 'Through', which shows related records, and then does more — the steps "
            "after it would work on the other table's records with this table's fields, so a "
            "macro that shows related records has to be the button's last step");
  // The name given is the macro the button runs, "Through", and not "Related", where the step
  // actually stands.
  EXPECT_EQ(through.error().message()->params.at("name"), "Through");
}

TEST(MacroTriggers, AFormSaveFindsCirclesThroughItsButtonsAndEvents) {
  const MacroLibrary lib = library({
      {"A", {step::RunMacro{"B"}}},
      {"B", {step::RunMacro{"A"}}},
      {"C", {step::SaveRecord{}}},
  });
  // The button runs only the harmless C; the circle is reached from the macro for new records.
  FormRuns form{"Card", std::nullopt, std::string("A"), {{"Go", {step::RunMacro{"C"}}}}};
  auto r = check_form_runs(form, "Items", lib);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "'A' runs 'B', which runs 'A', so it would never stop");

  // The two events differ only in case, to show that renaming matches names exactly.
  FormRuns renamed{"Card",
                   std::string("Old"),
                   std::string("old"),
                   {{"Go", {step::RunMacro{"Old"}, step::RunMacroIf{"x", "Old", std::nullopt}}}}};
  // The result tells whether anything was changed. All uses are replaced in one call: the event,
  // the plain run and the conditional run, while "old" is left alone.
  EXPECT_TRUE(rename_macro_in(renamed, "Old", "New"));
  EXPECT_EQ(renamed.when_opened, "New");
  EXPECT_EQ(renamed.when_new, "old");
  EXPECT_EQ(renamed.buttons[0].steps,
            (Steps{step::RunMacro{"New"}, step::RunMacroIf{"x", "New", std::nullopt}}));
  // A second call finds no "Old" left and so reports no change.
  EXPECT_FALSE(rename_macro_in(renamed, "Old", "New"));
}

}  // namespace
}  // namespace orvan::core
