// Named macros through the engine on a real file: what a save stores and answers, its
// refusals in order with nothing written, renames carried into every form and macro that
// runs the macro (one transaction with the save), stored definitions that no longer
// read, usage, deleting, and the step rewrites after a field, form, find or query rename.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "designs/saved_macros.hpp"
#include "designs/stored.hpp"
#include "engine_fixture.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/reports/report.hpp"
#include "upkeep/renames.hpp"

namespace orvan::core {
namespace {

using testing::first_text;
using testing::host;

// Steps name a field by its identifier, qty, while formulas use its display name, Qty; the rename
// tests depend on that difference. The second table, people, lets a test give a macro the same
// name in two tables and check that a rename in one does not reach the other.
class Macros : public testing::EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"create_table","args":{"display_name":"People","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})");
  }
  // Writes straight to the database, past the checks of the save commands, which is how tests
  // store designs that a save would refuse. A failed assertion here leaves only this helper, so
  // the test that called it carries on.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }
  // Both macro and rename_from are pasted in as JSON, so a name to rename from needs its own
  // quotes, as in "Print" with the quotes included. The default null saves a new macro.
  static std::string save(const std::string& macro, const std::string& rename_from = "null",
                          const std::string& table = "items") {
    return R"({"command":"save_macro","args":{"table":")" + table + R"(","macro":)" + macro +
           R"(,"rename_from":)" + rename_from + "}}";
  }
  std::vector<SavedMacro> listed(const std::string& table = "items") {
    Response r = ok(host(), R"({"command":"list_macros","args":{"table":")" + table + R"("}})");
    const auto* m = r.get_if<response::Macros>();
    // An answer of another kind gives an empty list, so a test that expects macros fails on the
    // size.
    return m ? m->data : std::vector<SavedMacro>{};
  }
  // The name is JSON text with its quotes. The answer is compared as text, so the order of the
  // names in it counts as well.
  std::string usage(const std::string& name) {
    Response r =
        ok(host(), R"({"command":"macro_usage","args":{"table":"items","name":)" + name + "}}");
    const auto* u = r.get_if<response::MacroUsage>();
    return u ? json::to_text(u->data) : "<none>";
  }
  // The table here is the system table to read, such as _sys_macros, not the table a macro belongs
  // to. The lookup is by name alone, so a name used in two tables would match two rows.
  std::string stored(const std::string& table, const std::string& name) {
    return first_text(db(), "SELECT definition FROM " + table + " WHERE name = '" + name + "'");
  }
  // Joins every macro and form with its definition and time into one string, so comparing it
  // before and after a refused command shows any write, even one that changed only the time. The
  // ordering by name keeps two readings comparable.
  std::string all_rows() {
    return first_text(db(),
                      "SELECT group_concat(name || '=' || definition || '@' || updated_at, '|') "
                      "FROM (SELECT name, definition, updated_at FROM _sys_macros UNION ALL "
                      "SELECT name, definition, updated_at FROM _sys_forms ORDER BY 1)");
  }
  // A form of items with one button and the two events, stored as the form save would.
  void form(const std::string& name, const std::string& steps, const std::string& opened = "null",
            const std::string& fresh = "null", const std::string& table = "items") {
    // The time is stored as the word then, which a real rewrite replaces, so tests can tell the
    // rewritten rows from the untouched ones. The steps and both events are pasted in as JSON, and
    // the text item is left without its style members.
    sql("INSERT INTO _sys_forms (table_ident, name, definition, updated_at) VALUES ('" + table +
        "', '" + name + R"(', '{"name":")" + name +
        R"(","width":40,"items":[{"item":"text","text":"Hi","at":{"x":0,"y":0,"w":4,"h":2}},{"item":"button","label":"Go","at":{"x":0,"y":4,"w":4,"h":2},"steps":)" +
        steps + R"(}],"when_opened":)" + opened + R"(,"when_new":)" + fresh + "}', 'then')");
  }
};

