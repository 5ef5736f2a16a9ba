// The JSON form of finds on both roads: JSON text (members in text order, repeats
// refused, a place in refusals) and a parsed document (members by name, the last repeat
// kept).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

// Feeds the same find to two readers, from JSON text and from a parsed nlohmann document, and
// compares the values, written forms and refusals they give. Most tests are tables: each row holds
// the given JSON and what must come of it, and the row's text is streamed into the failure so that
// it can be told from its neighbours. Refusals are compared with care for the road, because the
// text reader adds a place to its message and the document reader does not. The last test takes a
// third way in, through content captured from a text input and read afterwards.
json::Result<Find> by_text(const std::string& text) { return json::from_text<Find>(text); }
json::Result<Find> by_tree(const std::string& text) {
  return json::from_tree<Find>(nlohmann::json::parse(text));
}

// Leaves out the request's `omit`, so a find built here also relies on the default: it is written
// back with "omit":false.
std::string criterion_find(const std::string& criterion) {
  return R"({"requests":[{"criteria":[)" + criterion + "]}]}";
}

// Arrays may stand for objects, with members taken by position. In [[[[],true]]] the outer array
// is the find, the next its list of requests, and [[],true] a request with no criteria and omit
// set. Unknown members are skipped, missing ones take their defaults, and a test may be a name or
// a map with that name as its single key.
TEST(FindJson, AcceptedFormsReadAlikeOnBothRoadsAndWriteTheirCompactForm) {
  struct Case {
    std::string given;
    std::string written;
  };
  const std::string empty_request = R"({"requests":[{"criteria":[],"omit":false}]})";
  // For a test without an operand, a null `value` counts as none and is dropped on writing. A
  // typed null, {"type":"null"}, is a real operand and stays.
  const Case cases[] = {
      {"{}", R"({"requests":[]})"},
      {"[]", R"({"requests":[]})"},
      {"[[]]", R"({"requests":[]})"},
      {R"({"requests":[{}]})", empty_request},
      {"[[[]]]", empty_request},
      {R"([[[[],true]]])", R"({"requests":[{"criteria":[],"omit":true}]})"},
      {R"({"requests":[{"criteria":[],"omit":true}],"x":[1,{"y":null}]})",
       R"({"requests":[{"criteria":[],"omit":true}]})"},
      {criterion_find(R"({"field":"notes","test":"empty","value":null})"),
       R"({"requests":[{"criteria":[{"field":"notes","test":"empty"}],"omit":false}]})"},
      {criterion_find(R"({"field":"notes","test":{"not_empty":null}})"),
       R"({"requests":[{"criteria":[{"field":"notes","test":"not_empty"}],"omit":false}]})"},
      {criterion_find(R"({"field":"age","test":{"is":{}},"value":{"type":"integer","value":3}})"),
       R"({"requests":[{"criteria":[{"field":"age","test":"is","value":{"type":"integer","value":3}}],"omit":false}]})"},
      {criterion_find(R"({"field":"notes","test":{"empty":{}}})"),
       R"({"requests":[{"criteria":[{"field":"notes","test":"empty"}],"omit":false}]})"},
      {criterion_find(R"({"value":"ab","field":"name","test":"contains","extra":1})"),
       R"({"requests":[{"criteria":[{"field":"name","test":"contains","value":"ab"}],"omit":false}]})"},
      {criterion_find(R"({"field":"age","value":{"type":"null"},"test":"is"})"),
       R"({"requests":[{"criteria":[{"field":"age","test":"is","value":{"type":"null"}}],"omit":false}]})"},
      {criterion_find(
           R"({"field":"born","test":"between","value":{"to":{"type":"date","value":"1959-12-31"},"x":1,"from":{"type":"date","value":"1950-01-01"}}})"),
       R"({"requests":[{"criteria":[{"field":"born","test":"between","value":{"from":{"type":"date","value":"1950-01-01"},"to":{"type":"date","value":"1959-12-31"}}}],"omit":false}]})"},
  };
  for (const auto& c : cases) {
    auto text = by_text(c.given);
    auto tree = by_tree(c.given);
    ASSERT_TRUE(text.has_value()) << c.given << ": " << text.error().message;
    ASSERT_TRUE(tree.has_value()) << c.given << ": " << tree.error().message;
    // With both results equal, the checks of the written form below need only one of them.
    EXPECT_EQ(*text, *tree) << c.given;
    EXPECT_EQ(json::to_text(*text), c.written) << c.given;
    // The computed size must agree with the real text to the byte, so a change to the writer needs
    // the same change in the size count.
    EXPECT_EQ(json::text_size(*text), c.written.size()) << c.given;
  }
}

