// The stored forms of a real file through the engine: saving, keeping and renaming them,
// the steps that show them following a rename, the panels checked against their joins,
// listing, deleting by exact name, and who may do which.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "designs/saved_forms.hpp"
#include "engine_fixture.hpp"

namespace orvan::core {
namespace {

using testing::desk;
using testing::first_text;
using testing::host;

// Sends form commands as JSON through the engine and compares the answers with the rows left in
// `_sys_forms`, `_sys_macros` and `_sys_relationships`. The fixture joins two tables, `items` and
// `orders`, so a test can show that a change to one table's forms leaves the other's alone. States
// that a save would refuse, such as circles of macros or unreadable forms, are put in with SQL.
// Several tests first set `updated_at` to `then`, so that a row still holding it afterwards is
// known not to have been written.
const std::string item_place = R"({"x":1,"y":1,"w":4,"h":2})";

// The form's name goes through the JSON writer, which quotes and escapes it, while the rest is
// fixed text.
std::string shows(const std::string& form) {
  return R"({"item":"button","label":"Open","at":)" + item_place +
         R"(,"steps":[{"step":"show_form","form":)" + json::to_text(form) + "}]}";
}
// The sort is left out altogether when none is given, which is how a panel without an order is
// read. Names go in as they are, so they must need no escaping.
std::string panel(const std::string& join, const std::string& sort = "") {
  return R"({"item":"related","relationship":")" + join + R"(","at":)" + item_place +
         (sort.empty() ? "" : R"(,"sort":{"field":")" + sort + R"("})") + "}";
}

// Gives each test a file with both tables and the join `Orders` between them, along with short
// ways to save a form and to see it as listed or as stored.
class Forms : public testing::EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"create_table","args":{"display_name":"Orders","fields":[
        {"display_name":"Item","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Count","field_type":{"kind":"integer"}}]}})");
    // The join names fields of both tables, so it has to come after them. It goes by the stored
    // names `orders` and `item`, not by the shown names used above.
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"Orders",
        "from":{"table":"items","fields":["name"]},"to":{"table":"orders","fields":["item"]}}}})");
  }
  // A failed ASSERT leaves only this helper, so the calling test runs on after it; the statement
  // is printed to show which one it was.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }
  // `form` and `rename_from` are put in as raw JSON: a name must bring its own quotes, as in
  // `"Old"`, and the bare word null stands for a form that keeps no earlier one.
  Answer save(const std::string& form, const std::string& rename_from = "null",
              const std::string& table = "items") {
    return run(host(), R"({"command":"save_form","args":{"table":")" + table + R"(","form":)" +
                           form + R"(,"rename_from":)" + rename_from + "}}");
  }
  // Width and events are left out and take their defaults. `items` is the inside of the array, so
  // several items come joined by commas.
  static std::string form(const std::string& name, const std::string& items = "") {
    return R"({"name":)" + json::to_text(name) + R"(,"items":[)" + items + "]}";
  }
  std::vector<SavedForm> listed(const std::string& table = "items") {
    Response r = ok(host(), R"({"command":"list_forms","args":{"table":")" + table + R"("}})");
    const auto* f = r.get_if<response::Forms>();
    // An answer of another kind gives an empty list, which then fails the caller's comparison
    // instead of crashing here.
    return f ? f->data : std::vector<SavedForm>{};
  }
  std::vector<std::string> names(const std::string& table = "items") {
    std::vector<std::string> out;
    for (const auto& f : listed(table)) out.push_back(f.form.name);
    return out;
  }
  // Reads the column itself and not the listed form, so a test sees the very text that was
  // written.
  std::string stored(const std::string& name, const std::string& table = "items") {
    return first_text(db(), "SELECT definition FROM _sys_forms WHERE table_ident = '" + table +
                                "' AND name = '" + name + "'");
  }
};

