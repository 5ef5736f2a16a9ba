// The text styles of a real file through the engine: saving, keeping and renaming them
// with every design that wears them, refusing to delete a worn one, and listing them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "designs/saved_styles.hpp"
#include "engine_fixture.hpp"

namespace orvan::core {
namespace {

using testing::desk;
using testing::first_text;
using testing::host;

// The position shared by the items below. It is spliced into their JSON as it stands, and it
// appears again in the stored text one test searches for.
const std::string place = R"({"x":1,"y":1,"w":4,"h":2})";

// The English sentence of a refusal.
std::string sentence(const Answer& a) {
  // A success gets a marker in place of a sentence, so a comparison fails with readable output and
  // never touches an error that is not there.
  if (a) return "<succeeded>";
  const auto* i = std::get_if<command_error::Invalid>(&a.error());
  return i ? i->message : a.error().text();
}

// Leaves out bold, italic and align so that saving has to fill them in. The name is escaped as
// JSON, but the colour is put between quotes as given, so it must not hold a quote or backslash.
std::string style(const std::string& name, int size = 12, const std::string& color = "#000000") {
  return R"({"name":)" + json::to_text(name) + R"(,"size_pt":)" + std::to_string(size) +
         R"(,"color":")" + color + R"("})";
}

// Runs commands against a real file and looks at the result from two sides: through the answers,
// and through the stored rows read with plain SQL.
class Styles : public testing::EngineFile {
 protected:
  // The base class must be set up first, since the table is made through its file. The new table
  // is addressed as `people` and its field as `full_name`, both derived from the display names.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"create_table","args":{"display_name":"People","fields":[
        {"display_name":"Full name","field_type":{"kind":"text","max_len":null}}]}})");
  }
  // Writes past the commands and their checks, which lets a test plant rows that saving would
  // refuse. A failed assertion here leaves only this helper; the test itself goes on.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }
  // `rename_from` is raw JSON, so a name needs its own quotes: `"Heading"` with quotes keeps that
  // style, while the default null saves a new one.
  Answer save(const std::string& s, const std::string& rename_from = "null") {
    return run(host(), R"({"command":"save_style","args":{"style":)" + s + R"(,"rename_from":)" +
                           rename_from + "}}");
  }
  // Gives an empty list when the response is of another kind, so a test that counts styles fails
  // there without a null pointer being used.
  std::vector<SavedStyle> listed() {
    Response r = ok(host(), R"({"command":"list_styles"})");
    const auto* s = r.get_if<response::Styles>();
    return s ? s->data : std::vector<SavedStyle>{};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : listed()) out.push_back(s.style.name);
    return out;
  }
  // A form of `table` whose items are given as JSON.
  void form(const std::string& table, const std::string& name, const std::string& items) {
    // `items` is the inside of a JSON array, items joined by commas without the brackets.
    ok(host(), R"({"command":"save_form","args":{"table":")" + table + R"(","form":{"name":)" +
                   json::to_text(name) + R"(,"items":[)" + items + "]}}}");
  }
  // Sets both `style`, which is always "heading", and `style_name`. Only the second refers to a
  // saved style, and a test below checks that a rename leaves the first alone.
  static std::string text_item(const std::string& style_name) {
    return R"({"item":"text","text":"T","at":)" + place + R"(,"style":"heading","style_name":)" +
           json::to_text(style_name) + "}";
  }
  static std::string field_item(const std::string& field, const std::string& style_name) {
    return R"({"item":"field","field":")" + field + R"(","at":)" + place + R"(,"style_name":)" +
           json::to_text(style_name) + "}";
  }
  Answer delete_style(const std::string& name) {
    return run(host(), R"({"command":"delete_style","args":{"name":)" + json::to_text(name) + "}}");
  }
  // Returns the stored text as it is, not read and written again, so tests can see exactly what
  // was saved.
  std::string definition(const std::string& table, const std::string& sql_where) {
    return first_text(db(), "SELECT definition FROM " + table + " WHERE " + sql_where);
  }
};