TEST_F(Macros, ASaveTrimsItsNameAnswersTheMacroAndListsIt) {
  // The step gives its keys in another order and omits descending. The answer and the stored text
  // both have step first and descending filled in as false, and the name has lost its spaces and
  // its tab.
  Response r =
      ok(host(), save(R"({"name":"  Tidy up\t","steps":[{"field":"qty","step":"sort_by"}]})"));
  ASSERT_TRUE(r.get_if<response::Macro>());
  EXPECT_EQ(
      json::to_text(r),
      R"({"response":"macro","data":{"name":"Tidy up","steps":[{"step":"sort_by","field":"qty","descending":false}]}})");
  EXPECT_EQ(stored("_sys_macros", "Tidy up"),
            R"({"name":"Tidy up","steps":[{"step":"sort_by","field":"qty","descending":false}]})");
  auto macros = listed();
  ASSERT_EQ(macros.size(), 1u);
  EXPECT_EQ(macros[0].macro.name, "Tidy up");
  // Nineteen characters is the length of a date and time in the form YYYY-MM-DD HH:MM:SS. A first
  // save gives both times the same value.
  EXPECT_EQ(macros[0].created_at.size(), 19u);
  EXPECT_EQ(macros[0].created_at, macros[0].updated_at);
  EXPECT_TRUE(listed("people").empty());
  // Called directly with a table that does not exist, the function answers with an empty list
  // rather than an error.
  auto nowhere = list_macros(db(), Identifier("nowhere"));
  ASSERT_TRUE(nowhere);
  EXPECT_TRUE(nowhere->empty());
}

TEST_F(Macros, ASaveIsRefusedInItsOrderWithNothingWritten) {
  ok(host(), save(R"({"name":"Print","steps":[]})"));
  // Mail runs Print, so a later attempt to make Print run Mail closes a loop.
  ok(host(), save(R"({"name":"Mail","steps":[{"step":"run_macro","name":"Print"}]})"));
  const std::string before = all_rows();
  struct Case {
    std::string command;
    // Empty where the refusal carries no key, as for the missing form in the last case; its
    // wording is checked at the end of the test instead.
    std::string key;
  };
  std::string nine = "[";
  // Nine steps is one over the limit of eight. The comma goes before each step except the first.
  for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"step":"save_record"})";
  nine += "]";
  // A macro's own name is trimmed and compared without case, so " print " collides with Print, and
  // renaming Print to MAIL collides with Mail. A step's reference is exact, so running "print"
  // finds no macro. Self is not stored when it is checked, yet it is refused for running itself
  // and not for naming an unknown macro, so that check has to come first.
  const std::vector<Case> cases = {
      {save(R"({"name":"X"})", "null", "nowhere"), "schema.noSuchTable"},
      {save(R"({"name":" \t"})"), "design.macroNeedsName"},
      {save(R"({"name":"X","steps":)" + nine + "}"), "design.tooManySteps"},
      {save(R"({"name":"X","steps":[{"step":"go_to_field","field":"nope"}]})"),
       "design.stepNoField"},
      {save(R"({"name":"X"})", R"("Gone")"), "design.noMacroKept"},
      {save(R"({"name":" print "})"), "design.macroTaken"},
      {save(R"({"name":"MAIL"})", R"(" print ")"), "design.macroTaken"},
      {save(R"({"name":"Self","steps":[{"step":"run_macro","name":"Self"}]})"),
       "design.macroRunsItself"},
      {save(R"({"name":"Print","steps":[{"step":"run_macro","name":"Mail"}]})", R"("Print")"),
       "design.macroLoop"},
      {save(R"({"name":"X","steps":[{"step":"run_macro","name":"print"}]})"), "design.noSuchMacro"},
      {save(R"({"name":"X","steps":[{"step":"open_summary","name":"Nope"}]})"),
       "design.stepNoQuery"},
      {save(R"({"name":"X","steps":[{"step":"show_related","relationship":"Nope"}]})"),
       "design.stepNoJoin"},
      {save(R"({"name":"X","steps":[{"step":"show_form","form":"Nope"}]})"), ""},
  };
  for (const auto& c : cases) {
    Answer a = run(host(), c.command);
    // This has to stop the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(a) << c.command;
    EXPECT_EQ(key_of(a), c.key) << c.command << "\n  " << a.error().text();
  }
  // One comparison after the loop covers all the cases: if any of them had written something, the
  // two strings would differ.
  EXPECT_EQ(all_rows(), before);
  // A macro that does not read is refused before the command runs.
  auto unread = json::from_text<Command>(save(R"({"name":"X","steps":[{"step":"run_find"}]})"));
  ASSERT_FALSE(unread);
  // A result of 0 from rfind with start 0 means that the message begins with this text. The step
  // lacks its name, so the JSON never becomes a command.
  EXPECT_EQ(unread.error().message.rfind("missing field `name`", 0), 0u);

  // The names of a step are compared exactly, and a nine-step list is refused in words.
  Answer long_one = run(host(), save(R"({"name":"X","steps":)" + nine + "}"));
  EXPECT_EQ(long_one.error().text(),
            "invalid request: a button can do 8 things, and 'X' does 9. A button that needs more "
            "than that is a "
            "program, and this is deliberately not a place to write one.");
  Answer missing =
      run(host(), save(R"({"name":"X","steps":[{"step":"show_form","form":"Nope"}]})"));
  // The command named the table items, but the message uses its display name, Items.
  EXPECT_EQ(missing.error().text(),
            "invalid request: 'X' shows the form 'Nope', and 'Items' has no form by that name");
}

