// A form's JSON on both roads, its written and counted form, the form commands' arguments
// around it, and the check that brings a form into bounds against its table.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/protocol/command.hpp"
#include "protocol_fixture.hpp"
#include "orvan/core/schema/table_def.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

// The stored line of a form named Contacts with a field item and a button.
const std::string contacts =
    R"({"name":"Contacts","width":96,"items":[{"item":"field","field":"name","at":{"x":3,"y":2,"w":30,"h":7},"label":null,"label_at":"above","style_name":null},{"item":"button","label":"Next","at":{"x":3,"y":10,"w":24,"h":5},"steps":[{"step":"go_to_record","which":"next"}]}],"when_opened":null,"when_new":null})";

// A form's JSON as it comes in, and the one text it must be written back as: defaults filled in,
// unknown members dropped, members in a fixed order.
struct FormReads {
  std::string given;
  std::string written;
};

// Reading fills in what is absent but judges no sizes: a missing width becomes 96, while 0 and
// 65535 stay as given. Bringing them into bounds is the work of `check`, tested further down.
TEST(FormRecord, ReadsAlikeOnBothRoadsAndWritesEveryMemberInOrder) {
  const std::string at = R"({"x":1,"y":2,"w":3,"h":4})";
  const std::vector<FormReads> cases = {
      {contacts, contacts},
      {R"({"name":"A"})",
       R"({"name":"A","width":96,"items":[],"when_opened":null,"when_new":null})"},
      {R"({"when_new":null,"name":"A","width":0})",
       R"({"name":"A","width":0,"items":[],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","width":65535,"when_opened":"Start","colour":"red"})",
       R"({"name":"A","width":65535,"items":[],"when_opened":"Start","when_new":null})"},
      // Each kind with only what it needs; the tag may stand anywhere.
      {R"({"name":"A","items":[{"field":"f","at":)" + at + R"(,"item":"field","steps":[]}]})",
       R"({"name":"A","width":96,"items":[{"item":"field","field":"f","at":)" + at +
           R"(,"label":null,"label_at":"above","style_name":null}],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","items":[{"item":"text","text":"Hi","at":)" + at + R"(}]})",
       R"({"name":"A","width":96,"items":[{"item":"text","text":"Hi","at":)" + at +
           R"(,"style":"normal","style_name":null}],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","items":[{"item":"box","at":)" + at + R"(}]})",
       R"({"name":"A","width":96,"items":[{"item":"box","at":)" + at +
           R"(}],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","items":[{"item":"related","relationship":"Orders","at":)" + at + R"(}]})",
       R"({"name":"A","width":96,"items":[{"item":"related","relationship":"Orders","columns":[],"at":)" +
           at + R"(,"sort":null,"read_only":false}],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","items":[{"item":"related","relationship":"O","columns":["a"],"at":)" + at +
           R"(,"sort":{"field":"a"},"read_only":true}]})",
       R"({"name":"A","width":96,"items":[{"item":"related","relationship":"O","columns":["a"],"at":)" +
           at +
           R"(,"sort":{"field":"a","descending":false},"read_only":true}],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","items":[{"item":"button","label":"Go","at":)" + at + R"(}]})",
       R"({"name":"A","width":96,"items":[{"item":"button","label":"Go","at":)" + at +
           R"(,"steps":[]}],"when_opened":null,"when_new":null})"},
      {R"({"name":"A","items":[{"item":"text","text":"T","at":)" + at +
           R"(,"style":"heading","style_name":"Big"},{"item":"field","field":"f","at":)" + at +
           R"(,"label":"L","label_at":"hidden","style_name":"Big"}]})",
       R"({"name":"A","width":96,"items":[{"item":"text","text":"T","at":)" + at +
           R"(,"style":"heading","style_name":"Big"},{"item":"field","field":"f","at":)" + at +
           R"(,"label":"L","label_at":"hidden","style_name":"Big"}],"when_opened":null,"when_new":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto text = fx::by_text<Form>(c.given);
    auto tree = fx::by_tree<Form>(c.given);
    ASSERT_TRUE(text) << text.error().message;
    ASSERT_TRUE(tree) << tree.error().message;
    // Compared as forms before anything is written, so a difference between the two readers can't
    // hide behind the writer.
    EXPECT_EQ(*text, *tree);
    EXPECT_EQ(json::to_text(*text), c.written);
    // The counter works out the length apart from the writer, so a member known to only one of
    // them shows up as a wrong size.
    EXPECT_EQ(json::text_size(*text), c.written.size());
    // The written text must read back to the same form; otherwise a form would change a little
    // each time it is stored and read.
    auto again = fx::by_text<Form>(c.written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
  const std::string listed =
      R"({"form":{"name":"A","width":96,"items":[],"when_opened":null,"when_new":null},"created_at":"2026-01-31 14:05:09","updated_at":"2026-01-31 14:05:09"})";
  auto saved = fx::by_text<SavedForm>(listed);
  ASSERT_TRUE(saved) << saved.error().message;
  // `SavedForm` also has a `refused` member for forms that can't be read. It is left out for a
  // readable one, so the text comes back exactly as given.
  EXPECT_EQ(json::to_text(*saved), listed);
  // `updated_at` is absent here, and the record must fail as a whole rather than come back with an
  // empty time.
  EXPECT_FALSE(fx::by_text<SavedForm>(R"({"form":{"name":"A"},"created_at":"x"})"));
}

TEST(FormRecord, OneBadMemberAnywhereRefusesTheWholeForm) {
  const std::string at = R"({"x":1,"y":2,"w":3,"h":4})";
  // A good box stands before the item under test, so the fault is in the second item and a good
  // first one does not save the form.
  auto with_item = [&](const std::string& item) {
    return R"({"name":"A","items":[{"item":"box","at":)" + at + "}," + item + "]}";
  };
  // The second text is only a part looked for in the message, so a case can name the stretch that
  // matters and leave the rest of the wording open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"width":96})", "missing field `name`"},
      {R"({"name":"A","width":null})", "invalid type: null, expected u16"},
      {R"({"name":"A","width":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"name":"A","width":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"name":"A","width":96.5})", "invalid type: floating point"},
      {R"({"name":"A","items":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"A","when_opened":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"A","name":"B"})", "duplicate field `name`"},
      {with_item(R"({"item":"picture","at":)" + at + "}"),
       "unknown variant `picture`, expected one of `field`, `text`, `box`, `related`, `button`"},
      {with_item(R"({"at":)" + at + "}"), "missing field `item`"},
      {with_item(R"({"item":"Box","at":)" + at + "}"), "unknown variant `Box`"},
      {with_item(R"({"item":"box","at":{"x":1,"y":2,"w":3}})"), "missing field `h`"},
      {with_item(R"({"item":"box"})"), "missing field `at`"},
      {with_item(R"({"item":"related","relationship":"O","columns":null,"at":)" + at + "}"),
       "invalid type: null, expected a sequence"},
      {with_item(R"({"item":"text","text":"T","at":)" + at + R"(,"style":"big"})"),
       "unknown variant `big`, expected one of `heading`, `subheading`, `normal`"},
      {with_item(R"({"item":"field","field":"f","at":)" + at + R"(,"label_at":"right"})"),
       "unknown variant `right`, expected one of `above`, `left`, `hidden`"},
      {with_item(R"({"item":"field","field":"f","at":)" + at + R"(,"label_at":null})"),
       "invalid type: null"},
      {with_item(R"({"item":"button","at":)" + at + "}"), "missing field `label`"},
      {with_item(R"({"item":"related","relationship":"O","at":)" + at + R"(,"read_only":"yes"})"),
       "expected a boolean"},
  };
  for (const auto& [given, refusal] : cases) {
    SCOPED_TRACE(given);
    // Both readers must refuse with the same wording, since one expected text is looked for in
    // both messages.
    for (auto r : {fx::by_text<Form>(given), fx::by_tree<Form>(given)}) {
      // Only the repeated name may pass. A reader that does refuse it still has its message
      // checked below.
      if (given == R"({"name":"A","name":"B"})" && r) continue;  // the page road keeps the last
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find(refusal), std::string::npos) << r.error().message;
    }
  }
  // Blanks, tabs and line ends after the closing brace are no fault; any other text after it is.
  EXPECT_TRUE(json::from_text<Form>(contacts + " \t\r\n"));
  EXPECT_FALSE(json::from_text<Form>(contacts + " x"));
}

