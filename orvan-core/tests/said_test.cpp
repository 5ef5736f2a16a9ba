/*
 * Tests a message made of a key and named text parameters, which part and list extend by
 * flattening nested messages into the same flat set of names. A nested message gives its key under
 * the part's name plus Key, and its parameters under that name plus a dot. Both calls return a
 * message, so they chain. The JSON cases check that the flat form is written sorted by name and
 * read back from objects or arrays, with params optional and key required.
 */
#include "orvan/core/said.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

using json::from_text;
using json::to_text;

// Gives the names in the order params holds them, which the expected lists show to be sorted as
// text.
std::vector<std::string> names(const Said& s) {
  std::vector<std::string> out;
  for (const auto& [n, v] : s.params) out.push_back(n);
  return out;
}

TEST(Said, FlatMessageKeepsTheLastOfARepeatedName) {
  Said s("k", {{"b", "1"}, {"a", "2"}, {"b", "3"}});
  EXPECT_EQ(s.key, "k");
  EXPECT_EQ(to_text(s), R"({"key":"k","params":{"a":"2","b":"3"}})");
  EXPECT_EQ(to_text(Said("schema.noSuchField")), R"({"key":"schema.noSuchField","params":{}})");
}

TEST(Said, PartsFoldNestedMessagesUnderTheirName) {
  Said nested("expects.numbers");
  Said s = Said("value.wrongType", {{"field", "Qty"}}).part("expected", "numbers", nested);
  EXPECT_EQ(names(s), (std::vector<std::string>{"expected", "expectedKey", "field"}));
  EXPECT_EQ(s.params.at("expectedKey"), "expects.numbers");

  // A nested message's own flattened parts stay prefixed.
  Said inner = Said("inner.k", {{"x", "1"}}).part("inner", "in", Said("deep.k", {{"y", "2"}}));
  // inner already holds inner, innerKey, inner.y and x, so each gains the prefix "expected." and
  // the doubly nested y ends as expected.inner.y.
  Said outer = Said("outer.k").part("expected", "text", inner);
  EXPECT_EQ(
      to_text(outer),
      R"({"key":"outer.k","params":{"expected":"text","expected.inner":"in","expected.inner.y":"2",)"
      R"("expected.innerKey":"deep.k","expected.x":"1","expectedKey":"inner.k"}})");

  // A part named like an existing parameter replaces it; the original is left as it was.
  Said base("k", {{"field", "Old"}});
  Said changed = base.part("field", "New");
  EXPECT_EQ(changed.params.at("field"), "New");
  EXPECT_EQ(base.params.at("field"), "Old");
  // Without a nested message no pKey is added, which leaves one parameter.
  EXPECT_EQ(Said("k").part("p", "t", std::nullopt).params.size(), 1u);
}

TEST(Said, ListsCountAndNumberTheirItems) {
  Said s = Said("rule.oneOf", {{"field", "Colour"}}).list("values", {{"red", {}}, {"blue", {}}});
  EXPECT_EQ(
      to_text(s),
      R"({"key":"rule.oneOf","params":{"count":"2","field":"Colour","values.1":"red","values.2":"blue"}})");

  // Twelve items show that names sort as text and not by number: values.10 comes before values.2,
  // so item order has to be taken from the numbers, not from walking the names.
  std::vector<SaidItem> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back({"v" + std::to_string(i), {}});
  Said many = Said("k").list("values", twelve);
  EXPECT_EQ(names(many),
            (std::vector<std::string>{"count", "values.1", "values.10", "values.11", "values.12",
                                      "values.2", "values.3", "values.4", "values.5", "values.6",
                                      "values.7", "values.8", "values.9"}));
  EXPECT_EQ(many.params.at("count"), "12");

  Said empty = Said("k").list("values", {});
  EXPECT_EQ(to_text(empty), R"({"key":"k","params":{"count":"0"}})");

  // An item's own message flattens like a part's: a goes under names.1, its key under names.1Key
  // and z under names.1.z.
  Said nested = Said("k").list("names", {{"a", Said("n.k", {{"z", "9"}})}});
  EXPECT_EQ(names(nested),
            (std::vector<std::string>{"count", "names.1", "names.1.z", "names.1Key"}));

  // One count per message: a second list replaces it.
  Said two = Said("k").list("a", {{"x", {}}, {"y", {}}}).list("b", {{"z", {}}});
  // The first list's items stay, so count no longer tells how many names begin with a.
  EXPECT_EQ(two.params.at("count"), "1");
  EXPECT_EQ(two.params.at("a.2"), "y");
}

TEST(SaidJson, ReadsObjectsAndArrays) {
  struct Row {
    const char* input;
    const char* result;
  };
  // The result column holds either the rewritten JSON or the error. A repeated key member is
  // refused, yet a repeated name inside params keeps its last value, as the constructor does.
  const std::vector<Row> rows = {
      {R"({"key":"k"})", R"({"key":"k","params":{}})"},
      {R"({"params":{"b":"2","a":"1"},"key":"k","other":[1]})",
       R"({"key":"k","params":{"a":"1","b":"2"}})"},
      {R"({"key":"k","params":{"a":"1","a":"2"}})", R"({"key":"k","params":{"a":"2"}})"},
      {R"(["k"])", R"({"key":"k","params":{}})"},
      {R"(["k",{"a":"1"}])", R"({"key":"k","params":{"a":"1"}})"},
      {R"({"params":{}})", "missing field `key`"},
      {R"({"key":"k","params":{"n":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"key":"k","key":"j"})", "duplicate field `key`"},
      {R"([])", "invalid length 0, expected struct Said with 2 elements"},
      {R"("k")", "invalid type: string \"k\", expected struct Said"},
  };
  for (const auto& row : rows) {
    auto r = from_text<Said>(row.input);
    std::string got = r ? to_text(*r) : r.error().message;
    // Text errors end with their position, which is cut off so that rows compare the wording
    // alone.
    if (auto at = got.find(" at line "); at != std::string::npos) got.erase(at);
    EXPECT_EQ(got, row.result) << row.input;
  }
  // The parsed document keeps the last repeat, so only the text road sees a duplicate.
  auto tree = json::from_tree<Said>(nlohmann::json::parse(R"({"key":"k","key":"j"})"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->key, "j");
}

TEST(SaidJson, OptionalMessageNullIsAbsent) {
  EXPECT_EQ(to_text(std::optional<Said>{}), "null");
  auto absent = from_text<std::optional<Said>>("null");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(Said, DebugTextForLogs) {
  EXPECT_EQ(Said("k", {{"a", "x\"y"}}).debug_text(), R"(Said { key: "k", params: {"a": "x\"y"} })");
}

}  // namespace
}  // namespace orvan::core