TEST_F(Macros, RunsOverEveryRecordAndFormEventsAreCheckedAcrossTheTable) {
  ok(host(), save(R"({"name":"Mark","steps":[{"step":"save_record"}]})"));
  ok(host(), save(R"({"name":"All","steps":[{"step":"for_each_record","name":"Mark"}]})"));
  // Card runs Mark in two ways, from its button and when it opens. Together with All, this gives
  // Mark three users whose rules a new version of it must respect.
  form("Card", R"([{"step":"run_macro","name":"Mark"},{"step":"save_record"}])", R"("Mark")");
  // Mark may not now leave its record, nor loop, nor show this form from its opening.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"step":"save_record"},{"step":"go_to_record","which":"next"}])", "design.loopMoves"},
      {R"([{"step":"run_macro","name":"All"}])", "design.macroLoop"},
      {R"([{"step":"show_form","form":"Card"}])", "design.openedShowsForm"},
  };
  for (const auto& [steps, key] : cases) {
    // The macro is saved over itself, with rename_from equal to its name. Each new list of steps
    // is refused for what already runs Mark: All repeats it for every record, All would run itself
    // through it, and Card runs it on opening.
    Answer a = run(host(), save(R"({"name":"Mark","steps":)" + steps + "}", R"("Mark")"));
    // The message is also built when the save wrongly succeeds, so the error is read only if there
    // is one.
    EXPECT_EQ(key_of(a), key) << steps << "\n  " << (a ? "" : a.error().text());
  }
  // A macro that newly ends in showing related records is refused for a button that runs
  // it before another step.
  ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"Lines",
      "from":{"table":"items","fields":["name"]},"to":{"table":"people","fields":["name"]}}}})");
  // Link starts with no steps, so the button below that runs it and then saves breaks no rule yet.
  ok(host(), save(R"({"name":"Link","steps":[]})"));
  form("Card 2", R"([{"step":"run_macro","name":"Link"},{"step":"save_record"}])");
  // Showing related records is the last step inside Link, but the button on Card 2 still has a
  // save to do after running Link. The check therefore has to look through the macro at the
  // button's own list.
  Answer related = run(
      host(),
      save(
          R"({"name":"Link","steps":[{"step":"save_record"},{"step":"show_related","relationship":"Lines"}]})",
          R"("Link")"));
  EXPECT_EQ(key_of(related), "design.relatedNotLastVia");
  EXPECT_NE(related.error().text().find("'Go' runs 'Link', which shows related records"),
            std::string::npos)
      << related.error().text();
  Answer via = run(
      host(),
      save(
          R"({"name":"Mark","steps":[{"step":"save_record"},{"step":"show_message","formula":"\"hi\""}]})",
          R"("Mark")"));
  EXPECT_EQ(via.error().text(),
            "invalid request: 'Mark' cannot run on every record: its step 'Show a message' would "
            "stop to ask or "
            "open something once for every record found");
  // After four refused saves Mark still has its first definition.
  EXPECT_EQ(stored("_sys_macros", "Mark"), R"({"name":"Mark","steps":[{"step":"save_record"}]})");
}