// The given text is already in compact form with its members in written order, which is why it can
// be compared with the output unchanged at the end.
TEST(FindJson, ThePartsExampleReadsAsItsTwoRequests) {
  const std::string text =
      R"({"requests":[{"criteria":[{"field":"city","test":"is","value":{"type":"text","value":"Bergen"}},{"field":"born","test":"between","value":{"from":{"type":"date","value":"1950-01-01"},"to":{"type":"date","value":"1959-12-31"}}}],"omit":false},{"criteria":[{"field":"notes","test":"empty"}],"omit":true}]})";
  auto find = by_text(text);
  ASSERT_TRUE(find.has_value()) << find.error().message;
  ASSERT_EQ(find->requests.size(), 2u);
  const auto& first = find->requests[0];
  EXPECT_FALSE(first.omit);
  // Stops here when the count is off, since the lines below index into the criteria.
  ASSERT_EQ(first.criteria.size(), 2u);
  EXPECT_EQ(first.criteria[0].field, Identifier("city"));
  // The `core::` is needed: a TEST body is a member of a class derived from ::testing::Test, so a
  // bare `Test` would name the GoogleTest class.
  EXPECT_EQ(first.criteria[0].test, core::Test(test::Is{Value::text("Bergen")}));
  EXPECT_EQ(first.criteria[1].test,
            core::Test(test::Between{Value::date("1950-01-01"), Value::date("1959-12-31")}));
  EXPECT_TRUE(find->requests[1].omit);
  EXPECT_EQ(find->requests[1].criteria[0].test, core::Test(test::Empty{}));
  EXPECT_EQ(json::to_text(*find), text);
}

TEST(FindJson, EveryKindOfTestWritesAndReadsBackEqual) {
  // One entry for each of the thirteen kinds that the refusal test lists by name; a new kind
  // belongs in both places. The operands also differ in type, and a"b\c needs escapes for its
  // quote and its backslash.
  const core::Test tests[] = {
      test::Is{Value::integer(3)},
      test::IsNot{Value::null()},
      test::LessThan{Value::decimal("1.50")},
      test::AtMost{Value::text("m")},
      test::MoreThan{Value::number(2.5)},
      test::AtLeast{Value::timestamp("2024-01-01 10:00:00")},
      test::Between{Value::integer(10), Value::integer(20)},
      test::Contains{"a\"b\\c"},
      test::StartsWith{"x%"},
      test::EndsWith{"_y"},
      test::Matches{"a*b?"},
      test::Empty{},
      test::NotEmpty{},
  };
  Find find;
  // A request with no criteria but omit set must survive the round trip as well, as it differs
  // from a default request.
  find.requests.push_back(Request{{}, true});
  for (const auto& t : tests)
    find.requests.push_back(Request{{Criterion{Identifier("f"), t}}, false});
  std::string text = json::to_text(find);
  auto again = by_text(text);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, find);
  auto tree = by_tree(text);
  ASSERT_TRUE(tree.has_value()) << tree.error().message;
  EXPECT_EQ(*tree, find);
  // Writing what was read gives the same bytes again, so saving a find repeatedly does not change
  // it.
  EXPECT_EQ(json::to_text(*again), text);
}

