/*
 * Runs described records and tagged unions through both reading roads, text and parsed document,
 * and compares each outcome as a single string. An accepted input is written back, which tests
 * reader and writer together; a refused one yields its message. The tables assume that the roads
 * agree apart from the place in the text, and spell out the rows where they do not. Most of those
 * involve repeated names or surplus array elements. The record shapes come from json_sample.hpp.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/json/codec.hpp"
#include "json_sample.hpp"

namespace orvan::json {
namespace {

using sample::Figure;
using sample::Item;
using sample::Shape;

// Writing the value back shows defaults that were filled in and members that were dropped. The
// "refused: " prefix keeps a message from passing as a written value.
template <class T>
std::string on_text(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? to_text(*r) : "refused: " + r.error().message;
}

// The document is parsed before from_tree sees it, so repeated names have already collapsed to the
// last one, and malformed JSON would throw here instead of giving a refusal. The inputs must
// therefore be valid JSON.
template <class T>
std::string on_tree(std::string_view text) {
  auto r = from_tree<T>(nlohmann::json::parse(text));
  return r ? to_text(*r) : "refused: " + r.error().message;
}

struct Case {
  const char* input;
  const char* text_road;  // what reading the text gives: written back, or the refusal
  const char* tree_road;  // the same for the parsed document; nullptr: as the text road
                          // without the place
};

template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(on_text<T>(c.input), c.text_road) << c.input;
    std::string tree_expected;
    if (c.tree_road) {
      tree_expected = c.tree_road;
    } else {
      tree_expected = c.text_road;
      auto at = tree_expected.find(" at line ");
      if (at != std::string::npos) tree_expected.erase(at);
    }
    EXPECT_EQ(on_tree<T>(c.input), tree_expected) << c.input;
  }
}

// Only "table" must be present; the rest falls back to null, 1, [] and 0, and unknown members are
// skipped however deep they are. The id 9007199254740993 is above 2^53, so it is written as a
// string again, and a page of 4294967296 is one more than 32 bits hold.
TEST(JsonRecord, ReadsMembersByTheirPresence) {
  // In array form the elements fill the members in declared order, so ["t",7] sets table and limit
  // and leaves the defaults. With a sixth element the text road stops at the comma after the
  // fifth, column 14, while the tree road knows the length and reports 6.
  check<Item>({
      {R"({"table":"t"})", R"({"table":"t","limit":null,"page":1,"tags":[],"id":0})", nullptr},
      {R"({"id":"9007199254740993","tags":["a"],"page":3,"limit":5,"table":"t"})",
       R"({"table":"t","limit":5,"page":3,"tags":["a"],"id":"9007199254740993"})", nullptr},
      {R"({"table":"t","other":{"deep":[1,{"x":null}]},"limit":null})",
       R"({"table":"t","limit":null,"page":1,"tags":[],"id":0})", nullptr},
      {R"({"limit":1})", "refused: missing field `table` at line 1 column 11", nullptr},
      {R"({"table":"a","table":"b"})", "refused: duplicate field `table` at line 1 column 21",
       R"({"table":"b","limit":null,"page":1,"tags":[],"id":0})"},
      {R"({"table":5})", "refused: invalid type: integer `5`, expected a string at line 1 column 10",
       nullptr},
      {R"({"table":"t","page":-1})",
       "refused: invalid value: integer `-1`, expected u32 at line 1 column 22", nullptr},
      {R"({"table":"t","page":4294967296})",
       "refused: invalid value: integer `4294967296`, expected u32 at line 1 column 30", nullptr},
      {R"({"table":"t","tags":"a"})",
       "refused: invalid type: string \"a\", expected a sequence at line 1 column 23", nullptr},
      {R"({"table":"t","limit":1.5})",
       "refused: invalid type: floating point `1.5`, expected i64 at line 1 column 24", nullptr},
      {R"("t")", "refused: invalid type: string \"t\", expected struct Item at line 1 column 3",
       nullptr},
      {R"(["t",7])", R"({"table":"t","limit":7,"page":1,"tags":[],"id":0})", nullptr},
      {R"([])", "refused: invalid length 0, expected struct Item with 5 elements at line 1 column 2",
       nullptr},
      {R"(["t",7,2,[],1,"extra"])", "refused: trailing characters at line 1 column 14",
       "refused: invalid length 6, expected fewer elements in array"},
  });
}

// The tag may come after the value, which is then held until the variant is known. Held content
// keeps its repeats, so the doubled "table" is still refused, but at column 48, the end of the
// tag, where the held value is finally read. The document has lost the repeat and gives "u".
TEST(JsonRecord, AdjacentlyTaggedUnion) {
  // A variant without content accepts a missing or null value and nothing else, yet its array form
  // still needs both elements: ["nothing"] is refused. The tag can also be a map with a single key
  // whose value is null. Names are case-sensitive: "Type" counts as an unknown member, so the tag
  // is reported missing.
  check<Shape>({
      {R"({"type":"nothing"})", R"({"type":"nothing"})", nullptr},
      {R"({"type":"nothing","value":null})", R"({"type":"nothing"})", nullptr},
      {R"({"value":"x","type":"text"})", R"({"type":"text","value":"x"})", nullptr},
      {R"({"value":{"table":"t","table":"u"},"type":"item"})",
       "refused: duplicate field `table` at line 1 column 48",
       R"({"type":"item","value":{"table":"u","limit":null,"page":1,"tags":[],"id":0}})"},
      {R"({"type":{"whole":null},"value":"12"})", R"({"type":"whole","value":12})", nullptr},
      {R"(["whole",5])", R"({"type":"whole","value":5})", nullptr},
      {R"(["nothing",null])", R"({"type":"nothing"})", nullptr},
      {R"(["nothing"])", "refused: invalid length 1, expected adjacently tagged enum Shape at line 1 column 11", nullptr},
      {R"([])", "refused: invalid length 0, expected adjacently tagged enum Shape at line 1 column 2", nullptr},
      {R"(["text","a","b"])", "refused: trailing characters at line 1 column 12",
       "refused: invalid length 3, expected fewer elements in array"},
      {R"([5,1])", "refused: invalid type: integer `5`, expected variant identifier at line 1 column 2", nullptr},
      {R"({"type":"nothing","value":0})",
       "refused: invalid type: integer `0`, expected unit variant Shape::Nothing at line 1 column 27", nullptr},
      {R"({"type":"nothing","value":{}})",
       "refused: invalid type: map, expected unit variant Shape::Nothing at line 1 column 28", nullptr},
      {R"({"type":"text"})", "refused: missing field `value` at line 1 column 15", nullptr},
      {R"({"value":"x"})", "refused: missing field `type` at line 1 column 13", nullptr},
      {R"({})", "refused: missing field `type` at line 1 column 2", nullptr},
      {R"({"Type":"text","value":"x"})", "refused: missing field `type` at line 1 column 27", nullptr},
      {R"({"type":"Text","value":"x"})",
       "refused: unknown variant `Text`, expected one of `nothing`, `text`, `whole`, `item` at line 1 column 14",
       nullptr},
      {R"({"type":"text","type":"text","value":"x"})",
       "refused: duplicate field `type` at line 1 column 22",
       R"({"type":"text","value":"x"})"},
      {R"({"type":"text","value":"x","value":"y"})",
       "refused: duplicate field `value` at line 1 column 35",
       R"({"type":"text","value":"y"})"},
      // A tag of the wrong kind: the text road stops at the value, the tree names it.
      {R"({"type":7,"value":1})", "refused: expected value at line 1 column 9",
       "refused: invalid type: integer `7`, expected string or map"},
      {R"({"type":{"text":1},"value":"x"})",
       "refused: invalid type: integer `1`, expected unit variant at line 1 column 17", nullptr},
      {R"({"type":{},"value":"x"})",
       "refused: invalid length 0, expected map with a single key at line 1 column 10", nullptr},
      {R"(3)", "refused: invalid type: integer `3`, expected adjacently tagged enum Shape at line 1 column 1", nullptr},
  });
}

// Here the tag sits among the members, so the object is read to its end before the variant is
// chosen. Refusals on the text road therefore carry the place of the closing bracket, even for a
// repeated "kind": column 44 in that row, not the second key.
TEST(JsonRecord, InternallyTaggedUnion) {
  // A radius of 2 is written as 2.0 because the member is a double. An absent note is left out of
  // the output, unlike the limit of Item, which is written as null. The blank variant ignores
  // surplus members.
  check<Figure>({
      {R"({"radius":2,"kind":"circle"})", R"({"kind":"circle","radius":2.0})", nullptr},
      {R"({"kind":"label","text":"a"})", R"({"kind":"label","text":"a"})", nullptr},
      {R"({"kind":"label","text":"a","note":"n"})", R"({"kind":"label","text":"a","note":"n"})", nullptr},
      {R"({"kind":"blank","extra":1})", R"({"kind":"blank"})", nullptr},
      {R"({"kind":"square"})",
       "refused: unknown variant `square`, expected one of `circle`, `label`, `blank` at line 1 column 17",
       nullptr},
      {R"({"radius":2})", "refused: missing field `kind` at line 1 column 12", nullptr},
      {R"({"kind":"circle"})", "refused: missing field `radius` at line 1 column 17", nullptr},
      {R"({"kind":"circle","kind":"circle","radius":1})",
       "refused: duplicate field `kind` at line 1 column 44",
       R"({"kind":"circle","radius":1.0})"},
      {R"({"kind":"circle","radius":[1]})",
       "refused: invalid type: sequence, expected f64 at line 1 column 30", nullptr},
      {R"({"kind":"circle","radius":"big"})",
       "refused: invalid type: string \"big\", expected f64 at line 1 column 32", nullptr},
      {R"({"kind":1})", "refused: invalid type: integer `1`, expected variant identifier at line 1 column 10", nullptr},
      {R"([])", "refused: invalid type: sequence, expected internally tagged enum Figure at line 1 column 2", nullptr},
  });
}

// Circle does not set array_form, so a sequence is refused at its opening bracket, column 1,
// whether or not its contents would fit.
TEST(JsonRecord, ArraysOnlyWhereTheRecordAllowsThem) {
  check<sample::Circle>({
      {"[2]", "refused: invalid type: sequence, expected struct variant Figure::Circle at line 1 column 1",
       nullptr},
      {"[]", "refused: invalid type: sequence, expected struct variant Figure::Circle at line 1 column 1",
       nullptr},
      {"null", "refused: invalid type: null, expected struct variant Figure::Circle at line 1 column 4",
       nullptr},
  });
}

// A bare null leaves the optional empty, while the tagged form fills it with the Nothing variant,
// index 0. Merging the two would lose the difference between no value and a value that carries
// nothing.
TEST(JsonRecord, OptionalNullIsAbsentAndTaggedNullIsPresent) {
  auto absent = from_text<std::optional<Shape>>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto present = from_text<std::optional<Shape>>(R"({"type":"nothing"})");
  ASSERT_TRUE(present);
  ASSERT_TRUE(present->has_value());
  EXPECT_EQ((*present)->index(), 0u);
}

}  // namespace
}  // namespace orvan::json