// What is answered, stored and listed must be the same tidied text: " \tHeading  " becomes
// "Heading" and "#1D4ED8" becomes "#1d4ed8".
TEST_F(Styles, ASavedStyleIsCheckedTidiedStoredAndAnswered) {
  Answer a = save(style(" \tHeading  ", 18, "#1D4ED8"));
  ASSERT_TRUE(a) << a.error().text();
  const std::string stored =
      R"({"name":"Heading","size_pt":18,"bold":false,"italic":false,"align":"left","color":"#1d4ed8"})";
  EXPECT_EQ(json::to_text(a->get_if<response::Style>()->data), stored);
  // The name is stored twice, in its own column and inside the definition, and both must hold the
  // trimmed one.
  EXPECT_EQ(first_text(db(), "SELECT name || '|' || definition FROM _sys_styles"),
            "Heading|" + stored);
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json::to_text(list[0].style), stored);
  EXPECT_EQ(list[0].created_at, first_text(db(), "SELECT created_at FROM _sys_styles"));
  // A stamp of the form "2026-01-31 14:05:09" has 10 characters for the date, a blank and 8 for
  // the time.
  EXPECT_EQ(list[0].created_at.size(), 19u);
  EXPECT_EQ(key_of(save(style("Big", 97))), "style.size");
  // The size and colour are wrong here too, so this also shows that the order of the checks
  // carries through the command.
  EXPECT_EQ(key_of(save(style("  ", 97, "x"))), "design.styleNeedsName");
  // Still the one style from the start: the refused saves left no row.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_styles"), "1");
}