// Wording is part of what is checked here: changing a message, or the order of the kinds in it,
// breaks these rows.
TEST(FindJson, RefusalsNameWhatWentWrong) {
  struct Case {
    std::string given;
    std::string refusal;
  };
  // The order matters, as the whole list is compared as it appears in the message.
  const std::string kinds =
      "one of `is`, `is_not`, `less_than`, `at_most`, `more_than`, `at_least`, `between`, "
      "`contains`, `starts_with`, `ends_with`, `matches`, `empty`, `not_empty`";
  // Several rows fix which fault wins. {"test":"IS","value":1} has both an unknown test and no
  // field, and the missing field is reported. Null is not taken as absent for `requests`,
  // `criteria` or `omit`, though leaving them out is fine. A test without an operand refuses even
  // an empty string as its value.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Find"},
      {"null", "invalid type: null, expected struct Find"},
      {R"({"requests":["x"]})", "invalid type: string \"x\", expected struct Request"},
      {criterion_find("[]"), "invalid type: sequence, expected struct Criterion"},
      {R"({"requests":null})", "invalid type: null, expected a sequence"},
      {R"({"requests":[{"criteria":null}]})", "invalid type: null, expected a sequence"},
      {R"({"requests":[{"omit":null}]})", "invalid type: null, expected a boolean"},
      {R"({"requests":[{"omit":"true"}]})", "invalid type: string \"true\", expected a boolean"},
      {criterion_find(R"({"field":5,"test":"empty"})"),
       "invalid type: integer `5`, expected a string"},
      {criterion_find(R"({"test":"empty"})"), "missing field `field`"},
      {criterion_find(R"({"test":"IS","value":1})"), "missing field `field`"},
      {criterion_find(R"({"field":"a"})"), "missing field `test`"},
      {criterion_find(R"({"field":"a","value":{"type":"integer","value":1}})"),
       "missing field `test`"},
      {criterion_find(R"({"field":"age","test":"is"})"), "missing field `value`"},
      {criterion_find(R"({"field":"a","test":"contains"})"), "missing field `value`"},
      {criterion_find(R"({"field":"a","test":"between","value":{}})"), "missing field `from`"},
      {criterion_find(R"({"field":"a","test":"between","value":{"from":{"type":"null"}}})"),
       "missing field `to`"},
      {criterion_find(R"({"field":"age","test":"IS","value":{"type":"integer","value":3}})"),
       "unknown variant `IS`, expected " + kinds},
      {criterion_find(R"({"field":"a","test":{"Empty":null}})"),
       "unknown variant `Empty`, expected " + kinds},
      {criterion_find(R"({"field":"a","test":5})"),
       "invalid type: integer `5`, expected string or map"},
      {criterion_find(R"({"field":"a","test":null})"),
       "invalid type: null, expected string or map"},
      {criterion_find(R"({"field":"a","test":{}})"),
       "invalid value: map, expected map with a single key"},
      {criterion_find(R"({"field":"a","test":{"empty":null,"is":null}})"),
       "invalid value: map, expected map with a single key"},
      {criterion_find(R"({"field":"a","test":{"empty":1}})"),
       "invalid type: integer `1`, expected unit"},
      {criterion_find(R"({"field":"a","test":{"empty":[]}})"),
       "invalid type: sequence, expected unit"},
      {criterion_find(R"({"field":"a","test":"is","value":"3"})"),
       "invalid type: string \"3\", expected adjacently tagged enum Value"},
      {criterion_find(R"({"field":"a","test":"is","value":null})"),
       "invalid type: null, expected adjacently tagged enum Value"},
      {criterion_find(
           R"({"field":"a","test":"between","value":[{"type":"null"},{"type":"null"}]})"),
       "invalid type: sequence, expected struct variant Test::Between"},
      {criterion_find(R"({"field":"a","test":"between","value":null})"),
       "invalid type: null, expected struct variant Test::Between"},
      {criterion_find(R"({"field":"a","test":"contains","value":{"type":"text","value":"x"}})"),
       "invalid type: map, expected a string"},
      {criterion_find(R"({"field":"a","test":"matches","value":3})"),
       "invalid type: integer `3`, expected a string"},
      {criterion_find(R"({"field":"a","test":"empty","value":""})"),
       "invalid type: string \"\", expected unit variant Test::Empty"},
      {criterion_find(R"({"field":"a","test":"not_empty","value":1})"),
       "invalid type: integer `1`, expected unit variant Test::NotEmpty"},
  };
  for (const auto& c : cases) {
    auto text = by_text(c.given);
    auto tree = by_tree(c.given);
    ASSERT_FALSE(text.has_value()) << c.given;
    ASSERT_FALSE(tree.has_value()) << c.given;
    // rfind with start 0 finds the text only at the very beginning, so this is a prefix check. The
    // line and column that follow are left unchecked.
    EXPECT_EQ(text.error().message.rfind(c.refusal + " at line ", 0), 0u)
        << c.given << "\n  got: " << text.error().message;
    // A parsed document has no positions left, so the whole message is compared.
    EXPECT_EQ(tree.error().message, c.refusal) << c.given;
  }
}

// In [[],[]] the find has one member, the requests, so the second array is one too many. In
// [[[[],false,1]]] the request takes its criteria and omit, and the 1 is left over.
TEST(FindJson, ASurplusArrayElementIsRefusedOnBothRoads) {
  for (const std::string given : {"[[],[]]", "[[[[],false,1]]]"}) {
    auto text = by_text(given);
    auto tree = by_tree(given);
    ASSERT_FALSE(text.has_value()) << given;
    ASSERT_FALSE(tree.has_value()) << given;
    EXPECT_NE(tree.error().message.find("invalid length"), std::string::npos)
        << tree.error().message;
    // Other refusals put member names in backquotes, so finding none shows that the message speaks
    // of the length alone.
    EXPECT_EQ(tree.error().message.find('`'), std::string::npos) << "names no member";
  }
}