TEST_F(Macros, ARenameCarriesTheExactNameIntoEveryFormAndMacroOfTheTable) {
  ok(host(), save(R"({"name":"Print","steps":[]})"));
  // Stored by hand: a save refuses the run of "print", which no macro is called exactly.
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('items', 'Uses', '{"name":"Uses","steps":[{"step":"run_macro","name":"Print"},{"step":"run_macro_if","when":"Qty > 0","then":"Print","otherwise":"Print"},{"step":"run_macro","name":"print"},{"step":"only_if","when":"Name = \"Print\""}]}'))");
  // Each, Uses and the form events give every kind of reference that the rename has to find: a
  // plain run, both branches of a conditional run, a run for each record and the two events.
  ok(host(), save(R"({"name":"Each","steps":[{"step":"for_each_record","name":"Print"}]})"));
  ok(host(), save(R"({"name":"Print","steps":[]})", "null", "people"));
  ok(host(),
     save(R"({"name":"Other","steps":[{"step":"run_macro","name":"Print"}]})", "null", "people"));
  // Clears the times that the saves have just set, so that a changed time later can only come from
  // the rename.
  sql("UPDATE _sys_macros SET updated_at = 'then'");
  form(
      "Card",
      R"([{"step":"run_macro","name":"Print"},{"step":"run_macro_if","when":"Qty > 0","then":"X","otherwise":"Print"}])",
      R"("Print")", R"("Print")");
  // Lower names the macro in lower case in its button and its event. Lookup by a step is exact, so
  // this is not a use of Print and must not be rewritten.
  form("Lower", R"([{"step":"run_macro","name":"print"}])", R"("print")");
  form("Events", "[]", "null", R"("Print")");
  form("Elsewhere", R"([{"step":"run_macro","name":"Print"}])", R"("Print")", "null", "people");
  // The definition is cut off in the middle of a step that runs Print, so it cannot be read as
  // JSON. The rename has to pass over it rather than fail.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition, updated_at) VALUES
      ('items', 'Broken', '{"name":"Broken","items":[{"item":"button","steps":[{"step":"run_macro","name":"Print"}', 'then'))");
  const std::string broken = stored("_sys_forms", "Broken");
  // The name asked for is trimmed. Lower is left out for its case, Elsewhere for its table and
  // Broken because it cannot be read; Events is found through its event alone.
  EXPECT_EQ(usage(R"(" Print ")"), R"({"forms":["Card","Events"],"macros":["Each","Uses"]})");

  // The macro to rename is found despite the spaces and capitals, but the references are replaced
  // by matching the stored name, Print, exactly.
  Response r = ok(host(), save(R"({"name":"Print it","steps":[]})", R"(" PRINT ")"));
  EXPECT_EQ(json::to_text(r), R"({"response":"macro","data":{"name":"Print it","steps":[]}})");
  // The branch that names X is left alone. The form is read and written out again, so the text
  // item also gains its default style members.
  EXPECT_EQ(
      stored("_sys_forms", "Card"),
      R"({"name":"Card","width":40,"items":[{"item":"text","text":"Hi","at":{"x":0,"y":0,"w":4,"h":2},"style":"normal","style_name":null},{"item":"button","label":"Go","at":{"x":0,"y":4,"w":4,"h":2},"steps":[{"step":"run_macro","name":"Print it"},{"step":"run_macro_if","when":"Qty > 0","then":"X","otherwise":"Print it"}]}],"when_opened":"Print it","when_new":"Print it"})");
  EXPECT_EQ(stored("_sys_forms", "Events").find(R"("when_new":"Print it")") != std::string::npos,
            true);
  // The step that runs "print" stays as it was, and so does the word Print inside the condition,
  // because there it is a text value and not a macro's name.
  EXPECT_EQ(
      stored("_sys_macros", "Uses"),
      R"({"name":"Uses","steps":[{"step":"run_macro","name":"Print it"},{"step":"run_macro_if","when":"Qty > 0","then":"Print it","otherwise":"Print it"},{"step":"run_macro","name":"print"},{"step":"only_if","when":"Name = \"Print\""}]})");
  EXPECT_EQ(stored("_sys_macros", "Each"),
            R"({"name":"Each","steps":[{"step":"for_each_record","name":"Print it"}]})");
  // What did not name it exactly, and the other table, are left as they were.
  EXPECT_EQ(first_text(db(),
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM _sys_forms WHERE "
                       "updated_at = 'then' ORDER BY name)"),
            "Broken,Elsewhere,Lower");
  EXPECT_EQ(stored("_sys_forms", "Broken"), broken);
  // Both remaining names belong to the people table. The renamed macro and the two that run it in
  // items have new times.
  EXPECT_EQ(first_text(db(),
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM _sys_macros WHERE "
                       "updated_at = 'then' ORDER BY name)"),
            "Other,Print");
  // The rename changed the existing row; a second row would mean that it had been saved as a new
  // macro.
  EXPECT_EQ(first_text(db(),
                       "SELECT count(*) FROM _sys_macros WHERE table_ident = 'items' AND "
                       "name = 'Print it'"),
            "1");
  EXPECT_EQ(usage(R"("Print")"), R"({"forms":[],"macros":[]})");

  // A change of case alone is a rename too; saving under the same name rewrites nothing.
  sql("UPDATE _sys_macros SET updated_at = 'then'");
  // The new name equals the old one when case is ignored, so the check for a taken name must not
  // count the macro being renamed. References are exact, so they still have to be rewritten.
  ok(host(), save(R"({"name":"PRINT IT","steps":[]})", R"("Print it")"));
  EXPECT_NE(stored("_sys_macros", "Uses").find(R"("name":"PRINT IT")"), std::string::npos);
  sql("UPDATE _sys_macros SET updated_at = 'then'; UPDATE _sys_forms SET updated_at = 'then'");
  // One macro row has a new time, the saved one itself, and no form has.
  ok(host(), save(R"({"name":"PRINT IT","steps":[]})", R"("PRINT IT")"));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_macros WHERE updated_at != 'then'"), "1");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms WHERE updated_at != 'then'"), "0");
}

