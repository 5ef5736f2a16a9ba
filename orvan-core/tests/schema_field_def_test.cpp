/*
 * Pins the JSON text, reader messages and column form of Highlight and FieldDef, then the CSV
 * heading cell made from a display name. Reading goes down two roads: from_text works on raw text
 * and adds a position to its messages, while from_tree works on a tree that nlohmann has already
 * parsed and gives the bare message. The field definition tests build on plain(), the smallest
 * definition, and change or extend it to show which members matter. The expected strings are
 * exact, so a change of member order or wording in the writer or reader shows up here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/fenced.hpp"
#include "orvan/core/schema/field_def.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;

// Gives "read" for a success, so input that was wrongly accepted fails the comparison with a
// readable word instead of asking for an error that is not there.
std::string message_of(const json::Result<FieldDef>& r) { return r ? "read" : r.error().message; }

// ---- highlights ----

TEST(HighlightJson, WritesWhenThenStyleAndReadsBothForms) {
  const Highlight h{"Total > 100", "Warning"};
  EXPECT_EQ(json::to_text(h), R"({"when":"Total > 100","style":"Warning"})");
  EXPECT_EQ(json::to_text(std::vector<Highlight>{h, {"x", ""}}),
            R"([{"when":"Total > 100","style":"Warning"},{"when":"x","style":""}])");
  EXPECT_EQ(json::to_text(std::vector<Highlight>{}), "[]");
  // Three spellings of one value: members in the other order, an unknown member with nested
  // content that has to be skipped whole, and the array form, where position stands in for the
  // names.
  for (const char* text : {R"({"style":"Warning","when":"Total > 100"})",
                           R"({"when":"Total > 100","colour":{"r":[1]},"style":"Warning"})",
                           R"(["Total > 100","Warning"])"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::from_text<Highlight>(text), h);
    EXPECT_EQ(json::from_tree<Highlight>(nlohmann::json::parse(text)), h);
  }
}

TEST(HighlightJson, RefusesWithTheReadersWords) {
  // Missing members are reported in declared order, so {} names `when` although `style` is missing
  // too. An array that is too short reports the length it had.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {R"({"style":"Warning"})", "missing field `when`"},
      {"{}", "missing field `when`"},
      {R"({"when":"x"})", "missing field `style`"},
      {R"({"when":5,"style":"Warning"})", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Highlight"},
      {R"(["Total > 100"])", "invalid length 1, expected struct Highlight with 2 elements"},
      {"[]", "invalid length 0, expected struct Highlight with 2 elements"},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    // Only the tree road is used here, and its message carries no position, so it can be compared
    // whole.
    auto tree = json::from_tree<Highlight>(nlohmann::json::parse(text));
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().message, message);
  }
  // The two roads refuse a long array in different words. The text reader stops after the second
  // element and meets unread text, while the tree already knows that there are 3 elements.
  const char* three = R"(["a","b","c"])";
  auto from_text = json::from_text<Highlight>(three);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_TRUE(from_text.error().message.starts_with("trailing characters"))
      << from_text.error().message;
  auto from_tree = json::from_tree<Highlight>(nlohmann::json::parse(three));
  ASSERT_FALSE(from_tree.has_value());
  EXPECT_EQ(from_tree.error().message, "invalid length 3, expected fewer elements in array");
  // A repeated member can only be seen in the text, because the nlohmann parser keeps one value
  // per key and the tree would look valid.
  auto twice = json::from_text<Highlight>(R"({"when":"a","when":"b","style":"c"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().message.starts_with("duplicate field `when`")) << twice.error().message;
  // One bad element fails the whole list: the first reads, the second lacks `style`, and no
  // partial list comes back.
  EXPECT_FALSE(json::from_text<std::vector<Highlight>>(R"([["a","b"],{"when":"x"}])").has_value());
}

TEST(HighlightColumn, StoresNullForNoneAndRefusesTrailingText) {
  const std::vector<Highlight> list = {{"Total > 100", "Warning"}};
  // An empty list is stored as no value rather than as "[]", but both read back as an empty list.
  // Whitespace after the JSON is accepted; any other text, such as the x below, is not.
  EXPECT_EQ(schema::formatting_column({}), std::nullopt);
  EXPECT_EQ(schema::formatting_column(list), R"([{"when":"Total > 100","style":"Warning"}])");
  EXPECT_EQ(schema::formatting_from_column(schema::formatting_column(list)), list);
  EXPECT_EQ(schema::formatting_from_column(std::nullopt), std::vector<Highlight>{});
  EXPECT_EQ(schema::formatting_from_column(std::string("[] \n")), std::vector<Highlight>{});
  auto trailing = schema::formatting_from_column(std::string("[]x"));
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().starts_with("trailing characters")) << trailing.error();
}

// ---- field definitions ----

FieldDef plain() {
  // Sets three members and leaves the others to FieldDef's own initial values. The reading tests
  // compare against this, so changing one of those initial values also changes what an absent
  // member has to read as.
  FieldDef f;
  f.ident = Identifier("name");
  f.display_name = "Name";
  f.field_type = ft::Text{};
  return f;
}

TEST(FieldDefJson, WritesAllThirteenMembersInDeclaredOrder) {
  // Empty members are still written, as null, [] or false, so the text has all thirteen members
  // whatever the definition holds.
  EXPECT_EQ(
      json::to_text(plain()),
      R"({"ident":"name","display_name":"Name","field_type":{"kind":"text","max_len":null},)"
      R"("required":false,"unique":false,"display_order":0,"calculated":false,"formula":null,)"
      R"("summarises":false,"default_value":null,"rules":[],"formatting":[],"read_only":false})");

  FieldDef full;
  full.ident = Identifier("total");
  // The quotes have to be escaped in the text, which also makes the size check below count escaped
  // bytes rather than the bytes of the name.
  full.display_name = "Total \"net\", gross";
  full.field_type = ft::Decimal{2};
  full.required = true;
  full.unique = true;
  // This is 2^53 + 1, the smallest positive whole number a double cannot hold. If either road
  // passed it through a double it would come back as 9007199254740992 and the comparison would
  // fail.
  full.display_order = 9007199254740993;
  full.calculated = true;
  full.formula = "Price * Qty";
  full.summarises = true;
  full.default_value = FieldDefault(field_default::Today{});
  // A range with an open upper end, which is written as "to":null and not left out.
  full.rules = {rule::Between{Value::integer(0), std::nullopt}};
  full.formatting = {{"Total > 100", "Warning"}};
  full.read_only = true;
  const std::string text = json::to_text(full);
  EXPECT_EQ(
      text,
      R"({"ident":"total","display_name":"Total \"net\", gross","field_type":{"kind":"decimal","scale":2},)"
      R"("required":true,"unique":true,"display_order":9007199254740993,"calculated":true,)"
      R"("formula":"Price * Qty","summarises":true,"default_value":{"default":"today"},)"
      R"("rules":[{"rule":"between","from":{"type":"integer","value":0},"to":null}],)"
      R"("formatting":[{"when":"Total > 100","style":"Warning"}],"read_only":true})");
  // text_size has to agree with the writer to the byte, including escapes.
  EXPECT_EQ(json::text_size(full), text.size());
  EXPECT_EQ(json::from_text<FieldDef>(text), full);
  EXPECT_EQ(json::from_tree<FieldDef>(nlohmann::json::parse(text)), full);
}

TEST(FieldDefJson, TakesDefaultsForTheLastSevenMembersInObjectAndArrayForms) {
  // The six members without a default, out of order, beside an unknown one that is skipped. The
  // `field_type` also leaves out `max_len`, which reads as no limit.
  const char* six = R"({"display_order":0,"ident":"name","unique":false,"display_name":"Name",)"
                    R"("required":false,"field_type":{"kind":"text"},"future":[{"x":null}]})";
  EXPECT_EQ(json::from_text<FieldDef>(six), plain());
  EXPECT_EQ(json::from_tree<FieldDef>(nlohmann::json::parse(six)), plain());
  // In the array form only trailing members can be left out: six elements end at `display_order`,
  // and the remaining seven take their defaults.
  EXPECT_EQ(json::from_text<FieldDef>(R"(["name","Name",{"kind":"text"},false,false,0])"), plain());

  // An explicit null for `formula` or `default_value` means the same as leaving it out, and
  // `read_only` can be given while members declared before it are absent.
  FieldDef later = plain();
  later.display_order = -3;
  later.read_only = true;
  EXPECT_EQ(
      json::from_text<FieldDef>(
          R"({"ident":"name","display_name":"Name","field_type":{"kind":"text"},"required":false,)"
          R"("unique":false,"display_order":-3,"formula":null,"default_value":null,"read_only":true})"),
      later);
}

TEST(FieldDefJson, RefusesWithTheReadersWords) {
  // The first three members, all valid, so that each row built on it fails only on what it
  // appends.
  const std::string head = R"("ident":"name","display_name":"Name","field_type":{"kind":"text"},)";
  // Absent `rules` would read as an empty list, but null is refused. `display_order` takes no
  // fraction, not even 2.0, and 9223372036854775808 is one more than an int64 can hold.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"ident":"n","field_type":{"kind":"memo"},"required":true,"unique":true})",
       "missing field `display_name`"},
      {R"({"ident":"n","display_name":"N","field_type":{"kind":"memo"},"required":true,"unique":true})",
       "missing field `display_order`"},
      {R"({"ident":"n","display_name":"N","required":true,"unique":true,"display_order":1})",
       "missing field `field_type`"},
      {"{" + head + R"("required":false,"unique":false,"display_order":0,"rules":null})",
       "invalid type: null, expected a sequence"},
      {"{" + head + R"("required":1,"unique":false,"display_order":0})",
       "invalid type: integer `1`, expected a boolean"},
      {"{" + head + R"("required":"true","unique":false,"display_order":0})",
       "invalid type: string \"true\", expected a boolean"},
      {"{" + head + R"("required":false,"unique":false,"display_order":2.0})",
       "invalid type: floating point `2.0`, expected i64"},
      {"{" + head + R"("required":false,"unique":false,"display_order":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + head +
           R"("required":false,"unique":false,"display_order":0,"field_type":{"kind":"memo"})",
       "duplicate field `field_type`"},
      {R"(["name","Name",{"kind":"text"},false,false])",
       "invalid length 5, expected struct FieldDef with 13 elements"},
      {"[]", "invalid length 0, expected struct FieldDef with 13 elements"},
      {R"("name")", "invalid type: string \"name\", expected struct FieldDef"},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    auto r = json::from_text<FieldDef>(text);
    // Only the start of the position is compared, so the column number itself is not pinned.
    EXPECT_TRUE(message_of(r).starts_with(message + " at line 1 column ")) << message_of(r);
  }
  // Repeating a member is refused even when both values agree.
  auto twice = json::from_text<FieldDef>(R"({"ident":"a","ident":"a"})");
  EXPECT_TRUE(message_of(twice).starts_with("duplicate field `ident`")) << message_of(twice);
  // All thirteen elements are valid here, so the fourteenth alone causes the refusal.
  auto too_long = json::from_tree<FieldDef>(nlohmann::json::parse(
      R"(["name","Name",{"kind":"text"},false,false,0,false,null,false,null,[],[],false,"more"])"));
  EXPECT_EQ(message_of(too_long), "invalid length 14, expected fewer elements in array");
  // The second definition stops after five elements, without `display_order`, and that fails the
  // whole list.
  auto list = json::from_text<std::vector<FieldDef>>(
      R"([["name","Name",{"kind":"text"},false,false,0],["name","Name",{"kind":"text"},false,false]])");
  EXPECT_FALSE(list.has_value());
}

TEST(FieldDefExport, HeadsACsvColumnWithTheFencedDisplayName) {
  // A cell is put in quotes when it holds a comma, a double quote, a line feed or a carriage
  // return, and inner quotes are doubled: The "net" becomes "The ""net""". Empty text, semicolons
  // and single quotes stay bare.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"Name", "Name"},
      {"", ""},
      {"Total, gross", "\"Total, gross\""},
      {"The \"net\"", "\"The \"\"net\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"back\r", "\"back\r\""},
      {"semi;colon 'quoted'", "semi;colon 'quoted'"},
  };
  for (const auto& [text, cell] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(export_::fenced(text), cell);
  }
}

}  // namespace
}  // namespace orvan::core