// Two questions are asked in turn: whether the style to keep exists, and whether the new name
// belongs to a different style.
TEST_F(Styles, NamesAreTakenLetterCaseAsideAndKeptNamesMustExist) {
  ASSERT_TRUE(save(style("Heading")));
  struct Case {
    std::string label, style, rename_from, key;
  };
  // The order of the cases matters: "Ére" is saved by one and is what makes "ére" taken in the
  // next, so letter case is set aside beyond ASCII as well. The rename to "ÉRE" is refused because
  // that name belongs to another style than the one being kept.
  const std::vector<Case> cases = {
      {"the same name", style("Heading"), "null", "design.styleTaken"},
      {"the same name once trimmed", style(" Heading "), "null", "design.styleTaken"},
      {"other letter case", style("HEADING"), "null", "design.styleTaken"},
      {"other letter case, not ASCII", style("Ére"), "null", "<succeeded>"},
      {"other letter case, not ASCII, again", style("ére"), "null", "design.styleTaken"},
      {"a kept name of blanks counts as none", style("heading"), R"("   ")", "design.styleTaken"},
      {"a kept style that is not there", style("Free"), R"(" Gone ")", "design.noStyleKept"},
      {"a rename onto another style", style("ÉRE"), R"("Heading")", "design.styleTaken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = save(c.style, c.rename_from);
    EXPECT_EQ(key_of(a), c.key) << (a ? "" : a.error().text());
  }
  // The name in the refusal has lost its blanks, so it was trimmed before it was looked up.
  Answer gone = save(style("Free"), R"(" Gone ")");
  EXPECT_EQ(gone.error().said()->params.at("name"), "Gone");
  EXPECT_EQ(sentence(gone), "there is no style called 'Gone' to keep");
  // Of the cases above only "Ére" succeeded, so it and the first style are the whole list.
  EXPECT_EQ(names(), (std::vector<std::string>{"Heading", "Ére"}));

  // Kept under its own name: a new definition, the first stamp kept; then a change of
  // case alone is a rename.
  sql("UPDATE _sys_styles SET created_at = 'first', updated_at = 'then'");
  // With both stamps set to plain words beforehand, any new stamp is visible at once, without
  // waiting for the clock to move on.
  ASSERT_TRUE(save(style("Heading", 20), R"("Heading")"));
  // SQLite gives a comparison as 1 or 0, so "first 1" means the creation stamp was kept and the
  // other one replaced.
  EXPECT_EQ(first_text(db(),
                       "SELECT created_at || ' ' || (updated_at <> 'then') FROM _sys_styles "
                       "WHERE name = 'Heading'"),
            "first 1");
  EXPECT_NE(definition("_sys_styles", "name = 'Heading'").find(R"("size_pt":20)"),
            std::string::npos);
  // "heading" would count as taken, but the style holding that name is the one being kept, so it
  // does not stand in its own way.
  ASSERT_TRUE(save(style("heading", 20), R"("Heading")"));
  EXPECT_EQ(names(), (std::vector<std::string>{"heading", "Ére"}));
}

// A form must give the name exactly as saved: "Title" is refused although "title" exists, and
// although "Title" could not be saved as a second style.
TEST_F(Styles, FormsOnlyWearStylesTheDatabaseHas) {
  ASSERT_TRUE(save(style("title")));
  struct Case {
    std::string items, key, sentence;
  };
  // The refusal uses display names, 'Name' for the field `name`, and the trimmed form name 'Card'
  // although " Card " was sent. In the second case the first text is fine, so each item is checked
  // and not just the first.
  const std::vector<Case> cases = {
      {field_item("name", "Title"), "style.noSuchOnField",
       "'Name' on 'Card' uses the style 'Title', which this database does not have — choose "
       "another style for it"},
      {text_item("title") + "," + text_item("Other"), "style.noSuchOnText",
       "text on 'Card' uses the style 'Other', which this database does not have — choose "
       "another style for it"},
      {text_item("title") + "," + field_item("name", "title"), "<succeeded>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    // The failing cases come first and save nothing, so the last one creates the form.
    Answer a =
        run(host(),
            R"({"command":"save_form","args":{"table":"items","form":{"name":" Card ","items":[)" +
                c.items + "]}}}");
    EXPECT_EQ(key_of(a), c.key);
    if (!a) {
      EXPECT_EQ(sentence(a), c.sentence);
    }
  }
}

// With both "Loud" and "loud" present, a rename that ignored letter case would move wearers of the
// wrong style.
TEST_F(Styles, ARenameCarriesIntoFormsCertificatesAndHighlightsOnly) {
  ASSERT_TRUE(save(style("Loud")));
  // A file from before names were taken letter case aside may hold both.
  sql(R"(INSERT INTO _sys_styles (name, definition) VALUES ('loud', '{"name":"loud","size_pt":12}'))");
  // Three items on one form: two wear the style to be renamed, one the style that differs only in
  // case.
  form("items", "Entry",
       text_item("Loud") + "," + field_item("qty", "Loud") + "," + field_item("name", "loud"));
  form("people", "Card", field_item("full_name", "Loud"));
  // Two highlights wear "Loud" and the third "loud", so one list has entries that change and one
  // that does not.
  ok(host(), R"({"command":"set_field_formatting","args":{"table":"items","field":"qty",
      "formatting":[{"when":"Qty > 5","style":"Loud"},{"when":"Qty > 9","style":"Loud"},
      {"when":"Qty < 0","style":"loud"}]}})");
  // A certificate holds a whole form inside its report, so its styles sit one level deeper than
  // those of an ordinary form.
  const std::string certificate_form = R"({"name":"Award","width":96,"items":[)" +
                                       field_item("name", "Loud") +
                                       R"(],"when_opened":null,"when_new":null})";
  // "Listing" has a `style_name` too, but in a list layout. It is there to show that the rename
  // goes by what a layout wears and does not replace text wherever it finds it.
  sql(R"(INSERT INTO _sys_reports (name, definition, updated_at) VALUES
      ('Award', '{"name":"Award","table":"items","layout":{"layout":"certificate","form":)" +
      certificate_form + R"(}}', 'then'),
      ('Listing', '{"name":"Listing","table":"items","layout":{"layout":"list","style_name":"Loud"}}', 'then'))");
  // Marks the forms like the two reports above, so a form that is written back can be told from
  // one that is not.
  sql("UPDATE _sys_forms SET updated_at = 'then'");

  ASSERT_TRUE(save(style("Shout"), R"("Loud")"));
  const std::string entry = definition("_sys_forms", "name = 'Entry'");
  // Only `style_name` changed; `style` beside it is still "heading".
  EXPECT_NE(entry.find(R"("style":"heading","style_name":"Shout")"), std::string::npos) << entry;
  // `label` and `label_at` were not given in the item, so the stored definition is the full
  // written form with its defaults.
  EXPECT_NE(
      entry.find(
          R"("field":"qty","at":{"x":1,"y":1,"w":4,"h":2},"label":null,"label_at":"above","style_name":"Shout")"),
      std::string::npos);
  EXPECT_NE(entry.find(R"("style_name":"loud")"), std::string::npos) << "letter case counts";
  EXPECT_NE(definition("_sys_forms", "name = 'Card'").find(R"("style_name":"Shout")"),
            std::string::npos);
  // No form kept the mark, so both were written back, including the one of the other table.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms WHERE updated_at = 'then'"), "0");
  // The order of the highlights is kept, which the exact comparison also covers, and the one
  // wearing "loud" is as it was.
  EXPECT_EQ(
      first_text(db(), "SELECT formatting FROM _sys_field_meta WHERE field_ident = 'qty'"),
      R"([{"when":"Qty > 5","style":"Shout"},{"when":"Qty > 9","style":"Shout"},{"when":"Qty < 0","style":"loud"}])");
  const std::string award = definition("_sys_reports", "name = 'Award'");
  EXPECT_NE(award.find(R"("style_name":"Shout")"), std::string::npos) << award;
  EXPECT_NE(
      award.find(R"({"name":"Award","table":"items","layout":{"layout":"certificate","form":)"),
      std::string::npos);
  // The untouched stamp shows that this report was not written back at all, not merely written
  // with the same text.
  EXPECT_EQ(first_text(db(), "SELECT updated_at FROM _sys_reports WHERE name = 'Listing'"), "then");
  EXPECT_NE(definition("_sys_reports", "name = 'Listing'").find("Loud"), std::string::npos);
}

// The new name and the changes in all designs stand or fall together. "A" and "B" wear the style
// as well as "C", whose write is made to fail.
TEST_F(Styles, ARenameThatFailsInAnyDesignLeavesEveryDesignAsItWas) {
  ASSERT_TRUE(save(style("Loud")));
  form("items", "A", text_item("Loud"));
  form("items", "B", text_item("Loud"));
  form("people", "C", text_item("Loud"));
  // A form that no longer reads is passed over, never a failure.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES
      ('items', 'Broken', '{"name":"Broken","items":[{"item":"text","style_name":"Loud"}]}'))");
  // Includes "Broken", so a change to the form that does not read would be noticed too.
  const std::string before =
      first_text(db(), "SELECT group_concat(definition, '|') FROM _sys_forms");
  // The last form written back refuses its write.
  sql(R"(CREATE TRIGGER refuse_c BEFORE UPDATE ON _sys_forms WHEN old.name = 'C'
      BEGIN SELECT RAISE(ABORT, 'the disk said no'); END)");
  // In SQLite, RAISE(ABORT) undoes only the statement that fired it. Forms written before "C" stay
  // undone only if the whole save is rolled back.
  Answer a = save(style("Shout"), R"("Loud")");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().text().find("the disk said no"), std::string::npos) << a.error().text();
  // The style row has its old name again, so no form is left wearing a name that is gone.
  EXPECT_EQ(names(), (std::vector<std::string>{"Loud"}));
  EXPECT_EQ(first_text(db(), "SELECT group_concat(definition, '|') FROM _sys_forms"), before);

  // With the trigger gone the same save goes through, so nothing from the failed one is in the
  // way.
  sql("DROP TRIGGER refuse_c");
  ASSERT_TRUE(save(style("Shout"), R"("Loud")"));
  // The three are "A", "B" and "C". "Broken" also contains the old name but is not among them.
  EXPECT_EQ(first_text(db(),
                       "SELECT count(*) FROM _sys_forms WHERE instr(definition, "
                       "'\"style_name\":\"Shout\"') > 0"),
            "3");
  EXPECT_EQ(definition("_sys_forms", "name = 'Broken'").find("Shout"), std::string::npos);
}