TEST_F(Macros, ARenameThatCannotRewriteOneDesignLeavesEveryDesignAsItWas) {
  ok(host(), save(R"({"name":"Print","steps":[]})"));
  ok(host(), save(R"({"name":"Uses","steps":[{"step":"run_macro","name":"Print"}]})"));
  // Card can be rewritten and Stuck cannot, so whatever was already changed for Card, Uses or the
  // macro itself must be undone.
  form("Card", R"([{"step":"run_macro","name":"Print"}])");
  form("Stuck", R"([{"step":"run_macro","name":"Print"}])");
  // The file refuses to change this one form, as a full disk or a broken page would.
  sql(R"(CREATE TRIGGER stuck BEFORE UPDATE ON _sys_forms WHEN old.name = 'Stuck'
      BEGIN SELECT RAISE(ABORT, 'this form cannot be written'); END)");
  const std::string before = all_rows();
  Answer a = run(host(), save(R"({"name":"Printed","steps":[]})", R"("Print")"));
  ASSERT_FALSE(a);
  // The text raised by the trigger reaches the caller, so the reason for the failure is not lost.
  EXPECT_NE(a.error().text().find("this form cannot be written"), std::string::npos)
      << a.error().text();
  EXPECT_EQ(all_rows(), before);
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name, ',') FROM _sys_macros ORDER BY name"),
            "Print,Uses");
  sql("DROP TRIGGER stuck");
  // The same command succeeds once the trigger is gone, so the failed try left neither an open
  // transaction nor a half-finished rename behind.
  ok(host(), save(R"({"name":"Printed","steps":[]})", R"("Print")"));
  EXPECT_NE(stored("_sys_forms", "Stuck").find(R"("name":"Printed")"), std::string::npos);
}