// The roads differ because the parser has already merged repeated names, keeping the last, before
// the document reader sees them. The text reader meets both and refuses the second.
TEST(FindJson, RepeatsAreRefusedInTextAndTheLastCountsInADocument) {
  struct Case {
    std::string given;
    std::string member;
  };
  // The rows with `value` ahead of `test` matter most: the operand's type is not known yet at that
  // point, and a repeat must still be noticed.
  const Case cases[] = {
      {R"({"requests":[],"requests":[{}]})", "requests"},
      {R"({"requests":[{"omit":true,"omit":false}]})", "omit"},
      {R"({"requests":[{"criteria":[],"criteria":[]}]})", "criteria"},
      {criterion_find(R"({"field":"a","field":"b","test":"empty"})"), "field"},
      {criterion_find(R"({"field":"a","test":"empty","test":"not_empty"})"), "test"},
      {criterion_find(R"({"field":"a","test":"contains","value":"x","value":"y"})"), "value"},
      {criterion_find(R"({"field":"a","value":"x","value":"y","test":"contains"})"), "value"},
      {criterion_find(R"({"field":"a","value":"x","test":"contains","test":"matches"})"), "test"},
      {criterion_find(
           R"({"field":"a","test":"between","value":{"from":{"type":"null"},"from":{"type":"null"},"to":{"type":"null"}}})"),
       "from"},
  };
  for (const auto& c : cases) {
    auto text = by_text(c.given);
    ASSERT_FALSE(text.has_value()) << c.given;
    EXPECT_EQ(text.error().message.rfind("duplicate field `" + c.member + "`", 0), 0u)
        << c.given << "\n  got: " << text.error().message;
    // Success alone is checked here; the finds after the loop look at which of the repeats was
    // kept.
    auto tree = by_tree(c.given);
    EXPECT_TRUE(tree.has_value()) << c.given << ": " << tree.error().message;
  }
  auto last = by_tree(R"({"requests":[{"omit":true,"omit":false}]})");
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->requests[0].omit);
  auto field = by_tree(criterion_find(R"({"field":"a","field":"b","test":"empty"})"));
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->requests[0].criteria[0].field, Identifier("b"));
}

TEST(FindJson, OfSeveralFaultsEachRoadReportsTheFirstItMeets) {
  // Text: the order of the text; a document: the order of the names.
  auto text = by_text(R"({"requests":[{"omit":1,"criteria":5}]})");
  auto tree = by_tree(R"({"requests":[{"omit":1,"criteria":5}]})");
  // The parsed document holds its members sorted by name, so `criteria` comes before `omit` there,
  // while the text gives `omit` first. The same input thus yields two different messages.
  ASSERT_FALSE(text.has_value());
  ASSERT_FALSE(tree.has_value());
  EXPECT_NE(text.error().message.find("expected a boolean"), std::string::npos)
      << text.error().message;
  EXPECT_EQ(tree.error().message, "invalid type: integer `5`, expected a sequence");

  // The two wrong values differ so that the message tells which bound was read first: `to` with 1
  // in the text, `from` with 2 in the document.
  const std::string between =
      criterion_find(R"({"field":"a","test":"between","value":{"to":1,"from":2}})");
  EXPECT_NE(by_text(between).error().message.find("integer `1`"), std::string::npos);
  EXPECT_NE(by_tree(between).error().message.find("integer `2`"), std::string::npos);

  // A criterion's field is reported before its test on both roads.
  const std::string both = criterion_find(R"({"test":5,"field":7})");
  // The text has the faulty test first, yet the 7 is reported. The text reader therefore cannot
  // refuse a test as soon as it meets it; the field has to be settled before.
  EXPECT_NE(by_text(both).error().message.find("integer `7`, expected a string"),
            std::string::npos);
  EXPECT_EQ(by_tree(both).error().message, "invalid type: integer `7`, expected a string");
}

// White space may surround the value, but a further character such as the x is refused even though
// the find before it is complete.
TEST(FindJson, AStoredDefinitionHoldsTheOneValueAndNothingAfterIt) {
  EXPECT_TRUE(by_text("  {\"requests\":[]} \n").has_value());
  auto trailing = by_text(R"({"requests":[]} x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_NE(trailing.error().message.find("trailing"), std::string::npos)
      << trailing.error().message;
}

TEST(FindJson, HeldContentReadsAsTheTextItCameFrom) {
  // A find held until the kind of its command is known keeps the text's order and repeats.
  auto held = [](const std::string& text) {
    json::TextInput in(text);
    auto content = in.capture();
    EXPECT_TRUE(content.has_value());
    return json::from_content<Find>(*content);
  };
  // The whole message is compared: the repeat is refused as in text, but without a place, since
  // captured content does not report one.
  EXPECT_EQ(held(R"({"requests":[{"omit":true,"omit":false}]})").error().message,
            "duplicate field `omit`");
  // The operand comes before the test that gives it meaning, so this order must work for held
  // content too.
  auto ok = held(criterion_find(R"({"value":"x","field":"a","test":"ends_with"})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->requests[0].criteria[0].test, core::Test(test::EndsWith{"x"}));
}

}  // namespace
}  // namespace orvan::core
