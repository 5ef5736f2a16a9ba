/*
 * Checks how a Value is written as JSON and read back along three routes: straight from text, from
 * a parsed nlohmann document, and from content buffered out of a text. Small helpers turn a
 * reading into one string, either the value written again or the refusal, so a table row can state
 * its expected outcome once and check_roads can hold the three routes against it. Exact output and
 * round trips are tested apart from those tables, as are lists, optionals and maps of values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tree.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {
namespace {

using FieldValues = std::map<Identifier, Value>;

using json::from_text;
using json::to_text;

// What a road gives for `text`: the value written back, or the refusal.
template <class T>
std::string on_text(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? to_text(*r) : "refused: " + r.error().message;
}

template <class T>
std::string on_tree(std::string_view text) {
  // nlohmann's parse throws on malformed text instead of returning an error, so inputs given to
  // this helper must be well-formed JSON. The refusals it reports come from from_tree, after
  // parsing has succeeded.
  auto r = json::from_tree<T>(nlohmann::json::parse(text));
  return r ? to_text(*r) : "refused: " + r.error().message;
}

// Content buffered in text order, as a record holds a member it cannot read yet.
template <class T>
std::string on_buffer(std::string_view text) {
  json::TextInput in(text);
  auto held = in.capture();
  // A failure to capture gets its own prefix, so a row expecting "refused: " cannot pass because
  // the text failed to buffer before from_content was reached.
  if (!held) return "unparsed: " + held.error().message;
  auto r = json::from_content<T>(*held);
  return r ? to_text(*r) : "refused: " + r.error().message;
}

std::string without_place(std::string s) {
  if (auto at = s.find(" at line "); at != std::string::npos) s.erase(at);
  return s;
}

// The last two members are overrides: left null, they make check_roads expect `result` on that
// road too. Rows are filled by position, so one that sets `buffered` must also give `on_tree`,
// even when the two are equal.
struct Case {
  const char* input;
  const char* result;              // written back, or the refusal without its place
  const char* on_tree = nullptr;   // where the parsed document differs (it keeps last repeats)
  const char* buffered = nullptr;  // where buffered content differs from the text road
};

// Runs each input down the three roads. The place is stripped from the text road's outcome alone;
// the buffered and tree outcomes are compared as they are, so a refusal there that named a line
// and column would fail the row.
void check_roads(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string text = on_text<Value>(c.input);
    EXPECT_EQ(without_place(text), c.result) << "text road: " << c.input;
    // Stripping the place above would also hide its absence, so it is checked separately here. The
    // line is fixed at 1, which means inputs in these tables must not contain a raw line break
    // ahead of the fault.
    if (text.starts_with("refused")) {
      EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << c.input;
    }
    EXPECT_EQ(on_buffer<Value>(c.input), c.buffered ? c.buffered : c.result)
        << "buffered: " << c.input;
    EXPECT_EQ(on_tree<Value>(c.input), c.on_tree ? c.on_tree : c.result)
        << "tree road: " << c.input;
  }
}

// Pins the exact bytes written. Integers up to 9007199254740991 (2^53 - 1) either side of zero are
// JSON numbers; from 9007199254740992 on they become strings, because a reader that keeps numbers
// as doubles can no longer tell neighbours apart. Infinity and NaN have no JSON number and are
// written as null.
TEST(ValueJson, WritesTypeFirstAndNullWithoutValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    Value value;
    const char* text;
  };
  const std::vector<Row> rows = {
      {Value::null(), R"({"type":"null"})"},
      {Value::text("a\"b\\c\n\t\x01\x1f é"),
       R"({"type":"text","value":"a\"b\\c\n\t\u0001\u001f é"})"},
      {Value::text(""), R"({"type":"text","value":""})"},
      {Value::integer(0), R"({"type":"integer","value":0})"},
      {Value::integer(9007199254740991), R"({"type":"integer","value":9007199254740991})"},
      {Value::integer(-9007199254740991), R"({"type":"integer","value":-9007199254740991})"},
      {Value::integer(9007199254740992), R"({"type":"integer","value":"9007199254740992"})"},
      {Value::integer(-9007199254740992), R"({"type":"integer","value":"-9007199254740992"})"},
      {Value::integer(INT64_MAX), R"({"type":"integer","value":"9223372036854775807"})"},
      {Value::integer(INT64_MIN), R"({"type":"integer","value":"-9223372036854775808"})"},
      {Value::number(1.5), R"({"type":"number","value":1.5})"},
      {Value::number(0.1), R"({"type":"number","value":0.1})"},
      {Value::number(inf), R"({"type":"number","value":null})"},
      {Value::number(std::nan("")), R"({"type":"number","value":null})"},
      {Value::boolean(true), R"({"type":"boolean","value":true})"},
      {Value::decimal("1.50"), R"({"type":"decimal","value":"1.50"})"},
      {Value::date("2024-02-29"), R"({"type":"date","value":"2024-02-29"})"},
      {Value::time("09:30:00"), R"({"type":"time","value":"09:30:00"})"},
      {Value::timestamp("2024-05-01 09:30:00"),
       R"({"type":"timestamp","value":"2024-05-01 09:30:00"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(to_text(row.value), row.text) << row.value.diagnostic();
    EXPECT_EQ(json::text_size(row.value), std::string_view(row.text).size())
        << row.value.diagnostic();
  }
}

// The tree writer has to switch from number to string at the same integer as the text writer, so
// one value is taken from either side of that limit.
TEST(ValueJson, WritesTheSameIntoATree) {
  auto small = json::to_tree(Value::integer(-9007199254740991));
  EXPECT_TRUE(small["value"].is_number_integer());
  EXPECT_EQ(small["value"].get<std::int64_t>(), -9007199254740991);
  auto large = json::to_tree(Value::integer(9007199254740992));
  ASSERT_TRUE(large["value"].is_string());
  EXPECT_EQ(large["value"].get<std::string>(), "9007199254740992");
  EXPECT_EQ(json::to_tree(Value::null()), nlohmann::json::parse(R"({"type":"null"})"));
  // nlohmann treats 2 and 2.0 as equal when comparing, so the test asks for the stored kind. A
  // whole number kept as an integer would lose its decimal point when dumped.
  EXPECT_TRUE(json::to_tree(Value::number(2))["value"].is_number_float());
  // What the tree holds reads back on the tree road as the same value.
  for (const auto& v :
       {Value::text("é\n"), Value::integer(INT64_MIN), Value::boolean(true), Value::number(0.1)}) {
    auto back = json::from_tree<Value>(json::to_tree(v));
    ASSERT_TRUE(back) << v.diagnostic();
    EXPECT_EQ(*back, v);
  }
}

// Infinity and NaN are left out because they are written as null, which the number reader refuses.
// The dates and times are deliberately malformed: JSON reading takes their text unchecked, and
// calendar rules apply when a value is stored in a field.
TEST(ValueJson, ReadsBackWhatItWrites) {
  const std::vector<Value> values = {
      Value::null(),           Value::text("x\"y\u00e9"),  Value::integer(INT64_MIN),
      Value::integer(-5),      Value::integer(1LL << 60),  Value::number(-0.0),
      Value::number(1e300),    Value::number(5e-324),      Value::boolean(false),
      Value::decimal("-0.05"), Value::date("not checked"), Value::time("9"),
      Value::timestamp("x"),
  };
  for (const auto& v : values) {
    auto text = to_text(v);
    auto back = from_text<Value>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    // Plain equality regards 0.0 and -0.0 as the same, so it could not show a lost sign. The
    // diagnostics are compared instead, and then the text written a second time.
    EXPECT_EQ(back->diagnostic(), v.diagnostic()) << text;
    EXPECT_EQ(to_text(*back), text);
  }
}

// When "value" comes before "type", its content has to be kept until the tag says how to read it.
// Other members are skipped wherever they stand, names are case-sensitive, and a missing type is
// reported ahead of any complaint about the value. A null may omit its value or give null, but 0,
// "" and false are refused.
TEST(ValueJson, ReadsTheObjectFormInEitherOrder) {
  // A repeated member is refused by the text and buffered roads, which see both copies. The parsed
  // document has already dropped the first, so {"value":"x","value":"y"} with type text reads
  // there as "y"; those rows fill `on_tree`.
  check_roads({
      {R"({"type":"null"})", R"({"type":"null"})"},
      {R"({"type":"null","value":null})", R"({"type":"null"})"},
      {R"({"value":null,"type":"null"})", R"({"type":"null"})"},
      {R"({"value":"x","type":"text"})", R"({"type":"text","value":"x"})"},
      {R"({"other":[1,{"a":2}],"type":"text","more":null,"value":"x","last":{}})",
       R"({"type":"text","value":"x"})"},
      {R"({"type":{"date":null},"value":"2024-01-01"})", R"({"type":"date","value":"2024-01-01"})"},
      {R"({"type":"date","value":"whatever"})", R"({"type":"date","value":"whatever"})"},
      {R"({"type":"null","value":0})",
       "refused: invalid type: integer `0`, expected unit variant Value::Null"},
      {R"({"type":"null","value":""})",
       "refused: invalid type: string \"\", expected unit variant Value::Null"},
      {R"({"type":"null","value":false})",
       "refused: invalid type: boolean `false`, expected unit variant Value::Null"},
      {R"({})", "refused: missing field `type`"},
      {R"({"value":5})", "refused: missing field `type`"},
      {R"({"Type":"text","value":"x"})", "refused: missing field `type`"},
      {R"({"type":"text"})", "refused: missing field `value`"},
      {R"({"type":"Text","value":"x"})",
       "refused: unknown variant `Text`, expected one of `null`, `text`, `integer`, `number`, "
       "`boolean`, "
       "`decimal`, `date`, `time`, `timestamp`"},
      {R"({"type":"text","type":"text","value":"x"})", "refused: duplicate field `type`",
       R"({"type":"text","value":"x"})"},
      {R"({"type":"text","value":"x","value":"y"})", "refused: duplicate field `value`",
       R"({"type":"text","value":"y"})"},
      {R"({"value":"x","value":"y","type":"text"})", "refused: duplicate field `value`",
       R"({"type":"text","value":"y"})"},
      {"5", "refused: invalid type: integer `5`, expected adjacently tagged enum Value"},
      {R"("text")",
       "refused: invalid type: string \"text\", expected adjacently tagged enum Value"},
      {"null", "refused: invalid type: null, expected adjacently tagged enum Value"},
  });
}

// Integers may come as a JSON integer or as a string, which is trimmed and may have a plus sign or
// leading zeros: " 42" with a trailing no-break space gives 42. A literal with a fraction or
// exponent is refused even when whole, such as 42.0 or 1e3. The leniency is for integers: a number
// takes 3 and writes 3.0, but refuses "3".
TEST(ValueJson, ReadsContentByTag) {
  // The two ways of writing an integer fail with different messages. 9223372036854775808, one past
  // the 64-bit maximum, is "not a whole number" as a string, but matches no variant of Written as
  // a bare literal.
  check_roads({
      {R"({"type":"integer","value":42})", R"({"type":"integer","value":42})"},
      {R"({"type":"integer","value":"42"})", R"({"type":"integer","value":42})"},
      {R"({"type":"integer","value":" 42\u00a0"})", R"({"type":"integer","value":42})"},
      {R"({"type":"integer","value":"+42"})", R"({"type":"integer","value":42})"},
      {R"({"type":"integer","value":"0042"})", R"({"type":"integer","value":42})"},
      {R"({"type":"integer","value":"-0"})", R"({"type":"integer","value":0})"},
      {R"({"type":"integer","value":"-9223372036854775808"})",
       R"({"type":"integer","value":"-9223372036854775808"})"},
      {R"({"type":"integer","value":9223372036854775807})",
       R"({"type":"integer","value":"9223372036854775807"})"},
      {R"({"type":"integer","value":"9223372036854775808"})",
       "refused: '9223372036854775808' is not a whole number"},
      {R"({"type":"integer","value":"4.2"})", "refused: '4.2' is not a whole number"},
      {R"({"type":"integer","value":"1e3"})", "refused: '1e3' is not a whole number"},
      {R"({"type":"integer","value":""})", "refused: '' is not a whole number"},
      {R"({"type":"integer","value":"-"})", "refused: '-' is not a whole number"},
      {R"({"type":"integer","value":" 4 2 "})", "refused: ' 4 2 ' is not a whole number"},
      {R"({"type":"integer","value":42.0})",
       "refused: data did not match any variant of untagged enum Written"},
      {R"({"type":"integer","value":1e3})",
       "refused: data did not match any variant of untagged enum Written"},
      // The parsed document already holds -0 as the integer 0.
      {R"({"type":"integer","value":-0})",
       "refused: data did not match any variant of untagged enum Written",
       R"({"type":"integer","value":0})"},
      {R"({"type":"integer","value":9223372036854775808})",
       "refused: data did not match any variant of untagged enum Written"},
      {R"({"type":"integer","value":true})",
       "refused: data did not match any variant of untagged enum Written"},
      {R"({"type":"integer","value":null})",
       "refused: data did not match any variant of untagged enum Written"},
      {R"({"type":"number","value":3})", R"({"type":"number","value":3.0})"},
      {R"({"type":"number","value":-2.5e-3})", R"({"type":"number","value":-0.0025})"},
      {R"({"type":"number","value":"3"})", "refused: invalid type: string \"3\", expected f64"},
      {R"({"type":"number","value":null})", "refused: invalid type: null, expected f64"},
      {R"({"type":"boolean","value":"true"})",
       "refused: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"boolean","value":1})", "refused: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"decimal","value":12.5})",
       "refused: invalid type: floating point `12.5`, expected a string"},
      {R"({"type":"date","value":20240101})",
       "refused: invalid type: integer `20240101`, expected a string"},
      {R"({"type":"time","value":null})", "refused: invalid type: null, expected a string"},
      {R"({"type":"timestamp","value":["2024"]})",
       "refused: invalid type: sequence, expected a string"},
      {R"({"type":"text","value":{"a":1}})", "refused: invalid type: map, expected a string"},
  });
}

// The array form is exactly a tag followed by its content. Unlike the object form, null cannot
// leave its content out: ["null"] is refused for having length 1, while {"type":"null"} is
// accepted.
TEST(ValueJson, ReadsTheArrayForm) {
  check_roads({
      {R"(["integer",5])", R"({"type":"integer","value":5})"},
      {R"(["null",null])", R"({"type":"null"})"},
      {R"(["text","a"])", R"({"type":"text","value":"a"})"},
      {R"(["null"])", "refused: invalid length 1, expected adjacently tagged enum Value"},
      {R"([])", "refused: invalid length 0, expected adjacently tagged enum Value"},
      {R"([5,1])", "refused: invalid type: integer `5`, expected variant identifier"},
      {R"(["real",1])",
       "refused: unknown variant `real`, expected one of `null`, `text`, `integer`, `number`, "
       "`boolean`, "
       "`decimal`, `date`, `time`, `timestamp`"},
      // Text stops at the first extra element; a held tree knows how many there are.
      {R"(["text","a","b"])", "refused: trailing characters",
       "refused: invalid length 3, expected fewer elements in array",
       "refused: invalid length 3, expected fewer elements in array"},
  });
}

TEST(ValueJson, AWholeTextMayEndOnlyInBlanks) {
  auto ok = from_text<Value>("{\"type\":\"integer\",\"value\":7} \t\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Value::integer(7));
  // The value itself is complete and valid here, so the refusal can come only from what follows
  // it.
  auto bad = from_text<Value>(R"({"type":"integer","value":7} x)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(without_place(bad.error().message), "trailing characters");
}

TEST(ValueJson, ListsOptionalsAndMaps) {
  using List = std::vector<Value>;
  List list{Value::integer(1), Value::null(), Value::text("a")};
  EXPECT_EQ(to_text(list),
            R"([{"type":"integer","value":1},{"type":"null"},{"type":"text","value":"a"}])");
  EXPECT_EQ(to_text(List{}), "[]");
  EXPECT_EQ(to_text(std::vector<List>{list, {}}),
            R"([[{"type":"integer","value":1},{"type":"null"},{"type":"text","value":"a"}],[]])");
  // This calls on_text directly and keeps the place in the expected string, so the exact column is
  // checked, not just its presence.
  EXPECT_EQ(on_text<List>(R"({"type":"null"})"),
            "refused: invalid type: map, expected a sequence at line 1 column 1");
  // The first element is valid and the second is not: one bad element refuses the whole list, with
  // the element's own message and no index added.
  EXPECT_EQ(on_tree<List>(R"([{"type":"null"},{"type":"integer"}])"),
            "refused: missing field `value`");

  // Null is an absent value; the tagged null is a present one.
  auto absent = from_text<std::optional<Value>>("null");
  // Two layers are checked in turn: the outer result says the reading succeeded, the inner
  // optional whether a value was there. The tagged null adds a third, a value that is itself null.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto present = from_text<std::optional<Value>>(R"({"type":"null"})");
  ASSERT_TRUE(present);
  ASSERT_TRUE(present->has_value());
  EXPECT_TRUE((*present)->is_null());
  EXPECT_EQ(to_text(std::optional<Value>{}), "null");

  // "b" is listed first but "_id" is written first, because the map hands out its entries in the
  // order of its keys, not of insertion.
  const FieldValues row{{Identifier("b"), Value::integer(2)},
                        {Identifier("_id"), Value::integer(1)}};
  EXPECT_EQ(to_text(row),
            R"({"_id":{"type":"integer","value":1},"b":{"type":"integer","value":2}})");
  // Counting from 1, column 32 is the digit 1 after "value":, so the place points at the offending
  // content inside the entry and not at the start of the entry or the map.
  EXPECT_EQ(on_text<FieldValues>(R"({"a":{"type":"boolean","value":1}})"),
            "refused: invalid type: integer `1`, expected a boolean at line 1 column 32");
}

TEST(ValueJson, ListsAsKeysMatchByTheirText) {
  // Crosstab headings: two keys match when their texts are equal.
  std::vector<Value> a{Value::text("x"), Value::integer(2)};
  std::vector<Value> b{Value::text("x"), Value::integer(2)};
  std::vector<Value> c{Value::text("x"), Value::number(2)};
  EXPECT_EQ(to_text(a), to_text(b));
  // The integer 2 and the number 2 differ in their tag and also in their digits, 2 against 2.0, so
  // keys built from them stay apart.
  EXPECT_NE(to_text(a), to_text(c));
}

}  // namespace
}  // namespace orvan::core