// The bytes the counter gives the "args" record of a command, and its written text.
std::size_t args_size(const Command& c) {
  // The whole command is the prefix, the args record and one closing brace. For `delete_form` with
  // `orders` and `Main` that is 65 bytes, less 32 of prefix and 1 of brace, which leaves 32. The
  // doubled braces in the pattern are fmt's way to write one.
  return json::text_size(c) - fmt::format(R"({{"command":"{}","args":)", c.word()).size() - 1;
}
std::string args_text(const Command& c) {
  const std::string all = json::to_text(c);
  const std::size_t from = fmt::format(R"({{"command":"{}","args":)", c.word()).size();
  // `from` is where the args record begins; the further 1 drops the brace that closes the command,
  // which would otherwise trail the result.
  return all.substr(from, all.size() - from - 1);
}

TEST(FormRecord, CommandArgumentsCarryTheFormAndCountTheirBytes) {
  auto list =
      fx::by_text<Command>(R"({"command":"list_forms","args":{"table":"orders","folder":"x"}})");
  ASSERT_TRUE(list);
  // `{"table":"orders"}` is 18 bytes: the unknown `folder` is dropped on reading and so is not
  // counted.
  EXPECT_EQ(args_size(*list), 18u);
  auto del =
      fx::by_tree<Command>(R"({"command":"delete_form","args":{"table":"orders","name":"Main"}})");
  ASSERT_TRUE(del);
  EXPECT_EQ(args_text(*del), R"({"table":"orders","name":"Main"})");
  EXPECT_EQ(args_size(*del), 32u);
  // Leaving `rename_from` out and giving null mean the same, and both are written back as null.
  for (const std::string rename : {"", R"(,"rename_from":null)"}) {
    auto save = fx::by_text<Command>(R"({"command":"save_form","args":{"table":"orders","form":)" +
                                     contacts + rename + "}}");
    ASSERT_TRUE(save) << save.error().message;
    EXPECT_EQ(args_text(*save),
              R"({"table":"orders","form":)" + contacts + R"(,"rename_from":null})");
    // 25 bytes are `{"table":"orders","form":` and 20 are `,"rename_from":null}`, with the form's
    // own text between them.
    EXPECT_EQ(args_size(*save), 25 + contacts.size() + 20);
  }
  auto twice = fx::by_text<Command>(R"({"command":"save_form","args":{"table":"t","form":)" +
                                    contacts + R"(,"form":5}})");
  ASSERT_FALSE(twice);
  // The second `form` is a number and would fail by its type too; the message shows that the
  // repeat is noticed first.
  EXPECT_NE(twice.error().message.find("duplicate field `form`"), std::string::npos);
  auto no_form = fx::by_text<Command>(
      R"({"command":"save_form","args":{"table":"orders","rename_from":"Main"}})");
  ASSERT_FALSE(no_form);
  EXPECT_NE(no_form.error().message.find("missing field `form`"), std::string::npos);
  // A style may also come as an array, its values taken in member order: `Body` is the name and 11
  // the size, and the rest get their defaults. The blanks in `rename_from` come through reading
  // untouched.
  auto style = fx::by_tree<Command>(
      R"({"command":"save_style","args":{"style":["Body",11],"rename_from":"  "}})");
  ASSERT_TRUE(style) << style.error().message;
  EXPECT_EQ(
      json::to_text(*style),
      R"({"command":"save_style","args":{"style":{"name":"Body","size_pt":11,"bold":false,"italic":false,"align":"left","color":"#000000"},"rename_from":"  "}})");
  auto del_style =
      fx::by_text<Command>(R"({"command":"delete_style","args":{"name":"Body","other":[1]}})");
  ASSERT_TRUE(del_style);
  EXPECT_EQ(json::to_text(*del_style), R"({"command":"delete_style","args":{"name":"Body"}})");
  auto del_join =
      fx::by_text<Command>(R"({"command":"delete_relationship","args":{"name":"Orders"}})");
  ASSERT_TRUE(del_join);
  // `{"name":"Orders"}` alone is 17 bytes. The other 24 are `,"take_dependants":false`, written
  // though it was not given; with true in its place the record is one byte shorter, as the next
  // line shows.
  EXPECT_EQ(args_size(*del_join), 41u);
  EXPECT_EQ(args_size(Command(command::DeleteRelationship{"Orders", true})), 40u);
}

// The field is stored as `name` but shown as `Name`, and the table as `people` and `People`, so a
// case can tell which of the two a check matches or reports.
TableDef people() {
  TableDef t;
  t.ident = Identifier("people");
  t.display_name = "People";
  FieldDef name;
  name.ident = Identifier("name");
  name.display_name = "Name";
  t.fields.push_back(name);
  return t;
}

// A box has nothing but its place, so a form of one box can only be changed by the bounds and not
// refused for its item.
Item box(Rect at) { return item::Box{at}; }

// Width ends up in 24 to 400, an item's sides in at least 2 and at most the form's width or 400
// high, and `y` at 4000 or less. The side is settled before `x`, which then moves left until the
// item fits: 90 with a width of 10 on a form of 96 becomes 86, and a width of 500 becomes 96,
// which leaves only 0 for `x`.
TEST(FormRecord, TheCheckBringsWidthAndPlacesIntoBounds) {
  struct Case {
    std::uint16_t width;
    Rect given;
    std::uint16_t width_after;
    Rect after;
  };
  const std::vector<Case> cases = {
      {0, {0, 0, 2, 2}, 24, {0, 0, 2, 2}},          {24, {0, 0, 2, 2}, 24, {0, 0, 2, 2}},
      {25, {0, 0, 2, 2}, 25, {0, 0, 2, 2}},         {400, {0, 0, 2, 2}, 400, {0, 0, 2, 2}},
      {65535, {0, 0, 2, 2}, 400, {0, 0, 2, 2}},     {96, {0, 0, 0, 0}, 96, {0, 0, 2, 2}},
      {96, {50, 0, 500, 2}, 96, {0, 0, 96, 2}},     {96, {90, 0, 10, 2}, 96, {86, 0, 10, 2}},
      {96, {0, 0, 2, 401}, 96, {0, 0, 2, 400}},     {96, {0, 5000, 2, 2}, 96, {0, 4000, 2, 2}},
      {96, {10, 20, 30, 40}, 96, {10, 20, 30, 40}}, {24, {5, 0, 30, 2}, 24, {0, 0, 24, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_text(c.given));
    Form f{" A ", c.width, {box(c.given)}, std::nullopt, std::nullopt};
    ASSERT_TRUE(f.check(people()));
    EXPECT_EQ(f.width, c.width_after);
    EXPECT_EQ(place_of(f.items[0]), c.after);
    EXPECT_EQ(f.name, " A ") << "the check leaves the name as it came";
  }
}

// The check takes the name first and then the items in order, testing each item before its place
// is touched. A refusal therefore leaves a form half changed: earlier items are in bounds, the
// refused one and those after it are as they came.
TEST(FormRecord, TheCheckRefusesTheFirstFaultInItemOrder) {
  // Far wider than the forms of 96 below, so a `w` still at 500 marks an item the check has not
  // brought into bounds.
  const Rect wide{0, 0, 500, 0};
  auto field = [&](std::string f) {
    return Item(
        item::Field{Identifier(std::move(f)), wide, std::nullopt, LabelAt::above, std::nullopt});
  };
  auto button = [&](std::string label) { return Item(item::Button{std::move(label), wide, {}}); };
  struct Case {
    std::string label;
    Form form;
    std::string key;
    std::string sentence;
    std::size_t in_bounds;  // items brought into bounds before the refusal
  };
  // The first form has a bad field as well, to show that the name is tested before it. In the
  // second, `Name` is only the shown name of the stored `name`, so it matches no field, and it is
  // reported ahead of `gone`.
  const std::vector<Case> cases = {
      {"a name of blanks", Form{"   ", 0, {field("nope")}, std::nullopt, std::nullopt},
       "design.formNeedsName", "a form needs a name", 0},
      {"a field in other case",
       Form{"A", 96, {box(wide), field("Name"), field("gone")}, std::nullopt, std::nullopt},
       "schema.noSuchField", "there is no field 'Name' in 'People'", 1},
      {"a button of blanks",
       Form{"A", 96, {field("name"), button(" \t")}, std::nullopt, std::nullopt},
       "design.buttonNeedsLabel", "a button needs something written on it", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Form f = c.form;
    auto r = f.check(people());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.sentence);
    // The message is optional and is dereferenced on the next line, so the test has to stop here
    // when there is none.
    ASSERT_TRUE(r.error().message());
    EXPECT_EQ(r.error().message()->key, c.key);
    // In the second case the box at 0 has been narrowed to 96, while the fields at 1 and 2 still
    // measure 500.
    for (std::size_t i = 0; i < f.items.size(); ++i)
      EXPECT_EQ(place_of(f.items[i]).w == 500, i >= c.in_bounds) << "item " << i;
  }
  Form blank{"   ", 0, {}, std::nullopt, std::nullopt};
  (void)blank.check(people());
  // A width of 0 would have become 24 had the check gone past the name.
  EXPECT_EQ(blank.width, 0) << "a refused name changes nothing";
  Form named{"A", 96, {field("Name")}, std::nullopt, std::nullopt};
  auto r = named.check(people());
  ASSERT_FALSE(r);
  // The names travel apart from the sentence, under their own keys; the table goes by its shown
  // name `People`, not by `people`.
  EXPECT_EQ(r.error().message()->params,
            (std::map<std::string, std::string>{{"field", "Name"}, {"table", "People"}}));
  // The style, the join and the sort field named here exist nowhere, and `check` has only the
  // table to go by. A panel's sort field is looked at later, when the form is saved through the
  // engine.
  Form others{"A",
              96,
              {Item(item::Text{"t", wide, TextStyle::normal, "No such style"}),
               Item(item::Related{"No such join", {}, wide, SortKey{Identifier("x")}, false})},
              std::nullopt,
              std::nullopt};
  EXPECT_TRUE(others.check(people())) << "texts, boxes and panels are not tested here";
}

}  // namespace
}  // namespace orvan::core