// Wearers are gathered from forms and highlights, and those on the same form are put together: the
// two texts on 'b' count as one wearer and its three fields as another.
TEST_F(Styles, AWornStyleIsNotDeletedAndTheRefusalNamesItsWearers) {
  ASSERT_TRUE(save(style("Loud")));
  ASSERT_TRUE(save(style("Quiet")));
  // Two texts and three fields, with `qty` placed twice, so the sentence has to say "3 fields on
  // 'b'" and not name them one by one.
  form("items", "b",
       text_item("Loud") + "," + text_item("Loud") + "," + field_item("name", "Loud") + "," +
           field_item("qty", "Loud") + "," + field_item("qty", "Loud"));
  form("items", "A", field_item("qty", "Loud"));
  form("people", "a", text_item("Loud"));
  ok(host(), R"({"command":"set_field_formatting","args":{"table":"people","field":"full_name",
      "formatting":[{"when":"1 = 1","style":"Loud"}]}})");
  ok(host(), R"({"command":"set_field_formatting","args":{"table":"items","field":"name",
      "formatting":[{"when":"1 = 1","style":"Quiet"}]}})");
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES
      ('items', 'Broken', '{"name":"Broken","items":[{"style_name":"Loud"'),
      ('items', 'Mentions', '{"name":"Mentions","items":[{"text":"Loud"')
      )");

  // "Broken" and "Mentions" both hold cut-off JSON. The first is listed because it has the name as
  // a `style_name`; the second has it only as a text, and is not.
  Answer a = delete_style("Loud");
  ASSERT_FALSE(a);
  // Forms come by name with letter case aside, 'A', 'a', 'b', 'Broken', and highlights after them.
  // That makes six wearers.
  EXPECT_EQ(sentence(a),
            "the style 'Loud' is used by 'Qty' on 'A', 'a', 'b', 3 fields on 'b', 'Broken', a "
            "highlight on 'People · Full name' — restyle those first");
  const Said& said = *a.error().said();
  EXPECT_EQ(said.key, "style.inUse");
  EXPECT_EQ(said.params.at("count"), "6");
  // Each wearer has its own key and parameters, numbered from 1 in the order of the sentence, so
  // it can be put into words separately.
  EXPECT_EQ(said.params.at("wearers.1Key"), "style.fieldWearer");
  EXPECT_EQ(said.params.at("wearers.1.field"), "Qty");
  EXPECT_EQ(said.params.at("wearers.4Key"), "style.fieldsWearer");
  // The number of fields within this one wearer, not the number of wearers, which is 6.
  EXPECT_EQ(said.params.at("wearers.4.count"), "3");
  EXPECT_EQ(said.params.at("wearers.6Key"), "style.highlightWearer");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_styles WHERE name = 'Loud'"), "1");

  // Nine wearers: eight are named and the rest counted.
  for (int i = 0; i < 3; ++i) form("people", "More " + std::to_string(i), text_item("Loud"));
  // Six wearers from before and three new forms make nine. The key changes along with the sentence
  // once there are more than eight.
  Answer more = delete_style("Loud");
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().said()->key, "style.inUseMore");
  // Here `count` is the number named, 8, and not the total of 9; the one left over is in `rest`.
  EXPECT_EQ(more.error().said()->params.at("count"), "8");
  EXPECT_EQ(more.error().said()->params.at("rest"), "1 more");
  EXPECT_EQ(more.error().said()->params.at("restKey"), "style.moreWearers");
  EXPECT_EQ(more.error().said()->params.at("rest.count"), "1");
  EXPECT_NE(sentence(more).find("and 1 more — restyle those first"), std::string::npos);

  // What nothing wears goes; a name no style has is no failure.
  EXPECT_EQ(key_of(delete_style("quiet")), "<succeeded>");
  // Deleting "quiet" just before succeeded but removed nothing: the name must match exactly, so
  // "Quiet" is still there and still worn by the highlight on `name`.
  EXPECT_EQ(key_of(delete_style("Quiet")), "style.inUse");
  ok(host(),
     R"({"command":"set_field_formatting","args":{"table":"items","field":"name","formatting":[]}})");
  // The empty list of highlights took away the last wearer, so the same call now succeeds.
  EXPECT_EQ(key_of(delete_style("Quiet")), "<succeeded>");
  EXPECT_EQ(names(), (std::vector<std::string>{"Loud"}));
}