TEST_F(Forms, ASavedFormIsCheckedTrimmedNormalisedStoredAndAnswered) {
  // The macro has to be there first, because a save refuses an event that names a macro its table
  // lacks.
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition) VALUES
      ('items', 'Start', '{"name":"Start","steps":[]}'))");
  // Every value here changes on the way in. The width 10 becomes 24 and the sides 0 become 2, so
  // `x` can be at most 24 - 2 = 22; `y` stops at 4000. Names lose their outer blanks, an event of
  // blanks becomes null, and the unknown `extra` is dropped.
  Answer a = save(
      R"({"name":"  Entry ","width":10,"when_opened":"  ","when_new":" Start ","items":[{"item":"box","at":{"x":90,"y":5000,"w":0,"h":0},"extra":1}]})");
  ASSERT_TRUE(a) << a.error().text();
  const std::string normal =
      R"({"name":"Entry","width":24,"items":[{"item":"box","at":{"x":22,"y":4000,"w":2,"h":2}}],"when_opened":null,"when_new":"Start"})";
  EXPECT_EQ(json::to_text(a->get_if<response::Form>()->data), normal);
  // The answer, the row and the list must show the same text, so a caller may go on with the
  // answer without reading the form again.
  EXPECT_EQ(stored("Entry"), normal);
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json::to_text(list[0].form), normal);
  EXPECT_EQ(list[0].updated_at, first_text(db(), "SELECT updated_at FROM _sys_forms"));

  struct Case {
    std::string label, form, rename_from, key;
  };
  // Names are compared without regard to letter case or outer blanks, so `ENTRY` and ` Entry` are
  // both taken. The last case has two faults and shows that the form is checked against its table
  // before its name is compared with the others.
  const std::vector<Case> cases = {
      {"no such table", form("X"), "null", "schema.noSuchTable"},
      {"a blank name", form("  "), "null", "design.formNeedsName"},
      {"a field the table lacks",
       form("X", R"({"item":"field","field":"Qty","at":)" + item_place + "}"), "null",
       "schema.noSuchField"},
      {"a button of blanks", form("X", R"({"item":"button","label":" ","at":)" + item_place + "}"),
       "null", "design.buttonNeedsLabel"},
      {"the same name", form(" Entry"), "null", "design.formTaken"},
      {"the same name in other case", form("ENTRY"), "null", "design.formTaken"},
      {"a kept name of blanks is none", form("entry"), R"("  ")", "design.formTaken"},
      {"a kept form that is not there", form("Free"), R"("Gone")", "design.noFormKept"},
      {"a bad field wins over a taken name",
       form("Entry", R"({"item":"field","field":"x","at":)" + item_place + "}"), "null",
       "schema.noSuchField"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The table is picked by the key expected, since only one case is about a table that isn't
    // there.
    const std::string table = c.key == "schema.noSuchTable" ? "nothing" : "items";
    EXPECT_EQ(key_of(save(c.form, c.rename_from, table)), c.key);
  }
  // Only the first form is stored: a refused save leaves no row behind.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms"), "1");
  // Another table may use the name.
  EXPECT_TRUE(save(form("Entry"), "null", "orders"));
}

