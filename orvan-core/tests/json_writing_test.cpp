/*
 * Checks that JSON text comes out right and that its size can be known without building it. Fixed
 * cases pin escaping, floating point numbers and comma placement, then seeded random values go
 * through to_text, text_size and from_text. A Writer given a string fills it, while one made
 * without a string only counts, so both uses are held to the same length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "orvan/core/json/codec.hpp"
#include "json_sample.hpp"

namespace orvan::json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    // Carries its own length, so the case with a zero byte in the middle keeps all three of its
    // bytes.
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"/ \xE2\x82\xAC \xF0\x9F\x98\x80", "\"/ \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_json(c.text), c.json);
    Writer counter;
    counter.string(c.text);
    EXPECT_EQ(counter.size(), std::string(c.json).size());
  }
}

TEST(JsonWriter, FloatsReadBackAsTheSameFloat) {
  double values[] = {0.0, -0.0, 1.0, 0.1, 1e300, -2.5e-308, 5e-324, 123456789.125,
                     std::numeric_limits<double>::max()};
  // -0.0 equals 0.0, so only the signbit check notices a lost minus sign. The kind check holds
  // whole values such as 1.0 to a text that still reads as Float.
  for (double v : values) {
    std::string out;
    Writer w(&out);
    w.number(v);
    auto back = from_text<Content>(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->kind, Kind::Float) << out;
    EXPECT_EQ(back->float_value, v) << out;
    EXPECT_EQ(std::signbit(back->float_value), std::signbit(v)) << out;
  }
  // JSON has no infinity or NaN, so both become null. The int 3 reaches number as a double and
  // keeps a fraction part, 3.0.
  std::string out;
  Writer w(&out);
  w.begin_array();
  w.number(std::numeric_limits<double>::infinity());
  w.number(std::nan(""));
  w.number(3);
  w.end_array();
  EXPECT_EQ(out, "[null,null,3.0]");
}

TEST(JsonWriter, PlacesCommasAndKeys) {
  std::string out;
  Writer w(&out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.string("x");
  w.end_array();
  w.key("b");
  w.null();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,{},[],"x"],"b":null})");
  EXPECT_EQ(w.size(), out.size());
}

// Random trees and records: the counted size is the text's length, and reading the text
// and writing it again gives the same bytes.
class Random {
 public:
  explicit Random(unsigned seed) : gen_(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
  std::string text() {
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\x01", "\x1f", "/",
                                   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "0", "\t"};
    std::string s;
    // Zero to seven pieces. Each piece is a complete UTF-8 sequence, so joining them cannot split
    // a character.
    for (int i = below(8); i > 0; --i) s += pieces[below(std::size(pieces))];
    return s;
  }
  std::int64_t whole() {
    // Small numbers from -500 to 499, non-negative values over the whole int64 range, the three
    // values around 2^53 where double stops holding each integer, and the two lowest int64 values.
    switch (below(4)) {
      case 0: return below(1000) - 500;
      case 1: return std::uniform_int_distribution<std::int64_t>()(gen_);
      case 2: return (std::int64_t{1} << 53) - 1 + below(3);
      default: return INT64_MIN + below(2);
    }
  }
  double real() {
    switch (below(3)) {
      case 0: return std::uniform_real_distribution<double>(-1e6, 1e6)(gen_);
      // Scales by 2^-1000 to 2^999: very small and very large magnitudes that stay finite, since
      // an infinity would be written as null.
      case 1: return std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(gen_), below(2000) - 1000);
      default: return below(100) / 8.0;
    }
  }
  Content content(int depth) {
    Content c;
    // Past depth 4 only the six leaf kinds are drawn, which ends the recursion: the deepest array
    // or object sits at depth 4 and its children at depth 5.
    int kind = depth > 4 ? below(6) : below(8);
    switch (kind) {
      case 0: c.kind = Kind::Null; break;
      case 1: c.kind = Kind::Boolean; c.boolean = below(2); break;
      case 2: {
        std::int64_t n = whole();
        if (n < 0) { c.kind = Kind::Signed; c.signed_value = n; }
        else { c.kind = Kind::Unsigned; c.unsigned_value = static_cast<std::uint64_t>(n); }
        break;
      }
      case 3: c.kind = Kind::Float; c.float_value = real(); break;
      case 4:
      case 5: c.kind = Kind::String; c.text = text(); break;
      case 6:
        c.kind = Kind::Array;
        for (int i = below(4); i > 0; --i) c.items.push_back(content(depth + 1));
        break;
      default:
        c.kind = Kind::Object;
        // Keys can repeat, the empty one above all, so the bytes survive a round trip only if the
        // reader keeps repeated members in order.
        for (int i = below(4); i > 0; --i) c.members.push_back(Member{text(), content(depth + 1)});
    }
    return c;
  }
  sample::Item item() {
    sample::Item it;
    it.table = text();
    if (below(2)) it.limit = whole();
    it.page = static_cast<std::uint32_t>(below(100000));
    for (int i = below(3); i > 0; --i) it.tags.push_back(text());
    it.id = whole();
    return it;
  }
  sample::Shape shape() {
    switch (below(4)) {
      case 0: return sample::Nothing{};
      case 1: return text();
      case 2: return whole();
      default: return item();
    }
  }
  sample::Figure figure() {
    switch (below(3)) {
      case 0: return sample::Circle{real()};
      case 1: {
        sample::Label l{text(), {}};
        if (below(2)) l.note = text();
        return l;
      }
      default: return sample::Blank{};
    }
  }

 private:
  std::mt19937 gen_;
};

// Compares texts and not values, so T needs no equality operator. A failed ASSERT leaves only this
// helper, and the test goes on to its next value.
template <class T>
void round_trip(const T& value, unsigned seed) {
  std::string text = to_text(value);
  EXPECT_EQ(text_size(value), text.size()) << "seed " << seed << ": " << text;
  auto back = from_text<T>(text);
  ASSERT_TRUE(back) << "seed " << seed << ": " << text << ": " << back.error().message;
  EXPECT_EQ(to_text(*back), text) << "seed " << seed;
}

TEST(JsonWriter, CountEqualsTextAndRoundTripsKeepTheBytes) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    Random r(seed);
    round_trip(r.content(0), seed);
    round_trip(r.item(), seed);
    round_trip(r.shape(), seed);
    round_trip(r.figure(), seed);
    round_trip(std::vector<sample::Shape>{r.shape(), r.shape()}, seed);
  }
}

}  // namespace
}  // namespace orvan::json