// One bad row must not make the whole list fail: it comes back among the others with its refusal
// attached.
TEST_F(Styles, AStoredStyleThatNoLongerReadsIsListedWithItsRefusal) {
  ASSERT_TRUE(save(style("Good")));
  // "middle" is none of the three words `align` accepts, so the definition is well-formed JSON
  // that still does not read as a style.
  sql(R"(INSERT INTO _sys_styles (name, definition) VALUES ('Hand made', '{"name":"Hand made","size_pt":12,"align":"middle"}'))");
  auto list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].refused);
  ASSERT_TRUE(list[1].refused);
  // The name is known even though the definition does not read, so the style can still be picked
  // and mended.
  EXPECT_EQ(list[1].style.name, "Hand made");
  EXPECT_EQ(list[1].refused->said.key, "design.styleUnreadable");
  // The message quotes the word that was refused.
  EXPECT_NE(list[1].refused->message.find("middle"), std::string::npos);
  // It still counts as a style forms may wear, and saving over it mends it.
  form("items", "Entry", text_item("Hand made"));
  // Keeping the style under its own name replaces the bad definition without having to read the
  // old one first.
  ASSERT_TRUE(save(style("Hand made"), R"("Hand made")"));
  for (const auto& s : listed()) EXPECT_FALSE(s.refused) << s.style.name;
}

// Cal has rights on the table `items`, with each flag set, yet changing styles asks for a right of
// its own that these do not bring.
TEST_F(Styles, AnyoneListsStylesAndOnlyTheStylesRightChangesThem) {
  ASSERT_TRUE(save(style("Loud")));
  Caller cal = desk("Cal", user_with("cal", "items", true, true, true, true));
  EXPECT_EQ(key_of(run(cal, R"({"command":"list_styles"})")), "<succeeded>");
  EXPECT_EQ(key_of(run(cal, R"({"command":"save_style","args":{"style":)" + style("Mine") + "}}")),
            "denied.styles");
  EXPECT_EQ(key_of(run(cal, R"({"command":"delete_style","args":{"name":"Loud"}})")),
            "denied.styles");
  // Both refused commands left things as they were: "Mine" was not saved and "Loud" was not
  // deleted.
  EXPECT_EQ(names(), (std::vector<std::string>{"Loud"}));
}

}  // namespace
}  // namespace orvan::core