// Each of these forms passes its own check, with a sound name and label, so the refusal can only
// come from the button's steps.
TEST_F(Forms, AButtonsStepsAreCheckedBeforeTheFormIsStored) {
  auto button = [](const std::string& steps) {
    return R"({"item":"button","label":"Do it","at":)" + item_place + R"(,"steps":[)" + steps +
           "]}";
  };
  std::string nine;
  // The comma goes before each step but the first, which gives an array body without a trailing
  // one.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"step":"save_record"})";
  struct Case {
    std::string label, steps, key, sentence;
  };
  // Nine is one over the limit of eight. An empty sentence means that only the key is compared.
  const std::vector<Case> cases = {
      {"nine steps", nine, "design.tooManySteps",
       "a button can do 8 things, and 'Do it' does 9. A button that needs more than that is a "
       "program, and this is deliberately not a place to write one."},
      {"a message that says nothing", R"({"step":"show_message","formula":"  "})",
       "design.stepMessageEmpty", ""},
      {"a test that is no yes-or-no", R"({"step":"only_if","when":"Qty + 1"})",
       "design.stepGuardNotYesNo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = save(form("Busy", button(c.steps)));
    ASSERT_FALSE(a);
    EXPECT_EQ(key_of(a), c.key);
    if (!c.sentence.empty()) {
      EXPECT_NE(a.error().text().find(c.sentence), std::string::npos);
    }
  }
  // A step holds no comma of its own, so the first one found stands after the first step, and
  // cutting there leaves eight: the most that is allowed.
  std::string eight = nine.substr(nine.find(',') + 1);
  EXPECT_TRUE(save(form("Busy", button(eight))));
  // The name `Busy` was still free for the last save, and one row is left, so none of the refused
  // forms was stored.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms"), "1");
}

// A save follows the macros that its buttons and events start, through as many others as they run,
// and judges the whole chain. A macro can thus be sound in itself and still be refused for the way
// this form starts it.
TEST_F(Forms, ASaveRunsTheMacroChecksOfItsButtonsAndEventsAgainstTheTablesMacros) {
  // Stored by hand, since a macro save refuses the circles.
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition) VALUES
      ('items', 'Mark', '{"name":"Mark","steps":[{"step":"save_record"},{"step":"go_to_record","which":"next"}]}'),
      ('items', 'Outer', '{"name":"Outer","steps":[{"step":"run_macro_if","when":"Qty > 1","then":"Fine","otherwise":"Inner"}]}'),
      ('items', 'Inner', '{"name":"Inner","steps":[{"step":"show_message","formula":"\"hi\""}]}'),
      ('items', 'Fine', '{"name":"Fine","steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"}]}'),
      ('items', 'Self', '{"name":"Self","steps":[{"step":"run_macro","name":"Self"}]}'),
      ('items', 'Ping', '{"name":"Ping","steps":[{"step":"run_macro","name":"Pong"}]}'),
      ('items', 'Pong', '{"name":"Pong","steps":[{"step":"run_macro","name":"Ping"}]}'),
      ('items', 'Open card', '{"name":"Open card","steps":[{"step":"run_macro","name":"Show card"}]}'),
      ('items', 'Show card', '{"name":"Show card","steps":[{"step":"show_form","form":"Card"}]}'),
      ('items', 'Add', '{"name":"Add","steps":[{"step":"duplicate_record"}]}'),
      ('items', 'Each', '{"name":"Each","steps":[{"step":"for_each_record","name":"Fine"}]}'),
      ('items', 'Related', '{"name":"Related","steps":[{"step":"show_related","relationship":"Orders"}]}'),
      ('orders', 'Elsewhere', '{"name":"Elsewhere","steps":[]}'))");
  auto button = [](const std::string& steps, const std::string& label = "Go") {
    return R"({"item":"button","label":")" + label + R"(","at":)" + item_place + R"(,"steps":[)" +
           steps + "]}";
  };
  // `run_macro` and `for_each_record` both name their macro in `name`, so one helper writes
  // either; the second puts stricter demands on the macro.
  auto runs = [](const std::string& macro, const std::string& step = "run_macro") {
    return R"({"step":")" + step + R"(","name":")" + macro + R"("})";
  };
  // The events are raw JSON, null or a quoted name, and the form is always called `Card`, the form
  // that the macro `Show card` shows.
  auto with_events = [](const std::string& opened, const std::string& fresh,
                        const std::string& items = "") {
    return R"({"name":"Card","items":[)" + items + R"(],"when_opened":)" + opened +
           R"(,"when_new":)" + fresh + "}";
  };
  struct Case {
    std::string label, form, key, sentence;
  };
  // Three cases fix the order of the checks: a missing name in a step is told before a missing
  // event macro, that one before a bad run, and the step limit before a circle. `Outer` is refused
  // for its `otherwise` branch: `Fine` would pass, but `Inner` stops to show a message, so both
  // branches are followed whatever the test would give. Macro and form names in steps and events
  // are matched by exact letter case, so `fine` and `card` are not found.
  const std::vector<Case> cases = {
      {"a run over every record whose macro leaves the record",
       form("Card", button(runs("Mark", "for_each_record"))), "design.loopMoves",
       "'Mark' cannot run on every record: its step 'Go to record' leaves the record it is on, "
       "and a run has to stay on each record until its steps are done"},
      {"a barred step two macros down", form("Card", button(runs("Outer", "for_each_record"))),
       "design.loopAsks",
       "'Outer' cannot run on every record: the step 'Show a message' in 'Inner' would stop to "
       "ask or open something once for every record found"},
      {"a run over every record inside a run",
       form("Card", button(runs("Each", "for_each_record"))), "design.loopBulk", ""},
      {"a button running a macro that runs itself", form("Card", button(runs("Self"))),
       "design.macroRunsItself", "'Self' runs itself, so it would never stop"},
      {"a circle through another macro", form("Card", button(runs("Fine") + "," + runs("Ping"))),
       "design.macroLoop", "'Ping' runs 'Pong', which runs 'Ping', so it would never stop"},
      {"an opening event the table has no macro for", with_events(R"(" Nope ")", "null"),
       "design.openedNoMacro",
       "'Card' runs 'Nope' when it opens, and 'Items' has no macro by that name"},
      {"a new-record event naming another table's macro", with_events("null", R"("Elsewhere")"),
       "design.newNoMacro",
       "'Card' runs 'Elsewhere' when a new record is created, and 'Items' has no macro by "
       "that name"},
      {"an event's name matched exactly", with_events(R"("fine")", "null"), "design.openedNoMacro",
       ""},
      {"a circle from an event", with_events(R"("Pong")", "null"), "design.macroLoop",
       "'Pong' runs 'Ping', which runs 'Pong', so it would never stop"},
      {"opening runs what shows the form again", with_events(R"("Open card")", "null"),
       "design.openedShowsForm",
       "'Open card' shows 'Card' itself, so running it whenever 'Card' opens would never stop"},
      {"a new record starts another", with_events("null", R"("Add")"), "design.newStartsNew",
       "'Add' creates a new record itself, so running it whenever a new record is created on "
       "'Card' would never stop"},
      {"opening runs over every record", with_events(R"("Each")", "null"), "design.openedLoops",
       ""},
      {"a new record runs over every record", with_events("null", R"("Each")"), "design.newLoops",
       "'Each' runs a macro on every record found, so it cannot run whenever a new record is "
       "created on 'Card' — a run over every record must be started by a person, who sees how "
       "many there are"},
      {"related records shown before another step",
       form("Card",
            button(R"({"step":"show_related","relationship":"Orders"},{"step":"save_record"})")),
       "design.relatedNotLast", ""},
      {"related records shown through a macro before another step",
       form("Card", button(runs("Related") + R"(,{"step":"save_record"})", "Jump")),
       "design.relatedNotLastVia",
       "'Jump' runs 'Related', which shows related records, and then does more"},
      {"a macro the table lacks", form("Card", button(runs("Gone"))), "design.noSuchMacro", ""},
      {"a form the table lacks", form("Card", button(R"({"step":"show_form","form":"card"})")), "",
       "'Go' shows the form 'card', and 'Items' has no form by that name"},
      {"a missing name in a step wins over a missing event macro",
       with_events(R"("Nope")", "null", button(runs("Gone"))), "design.noSuchMacro", ""},
      {"a missing event macro wins over a bad run",
       with_events(R"("Nope")", "null", button(runs("Mark", "for_each_record"))),
       "design.openedNoMacro", ""},
      {"the step limit wins over a circle",
       form("Card", button(runs("Self") + R"(,{"step":"save_record"},{"step":"save_record"},)"
                                          R"({"step":"save_record"},{"step":"save_record"},)"
                                          R"({"step":"save_record"},{"step":"save_record"},)"
                                          R"({"step":"save_record"},{"step":"save_record"})")),
       "design.tooManySteps", "a button can do 8 things, and 'Go' does 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = save(c.form);
    ASSERT_FALSE(a);
    // The empty key expected of one case, the form that the table lacks, is for a refusal that has
    // a sentence but no key; its wording is what pins it down.
    EXPECT_EQ(key_of(a), c.key) << a.error().text();
    if (!c.sentence.empty()) {
      EXPECT_NE(a.error().text().find(c.sentence), std::string::npos) << a.error().text();
    }
  }
  // None of the refused forms was stored, so `Card` is still a free name for the save below.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms"), "0");

  // What passes: a run of a macro that stays on the record, events with trimmed names, a
  // button showing its own form, related records shown last, directly or through a macro.
  Answer a = save(with_events(R"(" Fine ")", R"("Open card")",
                              button(runs("Outer") + "," + runs("Fine", "for_each_record") +
                                     R"(,{"step":"show_form","form":"Card"},)" + runs("Related"))));
  // The same macros pass here in another place. `Outer` may show its message when run once, and
  // `Open card` may run on a new record, though not on opening, because showing the form creates
  // no record and so starts nothing again.
  ASSERT_TRUE(a) << a.error().text();
  const std::string card = stored("Card");
  // The events are stored without the blanks they were given with.
  EXPECT_NE(card.find(R"("when_opened":"Fine","when_new":"Open card")"), std::string::npos) << card;
  // The form that exists now may be shown by another, and a taken name loses to a bad step.
  EXPECT_TRUE(save(form("Menu", button(R"({"step":"show_form","form":"Card"})"))));
  EXPECT_EQ(key_of(save(form("Menu", button(runs("Self"))))), "design.macroRunsItself");
}