TEST_F(Macros, AnUnreadableStoredMacroIsListedWithItsRefusalAndBlocksNothing) {
  ok(host(), save(R"({"name":"Good","steps":[]})"));
  // The two definitions fail in different ways: the first is not complete JSON, the second is
  // valid JSON with an unknown kind of step.
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition, updated_at) VALUES
      ('items', 'Cut short', '{"name":"Cut short","steps":[', 'then'),
      ('items', 'Odd step', '{"name":"Odd step","steps":[{"step":"jump","name":"Good"}]}', 'then'))");
  auto macros = listed();
  ASSERT_EQ(macros.size(), 3u);
  // The definition cannot be read, yet the entry still carries a name, so it can be shown, saved
  // over or deleted.
  EXPECT_EQ(macros[0].macro.name, "Cut short");
  ASSERT_TRUE(macros[0].refused);
  EXPECT_EQ(macros[0].refused->said.key, "design.macroUnreadable");
  EXPECT_EQ(macros[0].refused->said.params.at("name"), "Cut short");
  EXPECT_FALSE(macros[1].refused);
  ASSERT_TRUE(macros[2].refused);
  EXPECT_NE(macros[2].refused->message.find("unknown variant `jump`"), std::string::npos);
  const std::string text = json::to_text(macros);
  // A readable macro leaves the refused member out altogether instead of writing null, so
  // created_at follows directly after the macro in the next check.
  EXPECT_EQ(text.find(R"("refused":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("macro":{"name":"Good","steps":[]},"created_at":")"), std::string::npos);
  // A rename of another passes it by; its name is still taken; saving over it mends it.
  ok(host(), save(R"({"name":"Better","steps":[]})", R"("Good")"));
  // Its step names Good, the macro just renamed, but a step of an unknown kind cannot be
  // interpreted, so the text stays as it was.
  EXPECT_EQ(stored("_sys_macros", "Odd step"),
            R"({"name":"Odd step","steps":[{"step":"jump","name":"Good"}]})");
  EXPECT_EQ(key_of(run(host(), save(R"({"name":"odd STEP"})"))), "design.macroTaken");
  ok(host(), save(R"({"name":"Odd step","steps":[]})", R"("Odd step")"));
  // Deleting needs only the name, trimmed and compared without case, and so works on a definition
  // that cannot be read.
  ok(host(), R"({"command":"delete_macro","args":{"table":"items","name":" CUT SHORT "}})");
  for (const auto& m : listed()) EXPECT_FALSE(m.refused) << m.macro.name;
  // Better, which was Good, and the mended Odd step remain.
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(Macros, DeletingIgnoresCaseAndLeavesWhatRanTheMacro) {
  ok(host(), save(R"({"name":"Print","steps":[]})"));
  ok(host(), save(R"({"name":"Uses","steps":[{"step":"run_macro","name":"Print"}]})"));
  // Deleting a name that no macro has is answered without an error.
  ok(host(), R"({"command":"delete_macro","args":{"table":"items","name":"Nothing"}})");
  ok(host(), R"({"command":"delete_macro","args":{"table":"items","name":" PRINT "}})");
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name) FROM _sys_macros"), "Uses");
  // Unlike a rename, a delete does not touch the steps that refer to the macro, so Uses still
  // names Print.
  EXPECT_NE(stored("_sys_macros", "Uses").find(R"("name":"Print")"), std::string::npos);
  // Until it is mended, the macro that ran it cannot be saved again.
  EXPECT_EQ(
      key_of(run(host(), save(R"({"name":"Uses","steps":[{"step":"run_macro","name":"Print"}]})",
                              R"("Uses")"))),
      "design.noSuchMacro");
}

