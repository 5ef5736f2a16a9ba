// A text style's JSON on both roads (a LAN frame or a stored definition as text, a page's
// parsed call as a tree), its written and counted form, and the check before it is saved.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orvan/core/designs/styles.hpp"
#include "orvan/core/json/tree.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

// One accepted text and the single form it is written back in. The two differ wherever a member
// was left out, out of order or unknown.
struct StyleReads {
  std::string given;
  std::string written;
};

// Each text is read on both roads and the two results are compared with each other, then with the
// one written form.
TEST(StyleRecord, ReadsAlikeOnBothRoadsAndWritesEveryMemberInOrder) {
  // Sizes 0 and 255 are accepted here: reading only asks that the size fits in a byte, and the
  // limits of 6 and 96 points belong to `check`. The array may stop early, so `["A",12,true]` sets
  // the name, size and bold and leaves the rest at their defaults.
  const std::vector<StyleReads> cases = {
      {R"({"name":"Heading","size_pt":18})",
       R"({"name":"Heading","size_pt":18,"bold":false,"italic":false,"align":"left","color":"#000000"})"},
      {R"({"color":"#1D4ED8","align":"center","italic":true,"bold":true,"size_pt":96,"name":"N"})",
       R"({"name":"N","size_pt":96,"bold":true,"italic":true,"align":"center","color":"#1D4ED8"})"},
      // A newer peer's member is skipped, and gone once written again.
      {R"({"name":"U","size_pt":0,"underline":true,"align":"right"})",
       R"({"name":"U","size_pt":0,"bold":false,"italic":false,"align":"right","color":"#000000"})"},
      {R"({"name":"é \"q\"","size_pt":255})",
       R"({"name":"é \"q\"","size_pt":255,"bold":false,"italic":false,"align":"left","color":"#000000"})"},
      // The members as an array, in their order.
      {R"(["A",12,true])",
       R"({"name":"A","size_pt":12,"bold":true,"italic":false,"align":"left","color":"#000000"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto text = fx::by_text<Style>(c.given);
    auto tree = fx::by_tree<Style>(c.given);
    ASSERT_TRUE(text) << text.error().message;
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*text, *tree);
    EXPECT_EQ(json::to_text(*text), c.written);
    // Compared in bytes, so the "é" counts as two and an escaped quote as two.
    EXPECT_EQ(json::text_size(*text), c.written.size());
    // Reading the written form must give the same style again, so filling in the defaults loses
    // nothing.
    auto again = fx::by_text<Style>(c.written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
  // A tree keeps its members by name.
  Style s{"Body", 11, false, true, Align::right, "#112233"};
  // `nlohmann::json` sorts the members of an object, so `align` comes first here while the text
  // form starts with `name`. The two outputs hold the same style but cannot be compared as
  // strings.
  EXPECT_EQ(
      json::to_tree(s).dump(),
      R"({"align":"right","bold":false,"color":"#112233","italic":true,"name":"Body","size_pt":11})");
}

// `tree` has three meanings: "=" expects the refusal of the text road, an empty string expects the
// page road to accept, and anything else would be a message of its own.
struct StyleRefused {
  std::string given;
  std::string refusal;  // the same on both roads unless `tree` says otherwise
  std::string tree = "=";
};

// The name and the size have no default, and null never stands in for one: a null `bold` or
// `color` is refused although leaving it out is fine.
TEST(StyleRecord, RefusesWhatIsMissingMistypedOrOutOfRange) {
  // The first missing member in declared order is named, so `{}` complains of `name` and not of
  // `size_pt`. A whole number written as 12.0 is still a floating point number and is refused; its
  // case gives only part of the message.
  const std::vector<StyleRefused> cases = {
      {R"({})", "missing field `name`"},
      {R"({"size_pt":12})", "missing field `name`"},
      {R"({"name":"A"})", "missing field `size_pt`"},
      {R"({"name":"A","size_pt":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"name":"A","size_pt":256})", "invalid value: integer `256`, expected u8"},
      {R"({"name":"A","size_pt":12.5})", "invalid type: floating point `12.5`, expected u8"},
      {R"({"name":"A","size_pt":12.0})", "invalid type: floating point"},
      {R"({"name":"A","size_pt":"12"})", R"(invalid type: string "12", expected u8)"},
      {R"({"name":"A","size_pt":12,"align":"Center"})",
       "unknown variant `Center`, expected one of `left`, `center`, `right`"},
      {R"({"name":"A","size_pt":12,"align":"LEFT"})",
       "unknown variant `LEFT`, expected one of `left`, `center`, `right`"},
      {R"({"name":"A","size_pt":12,"bold":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"A","size_pt":12,"bold":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"name":"A","size_pt":12,"color":null})", "invalid type: null, expected a string"},
      {R"({"name":null,"size_pt":12})", "invalid type: null, expected a string"},
      {R"({"name":"A","size_pt":12,"name":"B"})", "duplicate field `name`", ""},
      {R"("A")", R"(invalid type: string "A", expected struct Style)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto text = fx::by_text<Style>(c.given);
    ASSERT_FALSE(text);
    // Searches anywhere in the message, since the text road may add a place to it.
    EXPECT_NE(text.error().message.find(c.refusal), std::string::npos) << text.error().message;
    auto tree = fx::by_tree<Style>(c.given);
    // Only the case with `name` twice comes here: the parser has already dropped the first one, so
    // the tree reader sees a single member.
    if (c.tree.empty()) {
      EXPECT_TRUE(tree) << "the page road keeps the last of a repeated member";
      continue;
    }
    ASSERT_FALSE(tree);
    const std::string& want = c.tree == "=" ? c.refusal : c.tree;
    EXPECT_NE(tree.error().message.find(want), std::string::npos) << tree.error().message;
  }
  // A stored definition is the whole text: only white space may follow it.
  EXPECT_TRUE(json::from_text<Style>("{\"name\":\"A\",\"size_pt\":9} \n"));
  // A complete style followed by an `x` is refused as a whole, so no part of the reading counts.
  EXPECT_FALSE(json::from_text<Style>(R"({"name":"A","size_pt":9}x)"));
}

// The listed text has no member for a refusal, yet it is written back byte for byte: a style that
// reads well leaves that member out and does not write null.
TEST(StyleRecord, SavedStylesNeedAllThreeMembersAndCarryARefusalOnlyWhenOne) {
  const std::string listed =
      R"({"style":{"name":"A","size_pt":9,"bold":false,"italic":false,"align":"left","color":"#000000"},"created_at":"2026-01-31 14:05:09","updated_at":"2026-01-31 14:05:10"})";
  auto s = fx::by_text<SavedStyle>(listed);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(json::to_text(*s), listed);
  EXPECT_EQ(json::text_size(*s), listed.size());
  EXPECT_EQ(*fx::by_tree<SavedStyle>(listed), *s);
  // The text is parsed anew on each turn, so exactly one member is missing at a time.
  for (std::string_view missing : {"style", "created_at", "updated_at"}) {
    auto tree = nlohmann::json::parse(listed);
    tree.erase(std::string(missing));
    auto r = json::from_tree<SavedStyle>(tree);
    ASSERT_FALSE(r) << missing;
    EXPECT_EQ(r.error().message, fmt::format("missing field `{}`", missing));
  }
}

// `key` decides how a case is judged: empty means the check passes and `tidied` is compared,
// otherwise `tidied` is not looked at.
struct StyleChecked {
  std::string label;
  Style given;
  std::string key;    // "" when it passes
  Style tidied = {};  // what a passing style becomes
};

// The faults are looked for in a fixed order of name, size and colour, and only the first is
// reported.
TEST(StyleRecord, TheCheckTrimsTheNameLowersTheColourAndStopsAtTheFirstFault) {
  const Style fine{"Heading", 12, false, false, Align::left, "#1d4ed8"};
  // Takes a copy of `fine` and changes it, so each case states just what is different about it and
  // `fine` itself stays as it was.
  auto with = [&](auto change) {
    Style s = fine;
    change(s);
    return s;
  };
  const std::vector<StyleChecked> cases = {
      {"blanks and a tab around the name", with([](Style& s) { s.name = "  Heading\t"; }), "",
       fine},
      {"inner blanks and case kept", with([](Style& s) { s.name = " Big  Title "; }), "",
       with([](Style& s) { s.name = "Big  Title"; })},
      {"capital hex digits", with([](Style& s) { s.color = "#1D4ED8"; }), "", fine},
      {"6 points", with([](Style& s) { s.size_pt = 6; }), "",
       with([](Style& s) { s.size_pt = 6; })},
      {"96 points", with([](Style& s) { s.size_pt = 96; }), "",
       with([](Style& s) { s.size_pt = 96; })},
      {"a name of white space, with the size and colour wrong too", with([](Style& s) {
         // The last character is the ideographic space, so white space beyond ASCII is trimmed too
         // and leaves no name. The size and colour are also wrong, but the name is judged first.
         s.name = " \t\n\u3000";
         s.size_pt = 0;
         s.color = "red";
       }),
       "design.styleNeedsName"},
      {"5 points", with([](Style& s) { s.size_pt = 5; }), "style.size"},
      {"97 points", with([](Style& s) { s.size_pt = 97; }), "style.size"},
      {"0 points", with([](Style& s) { s.size_pt = 0; }), "style.size"},
      {"255 points", with([](Style& s) { s.size_pt = 255; }), "style.size"},
      {"size and colour wrong", with([](Style& s) {
         // 200 is over the limit and "blue" is no hex colour; the size is judged before the
         // colour, so its key is the one given.
         s.size_pt = 200;
         s.color = "blue";
       }),
       "style.size"},
      {"five digits", with([](Style& s) { s.color = "#1d4ed"; }), "style.colour"},
      {"seven digits", with([](Style& s) { s.color = "#1d4ed8a"; }), "style.colour"},
      {"no hash", with([](Style& s) { s.color = "1d4ed8"; }), "style.colour"},
      {"a blank before", with([](Style& s) { s.color = " #1d4ed8"; }), "style.colour"},
      {"a blank after", with([](Style& s) { s.color = "#1d4ed8 "; }), "style.colour"},
      {"short form", with([](Style& s) { s.color = "#fff"; }), "style.colour"},
      {"a colour name", with([](Style& s) { s.color = "black"; }), "style.colour"},
      {"a letter past f", with([](Style& s) { s.color = "#1d4eg8"; }), "style.colour"},
  };
  // The English sentence for each key. The limits are written into the sentence and not passed as
  // parameters, so changing them means changing this text as well.
  const std::map<std::string, std::string> sentences = {
      {"design.styleNeedsName", "a style needs a name"},
      {"style.size", "a style’s size must be between 6 and 96 points, the sizes that print well"},
      {"style.colour", "a colour is six hex digits after a '#', like #1d4ed8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // `check` tidies the style in place, so it runs on a copy and the case keeps what was given.
    Style s = c.given;
    auto r = s.check();
    if (c.key.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(s, c.tidied);
      continue;
    }
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().message());
    EXPECT_EQ(r.error().message()->key, c.key);
    // These sentences have no blanks to fill in.
    EXPECT_TRUE(r.error().message()->params.empty());
    EXPECT_EQ(r.error().text(), sentences.at(c.key));
  }
  // The same colour that a style without a `color` member gets when read.
  EXPECT_EQ(black(), "#000000");
}

}  // namespace
}  // namespace orvan::core