// A rename has to reach three places: the form being saved, the other forms of its table and the
// macros of its table. A step left with the old name would show a form that no longer exists.
TEST_F(Forms, ARenameCarriesIntoTheShowFormStepsOfItsTableOnly) {
  ASSERT_TRUE(save(form("Old", shows("Old"))));
  // One step shows the form to be renamed and the other does not, so the stored text later tells
  // whether only the matching step was changed.
  ASSERT_TRUE(save(form("Menu", shows("Old") + "," + shows("Menu"))));
  // Stored by hand: a save refuses steps showing forms their table lacks.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES ('orders', 'Elsewhere',
      '{"name":"Elsewhere","width":96,"items":[{"item":"button","label":"Open","at":{"x":1,"y":1,"w":4,"h":2},"steps":[{"step":"show_form","form":"Old"}]}],"when_opened":null,"when_new":null}'))");
  // The second step says `old`, which is not the form's name in its exact letter case, so it has
  // to stay as it is.
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition) VALUES
      ('items', 'Go', '{"name":"Go","steps":[{"step":"show_form","form":"Old"},{"step":"show_form","form":"old"}]}'))");
  // Marks both times on every form, so that later reads show which rows were written and whether
  // the first time was kept.
  sql("UPDATE _sys_forms SET created_at = 'first', updated_at = 'then'");

  // The form still shows itself by its old name, as an editor holding the earlier text would send
  // it. The kept name is given with blanks around it and must find `Old` all the same.
  Answer a = save(form("New", shows("Old")), R"(" Old ")");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_NE(json::to_text(a->get_if<response::Form>()->data).find(R"("form":"New")"),
            std::string::npos)
      << "the form answered shows itself by its new name";
  EXPECT_EQ(names(), (std::vector<std::string>{"Menu", "New"}));
  // The renamed form keeps the time it was first made, so a rename is not a fresh form put in
  // place of a deleted one.
  EXPECT_EQ(first_text(db(), "SELECT created_at FROM _sys_forms WHERE name = 'New'"), "first");
  const std::string menu = stored("Menu");
  EXPECT_NE(menu.find(R"({"step":"show_form","form":"New"})"), std::string::npos) << menu;
  EXPECT_NE(menu.find(R"({"step":"show_form","form":"Menu"})"), std::string::npos);
  EXPECT_NE(stored("Elsewhere", "orders").find(R"("form":"Old")"), std::string::npos);
  // The form of the other table was not even rewritten with the same text, since its mark is still
  // there.
  EXPECT_EQ(first_text(db(), "SELECT updated_at FROM _sys_forms WHERE name = 'Elsewhere'"), "then");
  EXPECT_EQ(
      first_text(db(), "SELECT definition FROM _sys_macros WHERE name = 'Go'"),
      R"({"name":"Go","steps":[{"step":"show_form","form":"New"},{"step":"show_form","form":"old"}]})");

  // Its own name in other letter case is a rename; the name of another form is not.
  EXPECT_EQ(key_of(save(form("MENU"), R"("New")")), "design.formTaken");
  // `NEW` and `New` are equal when names are compared for being taken, so this passes only because
  // the kept form is left out. The steps that show it must still follow the new letter case.
  ASSERT_TRUE(save(form("NEW", shows("New")), R"("New")"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Menu", "NEW"}));
  EXPECT_NE(stored("Menu").find(R"("form":"NEW")"), std::string::npos);
}

TEST_F(Forms, AFieldsNewNameIsWrittenIntoTheFormulasOfItsTablesButtons) {
  // Two formulas use the field, one bare and one in brackets, and the third uses another field and
  // has to come through unchanged.
  const std::string steps =
      R"([{"step":"set_field","field":"qty","formula":"Qty + 1"},{"step":"only_if","when":"[Qty] > 2"},{"step":"show_message","formula":"Name & \"!\""}])";
  ASSERT_TRUE(save(form("Entry", R"({"item":"button","label":"Bump","at":)" + item_place +
                                     R"(,"steps":)" + steps + "}")));
  // The form of the other table must stay unwritten when the forms of `items` are gone through.
  ASSERT_TRUE(
      save(form("Other", R"({"item":"button","label":"Say","at":)" + item_place +
                             R"(,"steps":[{"step":"show_message","formula":"Item & \"\""}]})"),
           "null", "orders"));
  sql("UPDATE _sys_forms SET updated_at = 'then'");
  // The table is described with the field still under its old shown name, by which the formulas
  // are read; nothing here renames the field itself.
  auto def = db().describe_table(Identifier("items"));
  ASSERT_TRUE(def);
  // Called directly rather than through a command, so only the rewriting of forms is tested. The
  // new name has a blank in it, which in a formula calls for brackets: `Qty + 1` becomes `[On
  // hand] + 1`.
  ASSERT_TRUE(field_renamed_in_forms(db(), *def, Identifier("qty"), "On hand"));
  const std::string entry = stored("Entry");
  // The member `field` holds the stored name `qty`, which a new shown name does not change; only
  // the formula does.
  EXPECT_NE(entry.find(R"({"step":"set_field","field":"qty","formula":"[On hand] + 1"})"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find(R"({"step":"only_if","when":"[On hand] > 2"})"), std::string::npos);
  EXPECT_NE(entry.find(R"("formula":"Name & \"!\"")"), std::string::npos);
  // `Entry` has lost its mark, and `Other`, in the other table, has kept it.
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name) FROM _sys_forms WHERE updated_at = 'then'"),
            "Other");
}