TEST_F(Macros, RenamingAFieldFormOrFindRewritesTheStepsThatNameIt) {
  // The steps name the field by identifier, by display name with and without brackets, and inside
  // a quoted text, so each way of writing it is covered once.
  ok(host(),
     save(
         R"({"name":"Count","steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"},{"step":"only_if","when":"[Qty] > 2"},{"step":"show_message","formula":"\"Qty: \" & Qty"},{"step":"sort_by","field":"qty","descending":false}]})"));
  ok(host(), save(R"({"name":"Plain","steps":[{"step":"show_message","formula":"\"none\""}]})"));
  // The find Low does not exist yet. The form is stored directly, so nothing checks that, and the
  // step is there to be rewritten later in the test.
  form(
      "Card",
      R"([{"step":"run_macro_if","when":"Qty > 0","then":"Count"},{"step":"show_form","form":"Card"},{"step":"run_find","name":"Low"}])");
  sql("UPDATE _sys_macros SET updated_at = 'then'");
  // The description is read before the rename and still has Qty as the display name, which is what
  // the formulas have to be searched for.
  auto def = db().describe_table(Identifier("items"));
  ASSERT_TRUE(def);
  {
    // The function is called directly here, so the test opens and commits the transaction around
    // its writes itself.
    auto tx = db().execute("BEGIN");
    ASSERT_TRUE(tx);
    auto r = field_renamed_in_steps(db(), *def, Identifier("qty"), "Number in stock");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(db().execute("COMMIT"));
  }
  // The new name contains spaces, so it is written in brackets even where Qty had none. The
  // identifier qty stays, because only the display name changes, and so does the quoted "Qty: ",
  // which is plain text.
  EXPECT_EQ(
      stored("_sys_macros", "Count"),
      R"({"name":"Count","steps":[{"step":"set_field","field":"qty","formula":"[Number in stock] + 1"},{"step":"only_if","when":"[Number in stock] > 2"},{"step":"show_message","formula":"\"Qty: \" & [Number in stock]"},{"step":"sort_by","field":"qty","descending":false}]})");
  // A macro that does not mention the field is not written at all, so its time stays.
  EXPECT_EQ(first_text(db(), "SELECT updated_at FROM _sys_macros WHERE name = 'Plain'"), "then");
  EXPECT_NE(stored("_sys_forms", "Card").find(R"("when":"[Number in stock] > 0")"),
            std::string::npos);

  // A form renamed (as the form save does it, inside its transaction) and a saved find.
  ASSERT_TRUE(db().execute("BEGIN"));
  // The callback is applied to lists of steps and hands back the result of rename_in. Only the
  // reference changes here: the row is still called Card, which is why the check below looks it up
  // by that name.
  ASSERT_TRUE(rewrite_steps(db(), Identifier("items"),
                            [](Steps& s) { return rename_in(s, Named::Form, "Card", "Card 2"); }));
  ASSERT_TRUE(db().execute("COMMIT"));
  EXPECT_NE(stored("_sys_forms", "Card").find(R"({"step":"show_form","form":"Card 2"})"),
            std::string::npos);
  ok(host(),
     R"({"command":"save_find","args":{"table":"items","name":"Low","find":{"requests":[]},"rename_from":null}})");
  // Saving Low for the first time renames nothing; this second save, with rename_from set, is the
  // one that changes the step in Card.
  ok(host(),
     R"({"command":"save_find","args":{"table":"items","name":"Lowest","find":{"requests":[]},"rename_from":"Low"}})");
  EXPECT_NE(stored("_sys_forms", "Card").find(R"({"step":"run_find","name":"Lowest"})"),
            std::string::npos);
}

TEST_F(Macros, RenamingAFieldRewritesTheButtonsOfCertificatesOnItsTableOnly) {
  const std::string button =
      R"({"item":"button","label":"Up","at":{"x":0,"y":4,"w":4,"h":2},"steps":[{"step":"set_field","field":"qty","formula":"Qty + 1"}]})";
  // A certificate is a report whose layout contains a form, so its buttons sit deeper in the
  // stored text than those of an ordinary form.
  auto certificate = [&](const std::string& name, const std::string& table) {
    return R"({"name":")" + name + R"(","table":")" + table +
           R"(","layout":{"layout":"certificate","form":{"name":")" + name +
           R"(","width":40,"items":[)" + button + "]}}}";
  };
  struct Stored {
    std::string name;
    std::string definition;
    std::string after;  // empty: left byte for byte, its time kept
  };
  // Only a fragment is expected, because a rewritten definition is written out anew and may differ
  // elsewhere from the text that was inserted.
  const std::string renamed = R"("formula":"[Number in stock] + 1")";
  // Award is the only row that should change. Listing belongs to the same table but has no form
  // with buttons, and Broken is cut off, so both must come through untouched.
  const Stored reports[] = {
      {"Award", certificate("Award", "items"), renamed},
      // Another table's own field may also be shown as Qty: not this one.
      {"Badge", certificate("Badge", "people"), ""},
      {"Listing",
       R"({"name":"Listing","table":"items","layout":{"layout":"list","columns":[{"field":"qty"}]}})",
       ""},
      {"Broken", R"({"name":"Broken","table":"items","layout":{"layout":"certificate","form":{)",
       ""},
  };
  for (const auto& r : reports)
    sql("INSERT INTO _sys_reports (name, definition, updated_at) VALUES ('" + r.name + "', '" +
        r.definition + "', 'then')");

  // This goes through the real command, so it also shows that renaming a field reaches the stored
  // reports without any further call.
  ok(host(),
     R"({"command":"rename_field","args":{"table":"items","field":"qty","display_name":"Number in stock"}})");
  for (const auto& r : reports) {
    const std::string now = stored("_sys_reports", r.name);
    const std::string at =
        first_text(db(), "SELECT updated_at FROM _sys_reports WHERE name = '" + r.name + "'");
    if (r.after.empty()) {
      EXPECT_EQ(now, r.definition) << r.name;
      EXPECT_EQ(at, "then") << r.name;
    } else {
      EXPECT_NE(now.find(r.after), std::string::npos) << now;
      // The search respects case, so the identifier qty, which stays in the step, does not count
      // as a leftover.
      EXPECT_EQ(now.find("Qty"), std::string::npos) << now;
      EXPECT_NE(at, "then") << r.name;
      // The new text must still read as a report, because a rewrite that damaged the structure
      // could contain the right formula all the same.
      EXPECT_TRUE(json::from_text<Report>(now)) << now;
    }
  }
}

