/*
 * Pins down how the text of one cell becomes a typed value, through tables that pair an input with
 * its expected result, where an empty optional means the text is refused. The readers for yes/no,
 * dates, times and timestamps are tested alone first, then `parse_cell`, which gives a null value
 * where a text does not fit the field type. The later tests cover choosing a type for a whole set
 * of texts: which decimal scale or double can hold them, and which digits a type would drop. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "orvan/import/typed.hpp"

namespace orvan::import {
namespace {

using core::FieldType;
using core::Value;
namespace ft = core::field_type;

using Opt = std::optional<std::string>;

// Three outcomes are kept apart: true, false and no answer. Blanks around the word and letter case
// are ignored, but a blank inside it is not, so "t rue" is refused.
TEST(ReadBool, AcceptedAndRefusedWords) {
  const std::pair<std::string_view, std::optional<bool>> cases[] = {
      {"1", true},     {"t", true},     {"y", true},      {"yes", true}, {"true", true},
      {" YES ", true}, {"\tt\n", true}, {"TRUE", true},   {"0", false},  {"f", false},
      {"n", false},    {"no", false},   {"False", false}, {"on", {}},    {"off", {}},
      {"", {}},        {"yes!", {}},    {"2", {}},        {"ja", {}},    {"t rue", {}},
  };
  // Optionals are compared whole, so an empty result does not pass for false: "on" must come back
  // empty, while "0" must hold false.
  for (auto [text, want] : cases) EXPECT_EQ(read_bool(text), want) << "'" << text << "'";
}

// Leap years follow the Gregorian rule: 1900 divides by 100 but not by 400 and has no 29 February,
// while 2000 has one. Both separators must be the same character, and the parts have fixed widths,
// so "2024-3-1" is refused. A plus may take the place of a digit within that width: "+024-01-01"
// is the year 24, written back as "0024".
TEST(ReadDate, ShapesAndCalendar) {
  const std::pair<std::string_view, Opt> cases[] = {
      {"20240229", "2024-02-29"},
      {"20230229", {}},
      {"1900-02-29", {}},
      {"2000/02/29", "2000-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"2024-03-01", "2024-03-01"},
      {" 2024-03-01 ", "2024-03-01"},
      {"2024-03/01", {}},
      {"2024/03-01", {}},
      {"0000-01-01", {}},
      {"00000101", {}},
      {"0001-01-01", "0001-01-01"},
      {"03/01/2024", {}},
      {"2024-3-1", {}},
      {"2024-13-01", {}},
      {"2024-00-10", {}},
      {"2024-04-31", {}},
      {"2024-12-31", "2024-12-31"},
      {"2024-01-32", {}},
      {"2024-+1-01", "2024-01-01"},
      {"+024-01-01", "0024-01-01"},
      {"2024-01- 1", {}},
      {"202401011", {}},
      {"2024_01_01", {}},
      {"", {}},
  };
  for (auto [text, want] : cases) EXPECT_EQ(read_date(text), want) << "'" << text << "'";
}

// Two or three parts are needed, and missing seconds become 00. One digit per part is enough, so
// "7:5" is five past seven, not ten to eight. An hour such as 99999999999, too large for 32 bits,
// must be refused rather than wrap into range.
TEST(ReadTime, PartsAndRanges) {
  const std::pair<std::string_view, Opt> cases[] = {
      {"23:59:60", {}},  // a time of day has no leap second
      {"7:5", "07:05:00"},
      {"07:05", "07:05:00"},
      {"00:00:00", "00:00:00"},
      {"24:00", {}},
      {"12:60", {}},
      {"12:00:61", {}},
      {"12:00:00.5", {}},
      {"12", {}},
      {"1:2:3:4", {}},
      {"12::00", {}},
      {":12", {}},
      {"12: 00", {}},
      {"+1:+2", "01:02:00"},
      {" 9:05 ", "09:05:00"},
      {"-1:00", {}},
      {"12:00:", {}},
      {"99999999999:00", {}},
      {"", {}},
  };
  for (auto [text, want] : cases) EXPECT_EQ(read_time(text), want) << "'" << text << "'";
}

// A capital T or blanks may divide the two halves, and the result is written with one space.
// Either half failing refuses the whole: "2024-02-30 10:00" has a good time but no such day.
TEST(ReadTimestamp, DateSeparatorTime) {
  const std::pair<std::string_view, Opt> cases[] = {
      {"2024-03-01T09:05", "2024-03-01 09:05:00"},
      {"2024-03-01  9:05", "2024-03-01 09:05:00"},
      {"2024-03-01 14:30:00", "2024-03-01 14:30:00"},
      {"20240301 14:30", "2024-03-01 14:30:00"},
      {"2024-03-01", {}},
      {"2024-03-01T", {}},
      {"2024-02-30 10:00", {}},
      {"2024-03-01 25:00", {}},
      {"2024-03-01t10:00", {}},
  };
  for (auto [text, want] : cases) EXPECT_EQ(read_timestamp(text), want) << "'" << text << "'";
}

// The no-break space U+00A0 is trimmed like an ordinary blank. Text with nothing left after
// trimming becomes null, not an empty text.
TEST(ParseCell, TextsKeepTheirLengthOrBecomeNull) {
  EXPECT_EQ(parse_cell("  hello \u00A0", ft::Text{}), Value::text("hello"));
  EXPECT_EQ(parse_cell("   ", ft::Text{}), Value::null());
  EXPECT_EQ(parse_cell("", ft::Memo{}), Value::null());
  EXPECT_EQ(parse_cell(" a long memo ", ft::Memo{}), Value::text("a long memo"));
  // characters are counted, not bytes: five letters with accents fit five
  EXPECT_EQ(parse_cell("\u00E9t\u00E9s!", ft::Text{5}), Value::text("\u00E9t\u00E9s!"));
  // Six characters against a length of five: the cell becomes null and is not cut to its first
  // five.
  EXPECT_EQ(parse_cell("\u00E9t\u00E9s!!", ft::Text{5}), Value::null());
}

// The range is exactly that of a signed 64-bit integer, and one past the maximum gives null
// instead of wrapping. "1.0" and "1e3" are refused although their values are whole. "+-1" must
// fail even though what follows the plus is a valid integer by itself.
TEST(ParseCell, Integers) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"+12", 12},
      {"-12", -12},
      {" 007 ", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"1.0", {}},
      {"1e3", {}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"--1", {}},
      {"1 000", {}},
      {"0x10", {}},
      {"\uFF11", {}},  // a full-width digit
  };
  for (auto [text, want] : cases) {
    Value v = parse_cell(text, ft::Integer{});
    if (want)
      EXPECT_EQ(v, Value::integer(*want)) << text;
    else
      EXPECT_TRUE(v.is_null()) << text;
  }
}

TEST(ParseCell, NumbersAreAlwaysFinite) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"1.5", 1.5},
      {"-.5", -0.5},
      {"+2.", 2.0},
      {"1e5", 1e5},
      {"1E-2", 0.01},
      {"-3.25e+2", -325},
      {"0", 0.0},
      {"12", 12.0},
      // infinities and not-a-number cannot be stored or sent: null, and counted by convert
      {"inf", {}},
      {"-Infinity", {}},
      {"NaN", {}},
      {"nan", {}},
      {"1e400", {}},
      {"-1e400", {}},
      {".", {}},
      {"e5", {}},
      {"1e", {}},
      {"1.2.3", {}},
      {"1,5", {}},
      {"0x1p3", {}},
      {"infinit", {}},
      {"1e+", {}},
  };
  for (auto [text, want] : cases) {
    Value v = parse_cell(text, ft::Number{});
    if (want) {
      // `get_if` gives a null pointer when the value holds another kind. The fatal assertion
      // leaves the test here, so the next line cannot dereference it.
      ASSERT_NE(v.get_if<Value::Number>(), nullptr) << text;
      // The doubles must match exactly, with no tolerance: "1E-2" has to give the same double as
      // the literal 0.01.
      EXPECT_EQ(v.get_if<Value::Number>()->value, *want) << text;
    } else {
      EXPECT_TRUE(v.is_null()) << text;
    }
  }
  // the literals among them: every text read, and those without a finite value
  for (std::string_view text :
       {"1.5", "-.5", "+2.", "1e5", "inf", "-Infinity", "NaN", "1e400", " 3 "})
    EXPECT_TRUE(reads_as_float(text)) << text;
  // The non-empty texts here also parse to null, but for another reason than "1e400": that one is
  // a well-formed literal beyond the range of a double, while "1e" lacks the digits of its
  // exponent.
  for (std::string_view text : {".", "e5", "1e", "1.2.3", "1,5", "0x1p3", "infinit", "1e+", ""})
    EXPECT_FALSE(reads_as_float(text)) << text;
  // the tiniest double still reads; an underflow to zero is a real zero
  EXPECT_EQ(parse_cell("4.9406564584124654e-324", ft::Number{}), Value::number(5e-324));
}

// An accepted text comes back with exactly `scale` fraction digits, padded if need be: "7" at 3 is
// "7.000". Surplus digits may go only if they are zeros, so "3.14000" at 2 passes and "3.14159"
// gives null. Zero loses its minus sign.
TEST(ParseCell, DecimalsAreNeverRounded) {
  struct Case {
    std::string_view text;
    std::uint8_t scale;
    std::optional<std::string> want;
  };
  // The limits follow from the value times ten to the scale. 92233720368547758.07 at 2 is
  // 9223372036854775807 units, the largest signed 64-bit number, and .08 is one too many.
  // 9007199254740992 at 3 is about 9.007e18 units and fits; at 4 it is about 9.007e19 and does
  // not.
  const Case cases[] = {
      {"+1.5", 2, "1.50"},
      {"-.5", 2, "-0.50"},
      {"3.14159", 2, {}},
      {"3.14000", 2, "3.14"},
      {"12", 0, "12"},
      {"12.0", 0, "12"},
      {"12.5", 0, {}},
      {"7", 3, "7.000"},
      {"0.001", 3, "0.001"},
      {"5.", 1, "5.0"},
      {"-0", 2, "0.00"},
      {"-0.000", 1, "0.0"},
      {"abc", 2, {}},
      // exponent forms are converted exactly, never carried as their own text
      {"1e5", 2, "100000.00"},
      {"1.25E1", 1, "12.5"},
      {"-2.5e-1", 2, "-0.25"},
      {"1e-3", 2, {}},
      {"0e10", 2, "0.00"},
      {"1.5e0", 1, "1.5"},
      {"12e-1", 0, {}},
      {"1e500", 2, {}},
      {"1e-500", 2, {}},
      // infinities and not-a-number have no decimal value
      {"inf", 2, {}},
      {"-infinity", 2, {}},
      {"NAN", 0, {}},
      // a decimal is a signed 64-bit count of its smallest unit: more does not fit
      {"92233720368547758.07", 2, "92233720368547758.07"},
      {"-92233720368547758.07", 2, "-92233720368547758.07"},
      {"92233720368547758.08", 2, {}},
      {"1234567890123456789", 0, "1234567890123456789"},
      {"1234567890123456789", 1, {}},
      {"9007199254740992", 3, "9007199254740992.000"},
      {"9007199254740992", 4, {}},
  };
  for (const auto& c : cases) {
    Value v = parse_cell(c.text, ft::Decimal{c.scale});
    // The scale is cast to int in the messages because a `std::uint8_t` would be streamed as a
    // character.
    if (c.want)
      EXPECT_EQ(v, Value::decimal(*c.want)) << c.text << " at " << int(c.scale);
    else
      EXPECT_TRUE(v.is_null()) << c.text << " at " << int(c.scale) << ": " << v.diagnostic();
  }
}

// An empty result from a reader must surface as null: "on" becomes a null value, not a false one.
TEST(ParseCell, YesNoDatesAndTimesGoThroughTheirReaders) {
  EXPECT_EQ(parse_cell(" yes ", ft::Boolean{}), Value::boolean(true));
  EXPECT_EQ(parse_cell("on", ft::Boolean{}), Value::null());
  EXPECT_EQ(parse_cell("20240229", ft::Date{}), Value::date("2024-02-29"));
  EXPECT_EQ(parse_cell("2024-02-30", ft::Date{}), Value::null());
  EXPECT_EQ(parse_cell("7:5", ft::Time{}), Value::time("07:05:00"));
  EXPECT_EQ(parse_cell("2024-03-01T09:05", ft::Timestamp{}),
            Value::timestamp("2024-03-01 09:05:00"));
  // A date alone is not completed with midnight.
  EXPECT_EQ(parse_cell("2024-03-01", ft::Timestamp{}), Value::null());
}

// In these rows the scale starts at `scale` and may fall as far as `least` to make room for large
// values. 900719925474099200 at 2 needs about 9.007e19 units, beyond 64 bits, but at 1 only
// 9.007e18, hence `Decimal{1}`. When no allowed scale fits, a double is proposed if it keeps each
// value, otherwise nothing.
TEST(NumberTypes, TheTypeProposedHoldsEveryValue) {
  struct Case {
    std::vector<std::string> texts;
    std::uint8_t scale, least;
    std::optional<FieldType> want;
  };
  const Case cases[] = {
      {{"1.5", "2.25"}, 2, 2, ft::Decimal{2}},
      {{"1.5", "9007199254740992"}, 2, 1, ft::Decimal{2}},
      {{"1.5", "900719925474099200"}, 2, 1, ft::Decimal{1}},
      {{"1.5", "9007199254740992000"}, 2, 1, ft::Number{}},
      {{"1.5", "1234567890123456789"}, 1, 1, std::nullopt},  // a double changes its digits
      {{"0.1", "-1e20"}, 1, 1, ft::Number{}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(number_type_holding(c.texts, c.scale, c.least), c.want)
        << ::testing::PrintToString(c.texts);
  // Signs, leading zeros and trailing zeros do not count as a loss here, so "+007.50" is kept. So
  // is "0.1", although no double equals it exactly.
  for (std::string_view kept : {"0.1", "2.5", "-0", "9223372036854775808", "1e300", "+007.50"})
    EXPECT_TRUE(number_keeps(kept)) << kept;
  // 1234567890123456789 is odd and above 2 to the 53rd, so the nearest double is a different
  // integer. "x" and "inf" have no finite value to keep.
  for (std::string_view lost : {"1234567890123456789", "0.1000000000000000000001", "x", "inf"})
    EXPECT_FALSE(number_keeps(lost)) << lost;
}

TEST(NumberTypes, AmountsAndTheDigitsATypeLoses) {
  // Equal values must yield one spelling, so that they can be compared as text: "1.10", "+01.1"
  // and "11e-1" all give "1.1". The point stays even for whole amounts, as in "5.".
  const std::pair<std::string_view, Opt> amounts[] = {
      {"1.10", "1.1"},     {"+01.1", "1.1"},     {"11e-1", "1.1"}, {"5", "5."},
      {"5.00", "5."},      {"-0.0", "0."},       {"-.50", "-0.5"}, {" 7 ", "7."},
      {"x", std::nullopt}, {"inf", std::nullopt}};
  for (const auto& [text, amount] : amounts) EXPECT_EQ(amount_of(text), amount) << text;

  const FieldType integer = ft::Integer{}, number = ft::Number{}, text = ft::Text{};
  const FieldType one = ft::Decimal{1}, two = ft::Decimal{2};
  // The loss meant here is of written digits, not only of value. "01234" as an integer drops its
  // leading zero, which would matter for a code. "1.10" loses its last zero at one decimal place,
  // yet a double is not charged for "2.50". Twenty significant digits are too many for a double.
  // Text types lose nothing, and neither does something that is not a number, such as "1e".
  const std::tuple<std::string_view, FieldType, bool> cases[] = {
      {"01234", integer, true},
      {"-007", integer, true},
      {"00", integer, true},
      {"0", integer, false},
      {"+5", integer, false},
      {"1234", integer, false},
      {"1.10", one, true},
      {"1.10", two, false},
      {"1.1", two, false},
      {"01.5", two, true},
      {"0.5", one, false},
      {".5", one, false},
      {"2.50", number, false},
      {"007", number, true},
      {"12345678901234567891", number, true},
      {"1e5", number, false},
      // exponents, read in the same pass as the digits
      {"1.234567e-3", number, false},
      {"007E+2", number, true},
      {"12345678901234567891e-3", number, true},
      {"1.25e1", one, false},
      {"1e", number, false},
      {"e5", number, false},
      {"1e+5x", number, false},
      {"0.000000000000000001", number, false},
      {"01234", text, false},
      {"1.10", ft::Memo{}, false}};
  for (const auto& [value, type, loses] : cases)
    EXPECT_EQ(loses_digits(value, type), loses) << value << " as " << core::describes(type);
}

// One unsuitable text, even an empty one, leaves the whole set without a scale. So does a set with
// no fraction digits at all, which gives no scale rather than 0. Written zeros count, so " 2.50 "
// gives 2. Nine fraction digits are accepted and ten are not.
TEST(CommonScale, LargestFraction) {
  using L = std::vector<std::string>;
  const std::pair<L, std::optional<std::uint8_t>> cases[] = {
      {{"1.5", "2.25"}, 2},   {{"1", "2"}, {}},  {{"1.5", "x"}, {}}, {{"0.1234567890"}, {}},
      {{"0.123456789"}, 9},   {{}, {}},          {{".5"}, 1},        {{"1."}, {}},
      {{"-1.25", "+3.5"}, 2}, {{"1.2.3"}, {}},   {{"1e5"}, {}},      {{"-"}, {}},
      {{" 2.50 "}, 2},        {{"1.5", ""}, {}}, {{"--1.5"}, {}},
  };
  for (const auto& [texts, want] : cases) {
    // The message guards against the empty list, where `texts[0]` would be out of bounds.
    EXPECT_EQ(common_scale(std::span<const std::string>(texts)), want)
        << (texts.empty() ? "(none)" : texts[0]);
  }
  // The same function must also take views, not just owned strings; the longer fraction, "2.125",
  // decides.
  std::vector<std::string_view> views{"1.5", "2.125"};
  EXPECT_EQ(common_scale(std::span<const std::string_view>(views)), 3);
}

// No exponent is written, however large or small the number: 1e21 comes out as a 1 and 21 zeros.
TEST(NumberText, ShortestPositionalDigits) {
  const std::pair<double, std::string_view> cases[] = {
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e21, "1000000000000000000000"},
      {-2.5, "-2.5"},
      {10, "10"},
      {0, "0"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {NAN, "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {9007199254740992.0, "9007199254740992"},
  };
  // Comparing the text lets the NAN row work, since a NaN is not equal even to itself.
  for (auto [x, want] : cases) EXPECT_EQ(number_text(x), want) << want;
  // whatever the double, its text reads back to it
  for (double x : {1.0 / 3, 2.0 / 3e10, 5e-324, 1.7976931348623157e308, -0.000123})
    EXPECT_EQ(std::strtod(number_text(x).c_str(), nullptr), x) << number_text(x);
}

}  // namespace
}  // namespace orvan::import