// A form that can't be read must still be listed and deletable, or nobody could see it or get rid
// of it through the commands.
TEST_F(Forms, ListingShowsUnreadableFormsAndDeletingTakesTheExactName) {
  ASSERT_TRUE(save(form("Main")));
  // One form is sound JSON with a kind of item that does not exist, and the other breaks off in
  // the middle. Each must be refused by itself without spoiling the list.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES
      ('items', 'broken', '{"name":"broken","items":[{"item":"picture"}]}'),
      ('items', 'Cut', '{"name":"Cut",'))");
  auto list = listed();
  ASSERT_EQ(list.size(), 3u);
  // The list goes by name without regard to letter case; in byte order `Cut` would stand before
  // `broken`. An unreadable form is still listed under its name.
  EXPECT_EQ(list[0].form.name, "broken");
  ASSERT_TRUE(list[0].refused);
  EXPECT_EQ(list[0].refused->said.key, "design.formUnreadable");
  EXPECT_NE(list[0].refused->message.find("picture"), std::string::npos);
  EXPECT_EQ(list[1].form.name, "Cut");
  EXPECT_TRUE(list[1].refused);
  EXPECT_FALSE(list[2].refused);
  // A readable form has no `refused` member at all in the answer, not one set to null.
  EXPECT_EQ(json::to_text(list).find(R"("refused":null)"), std::string::npos);
  // A renamed form's walk passes the unreadable ones over.
  ASSERT_TRUE(save(form("Front"), R"("Main")"));

  // Deleting takes the name letter for letter, without trimming, unlike the kept name of a save. A
  // name that matches nothing is no error, so each command succeeds and the list after it shows
  // that `Front` is still there.
  for (const std::string name : {"front", " Front", "Front "}) {
    ok(host(), R"({"command":"delete_form","args":{"table":"items","name":")" + name + R"("}})");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"broken", "Cut", "Front"}));
  ok(host(), R"({"command":"delete_form","args":{"table":"items","name":"Front"}})");
  // Deleting goes by the row's name and need not read the definition, so an unreadable form goes
  // as well.
  ok(host(), R"({"command":"delete_form","args":{"table":"items","name":"broken"}})");
  EXPECT_EQ(names(), (std::vector<std::string>{"Cut"}));
}