TEST_F(Macros, RenamingAMacroFormFindOrReportRewritesTheButtonsOfCertificates) {
  // One step for each kind of name that can be renamed: a macro, a form, a find and a report. None
  // of the four exists when the certificates are stored.
  const std::string steps =
      R"([{"step":"run_macro","name":"Count"},{"step":"show_form","form":"Card"},{"step":"run_find","name":"Low"},{"step":"preview_report","name":"Sales"}])";
  auto certificate = [&](const std::string& name, const std::string& table) {
    return R"({"name":")" + name + R"(","table":")" + table +
           R"(","layout":{"layout":"certificate","form":{"name":")" + name +
           R"(","width":40,"items":[{"item":"button","label":"Go","at":{"x":0,"y":4,"w":4,"h":2},"steps":)" +
           steps + "}]}}}";
  };
  for (const auto& [name, table] : {std::pair{"Award", "items"}, std::pair{"Badge", "people"}})
    sql("INSERT INTO _sys_reports (name, definition) VALUES ('" + std::string(name) + "', '" +
        certificate(name, table) + "')");
  ok(host(), save(R"({"name":"Count","steps":[{"step":"show_all"}]})"));
  ok(host(), save(R"({"name":"Tally","steps":[{"step":"show_all"}]})", R"("Count")"));
  const std::string form_save =
      R"({"command":"save_form","args":{"table":"items","form":{"name":"%s","items":[]},"rename_from":%s}})";
  // Fills the first marker with a and the next with b, so a must not contain %s itself. The text
  // is taken by value, which leaves the template as it was for the next call.
  auto with = [](std::string text, const std::string& a, const std::string& b) {
    text.replace(text.find("%s"), 2, a);
    return text.replace(text.find("%s"), 2, b);
  };
  ok(host(), with(form_save, "Card", "null"));
  // The second argument is pasted in as JSON, so the old name brings its own quotes, where the
  // first save passes a bare null.
  ok(host(), with(form_save, "Card 2", R"("Card")"));
  ok(host(),
     R"({"command":"save_find","args":{"table":"items","name":"Low","find":{"requests":[]},"rename_from":null}})");
  ok(host(),
     R"({"command":"save_find","args":{"table":"items","name":"Lowest","find":{"requests":[]},"rename_from":"Low"}})");
  const std::string report_save =
      R"({"command":"save_report","args":{"report":{"name":"%s","table":"items","layout":{"layout":"list","columns":[{"field":"qty"}]}},"folder":null,"rename_from":%s}})";
  ok(host(), with(report_save, "Sales", "null"));
  ok(host(), with(report_save, "Sales 2", R"("Sales")"));

  // Takes only the steps of the first item out of the definition, so members that a rewrite may
  // add elsewhere in the form do not affect the comparison.
  auto steps_of = [&](const std::string& name) {
    return first_text(db(),
                      "SELECT json_extract(definition, '$.layout.form.items[0].steps') FROM "
                      "_sys_reports WHERE name = '" +
                          name + "'");
  };
  // The macro, form and find belong to the items table; a report is named from any table.
  EXPECT_EQ(
      steps_of("Award"),
      R"([{"step":"run_macro","name":"Tally"},{"step":"show_form","form":"Card 2"},{"step":"run_find","name":"Lowest"},{"step":"preview_report","name":"Sales 2"}])");
  EXPECT_EQ(
      steps_of("Badge"),
      R"([{"step":"run_macro","name":"Count"},{"step":"show_form","form":"Card"},{"step":"run_find","name":"Low"},{"step":"preview_report","name":"Sales 2"}])");
}

}  // namespace
}  // namespace orvan::core
