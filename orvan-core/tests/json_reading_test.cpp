/*
 * Pins the lower part of the JSON layer: how text is parsed, how numbers are classified, how
 * values are named in messages and how whole numbers are read and written. Most parsing tests read
 * into Content, which takes whatever kind of value arrives, so a refusal there comes from the text
 * itself. Where the parsed-document road behaves differently, in error places, member order and
 * repeats, the same input is run through both. Other tests drive TextInput, Whole and Writer
 * directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/json/codec.hpp"
#include "json_sample.hpp"

namespace orvan::json {
namespace {

using sample::Item;
using sample::Shape;

// Reduces the outcome to one string, "ok" or the message, so that the accepting and refusing
// tables can use the same comparison.
std::string text_error(std::string_view text) {
  auto r = from_text<Content>(text);
  return r ? std::string("ok") : r.error().message;
}

// Places are part of the contract. Lines and columns count from one, but empty input is at column
// 0 because nothing was read. In the case with a line break, the second line is two spaces, "nul"
// and "]", and the bracket that breaks the word is column 6. Input that stops too early, such as
// "1.", is placed at its last character.
TEST(JsonTextReader, RefusesBadSyntaxWithItsPlace) {
  // The last four cases are broken UTF-8: a lead byte without its continuation, an encoded
  // surrogate, an overlong form and a code point above U+10FFFF. They are reported at column 2,
  // where the bad sequence starts, right after the opening quote.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,\n  nul]", "expected ident at line 2 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.text), c.message) << c.text;
}

TEST(JsonTextReader, AcceptsWhatJsonAllows) {
  const char* ok[] = {"null", " [true , false] \n", "{\"a\":{\"b\":[]}}", "-0", "1e-400",
                      "\"\\ud83d\\ude00 \xE2\x82\xAC \\/\"", "18446744073709551615", "1E+2"};
  for (const char* t : ok) EXPECT_EQ(text_error(t), "ok") << t;
}

// A whole number without a minus sign is Unsigned up to 18446744073709551615, and one with it is
// Signed down to -9223372036854775808. One step past either end turns into Float instead of
// failing. "-0" is Float too, since an integer could not keep the sign.
TEST(JsonTextReader, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {{"5", Kind::Unsigned},   {"-5", Kind::Signed},
               {"-0", Kind::Float},     {"1.0", Kind::Float},
               {"1e3", Kind::Float},    {"18446744073709551616", Kind::Float},
               {"-9223372036854775808", Kind::Signed}, {"-9223372036854775809", Kind::Float}};
  for (const auto& c : cases) {
    auto r = from_text<Content>(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->kind, c.kind) << c.text;
  }
  // The lowest value has no positive counterpart in 64 signed bits, so a reader that parsed the
  // digits as signed and then negated would overflow here.
  EXPECT_EQ(from_text<Content>("-9223372036854775808")->signed_value, INT64_MIN);
}

// nested(2) is "[[]]". The depth must not be negative, since it is converted to an unsigned
// length.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// 128 levels pass and the 129th opening bracket is refused, hence column 129. nlohmann::json
// parses the deeper text without complaint, so from_tree has to apply the limit itself; it has no
// text to point into, and its message carries no place.
TEST(JsonTextReader, LimitsNestingOnBothRoads) {
  EXPECT_TRUE(from_text<Content>(nested(128)));
  EXPECT_EQ(text_error(nested(129)), "recursion limit exceeded at line 1 column 129");
  auto deep = nlohmann::json::parse(nested(129));
  auto tree = from_tree<Content>(deep);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "recursion limit exceeded");
  EXPECT_TRUE(from_tree<Content>(nlohmann::json::parse(nested(128))));
}

// Content read from text keeps the three members b, a, b. nlohmann::json has already merged the
// repeats and sorted the names before from_tree starts, so what arrives is a = 2, then b = 3.
TEST(JsonTextReader, KeepsMemberOrderAndRepeatsWhereTheTreeDoesNot) {
  auto text = from_text<Content>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->members.size(), 3u);
  EXPECT_EQ(text->members[0].name, "b");
  auto tree = from_tree<Content>(nlohmann::json::parse(R"({"b":1,"a":2,"b":3})"));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->members.size(), 2u);
  EXPECT_EQ(tree->members[0].name, "a");
  EXPECT_EQ(tree->members[1].value.unsigned_value, 3u);
}

// Descriptions are rebuilt from the value, not copied from the input: 1e3 shows as 1000.0 and
// strings are escaped again. Sequences and maps are named by kind alone.
TEST(JsonDescribe, NamesTheValueMet) {
  struct Case {
    const char* text;
    const char* found;
  } cases[] = {
      {"null", "null"},           {"true", "boolean `true`"},
      {"-3", "integer `-3`"},     {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"}, {"1e3", "floating point `1000.0`"},
      {"-0", "floating point `-0.0`"}, {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
      {"[1]", "sequence"},        {"{}", "map"},
  };
  for (const auto& c : cases) {
    TextInput in(c.text);
    // One token is enough: for "[1]" it is the start of the sequence, and the rest is never read.
    auto t = in.next();
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(describe(*t), c.found) << c.text;
  }
}

TEST(JsonWhole, ReadsBothFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
    const char* message;
  } cases[] = {
      {"42", 42, ""},
      {"\"42\"", 42, ""},
      {"\" 42 \"", 42, ""},
      {"\"\\u00a042\\u3000\"", 42, ""},
      {"\"+42\"", 42, ""},
      {"\"0042\"", 42, ""},
      {"\"-0\"", 0, ""},
      {"\"-9223372036854775808\"", INT64_MIN, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"\"9223372036854775808\"", {}, "'9223372036854775808' is not a whole number"},
      {"\"4.2\"", {}, "'4.2' is not a whole number"},
      {"\"1e3\"", {}, "'1e3' is not a whole number"},
      {"\"\"", {}, "'' is not a whole number"},
      {"\"-\"", {}, "'-' is not a whole number"},
      {"\" 4 2\"", {}, "' 4 2' is not a whole number"},
      {"\"+-4\"", {}, "'+-4' is not a whole number"},
      {"42.0", {}, "data did not match any variant of untagged enum Written"},
      {"1e3", {}, "data did not match any variant of untagged enum Written"},
      {"-0", {}, "data did not match any variant of untagged enum Written"},
      {"9223372036854775808", {}, "data did not match any variant of untagged enum Written"},
      {"true", {}, "data did not match any variant of untagged enum Written"},
      {"null", {}, "data did not match any variant of untagged enum Written"},
  };
  for (const auto& c : cases) {
    TextInput in(c.text);
    auto t = in.next();
    ASSERT_TRUE(t) << c.text;
    std::int64_t n = 0;
    Read r = Whole::read(in, *t, n);
    // An empty expected value marks a refusal; n is compared only after a successful read.
    if (c.value) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(n, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
}

// 9007199254740991 is 2^53 - 1, the last magnitude before a double can no longer tell neighbouring
// integers apart. From 2^53 on, in both directions, the value is written as a string so that
// readers that store numbers as doubles cannot round it.
TEST(JsonWhole, WritesStringsFromTwoToTheFiftyThree) {
  struct Case {
    std::int64_t value;
    const char* text;
  } cases[] = {{9007199254740991, "9007199254740991"},
               {-9007199254740991, "-9007199254740991"},
               {9007199254740992, "\"9007199254740992\""},
               {-9007199254740992, "\"-9007199254740992\""},
               {INT64_MAX, "\"9223372036854775807\""},
               {INT64_MIN, "\"-9223372036854775808\""}};
  for (const auto& c : cases) {
    std::string out;
    Writer w(&out);
    Whole::write(w, c.value);
    EXPECT_EQ(out, c.text);
    // Reading the output back shows that both written forms, number and string, return the same
    // value.
    TextInput in(out);
    auto t = in.next();
    std::int64_t back = 0;
    ASSERT_TRUE(Whole::read(in, *t, back));
    EXPECT_EQ(back, c.value);
  }
}

}  // namespace
}  // namespace orvan::json