// The field a panel is sorted by belongs to the table at the other end of the join. Seen from
// `items` that is `orders`, which has `count` but no `qty`.
TEST_F(Forms, PanelsAreListedByFieldsTheirFarTableHas) {
  EXPECT_TRUE(save(form("A", panel("Orders", "count"))));
  Answer a = save(form("B", panel("Orders", "qty")));
  EXPECT_EQ(key_of(a), "design.panelSortField");
  // The refusal names the panel, the form, the field and the far table, the last by its shown
  // name.
  EXPECT_EQ(a.error().said()->params,
            (std::map<std::string, std::string>{
                {"panel", "Orders"}, {"form", "B"}, {"field", "qty"}, {"table", "Orders"}}));
  // A join that is gone, or joins nothing to the table, is not tested here.
  EXPECT_TRUE(save(form("C", panel("No such join", "qty"))));
  // The same join seen from its other end: the far table is now `items`, so `name` passes and
  // `count` is refused.
  EXPECT_TRUE(save(form("D", panel("Orders", "name")), "null", "orders"));
  EXPECT_EQ(key_of(save(form("E", panel("Orders", "count")), "null", "orders")),
            "design.panelSortField");
  // A panel the kept form already held so is not tested again.
  sql(R"(UPDATE _sys_forms SET definition = replace(definition, '"count"', '"gone"') WHERE name = 'A')");
  // The stored panel now sorts by a field that is gone. A form that already held such a panel can
  // still be saved, even with the panel in it twice, so a lost field does not block other changes.
  EXPECT_TRUE(save(form("A", panel("Orders", "gone") + "," + panel("Orders", "gone")), R"("A")"));
  // A new name makes no difference, because the comparison is with the kept form. `<succeeded>` is
  // what `key_of` gives for an answer without an error.
  EXPECT_EQ(key_of(save(form("A2", panel("Orders", "gone")), R"("A")")), "<succeeded>");
  // With no kept form there is nothing to have held the panel before, so the same panel is
  // refused.
  EXPECT_EQ(key_of(save(form("A3", panel("Orders", "gone")))), "design.panelSortField");
}

// The form has a box and two panels on the join, one sorted and one not, to show that removal
// takes both panels and leaves the box.
TEST_F(Forms, DeletingAJoinWithPanelsOnItIsRefusedUnlessThePanelsGoWithIt) {
  ASSERT_TRUE(save(form("Entry", R"({"item":"box","at":)" + item_place + "}," + panel("Orders") +
                                     "," + panel("Orders", "count"))));
  ASSERT_TRUE(save(form("Plain")));
  Answer refused = run(host(), R"({"command":"delete_relationship","args":{"name":"Orders"}})");
  EXPECT_EQ(key_of(refused), "join.inUse");
  // The uses are numbered from 1 in the parameter names, each with a key for its kind and its own
  // values beneath the same number.
  EXPECT_EQ(refused.error().said()->params.at("uses.1Key"), "join.use.form");
  EXPECT_EQ(refused.error().said()->params.at("uses.1.form"), "Entry");
  EXPECT_EQ(refused.error().said()->params.at("uses.1.table"), "Items");
  // The refusal came before anything was deleted: the join is still there.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_relationships"), "1");

  sql("UPDATE _sys_forms SET updated_at = 'then'");
  ok(host(),
     R"({"command":"delete_relationship","args":{"name":"Orders","take_dependants":true}})");
  // Only the panels went. The form stays, with its box where it was, even though every panel it
  // had is gone.
  EXPECT_EQ(
      stored("Entry"),
      R"({"name":"Entry","width":96,"items":[{"item":"box","at":{"x":1,"y":1,"w":4,"h":2}}],"when_opened":null,"when_new":null})");
  // `Plain` has no panel on the join, so its row was not written and keeps its mark.
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name) FROM _sys_forms WHERE updated_at = 'then'"),
            "Plain");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_relationships"), "0");
}

// Rae has only the first of the four rights on `items`, which is enough to list its forms but not
// to save or delete them. Ned has all four on `orders` and none on `items`, so rights on one table
// do not carry over to another.
TEST_F(Forms, ReadersListFormsAndOnlyThoseWhoChangeTheTableSaveThem) {
  ASSERT_TRUE(save(form("Main")));
  Caller reader = desk("Rae", user_with("rae", "items", true, false, false, false));
  Caller none = desk("Ned", user_with("ned", "orders", true, true, true, true));
  EXPECT_EQ(key_of(run(reader, R"({"command":"list_forms","args":{"table":"items"}})")),
            "<succeeded>");
  EXPECT_EQ(key_of(run(reader,
                       R"({"command":"save_form","args":{"table":"items","form":{"name":"X"}}})")),
            "denied.change");
  EXPECT_EQ(
      key_of(run(reader, R"({"command":"delete_form","args":{"table":"items","name":"Main"}})")),
      "denied.change");
  EXPECT_EQ(key_of(run(none, R"({"command":"list_forms","args":{"table":"items"}})")),
            "denied.read");
  // The refused delete left the form in place, and the refused save added none.
  EXPECT_EQ(names(), (std::vector<std::string>{"Main"}));
}

}  // namespace
}  // namespace orvan::core
