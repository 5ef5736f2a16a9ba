// Access values as cells and columns: the date/time conversion, every stored kind, the
// words and field type of every Access data type.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>

#include "orvan/import/access.hpp"

namespace orvan::import::access {
namespace {

namespace ft = core::field_type;

TEST(AccessDates, EveryMinuteOfADayIsRoundedToItsSecond) {
  // A minute as a fraction of a day is rarely exact in binary: cut instead of rounded,
  // about half of them would come out a second early.
  for (int minute = 0; minute < 1440; ++minute) {
    // Day 45000 takes up part of the double's precision, so the fraction is less exact than it
    // would be on day 0, which makes this a harder test of the rounding.
    const double v = 45000.0 + minute / 1440.0;
    const auto p = date_parts(v);
    ASSERT_TRUE(p);
    // Hour and minute are folded back into one number, so minute 61 has to come out as 1 and 1.
    EXPECT_EQ(p->hour * 60 + p->minute, minute) << minute;
    EXPECT_EQ(p->second, 0) << minute;
  }
}

// Day 0 is 1899-12-30. For a negative value the whole part and the fraction are taken apart first:
// -1.25 is one day back, then a quarter of a day forward, giving 06:00 on the 29th. Seconds are
// rounded, so 1.6 becomes 2.
TEST(AccessDates, PartsOfChosenValues) {
  struct Case {
    double v;
    DateParts want;
  };
  const Case cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0}},
      {1.0, {1899, 12, 31, 0, 0, 0}},
      {2.5, {1900, 1, 1, 12, 0, 0}},
      {29932.0, {1981, 12, 12, 0, 0, 0}},
      // Before 1899-12-30 the days count back and the time of day forward.
      {-1.25, {1899, 12, 29, 6, 0, 0}},
      {-693593.0, {1, 1, 1, 0, 0, 0}},
      {2958465.0, {9999, 12, 31, 0, 0, 0}},
      // Half a second before midnight rounds into the next day.
      {45000.0 + (86400.0 - 0.4) / 86400.0, {2023, 3, 16, 0, 0, 0}},
      {45000.0 + 1.6 / 86400.0, {2023, 3, 15, 0, 0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(date_parts(c.v), c.want) << c.v;
  // One day past 9999-12-31 and, on the next line, one day before 0001-01-01: just outside the
  // range, where the cases above hold the last days inside it. Values that are not finite have no
  // parts either.
  EXPECT_FALSE(date_parts(2958466.0));
  EXPECT_FALSE(date_parts(-693594.0));
  EXPECT_FALSE(date_parts(std::nan("")));
  EXPECT_FALSE(date_parts(INFINITY));
}

TEST(AccessCells, EveryStoredKind) {
  struct Case {
    Stored v;
    Cell want;
  };
  const Case cases[] = {
      {stored::Null{}, cell::Empty{}},
      {stored::YesNo{true}, cell::YesNo{true}},
      {stored::Whole{-7}, cell::Whole{-7}},
      {stored::Whole{INT64_MAX}, cell::Whole{INT64_MAX}},
      {stored::Real{2.0}, cell::Whole{2}},
      {stored::Real{2.5}, cell::Fraction{2.5}},
      {stored::Real{std::nan("")}, cell::Fault{"NaN"}},
      {stored::Decimal{"12.5000"}, cell::Fixed{"12.5"}},
      {stored::Decimal{"-0.0000"}, cell::Fixed{"0"}},
      {stored::Text{"  a b  "}, cell::Text{"a b"}},
      {stored::Text{"   "}, cell::Empty{}},
      {stored::Binary{1234}, cell::Fault{"1234 bytes"}},
      {stored::DateTime{29932.0}, cell::Date{"1981-12-12", std::nullopt}},
      {stored::DateTime{29932.75}, cell::Date{"1981-12-12", "18:00:00"}},
      {stored::DateTime{0.5}, cell::Time{"12:00:00"}},
      {stored::DateTime{0.0}, cell::Time{"00:00:00"}},
      // Rounded up to the next midnight, a time of day becomes that day.
      {stored::DateTime{1.0 - 0.1 / 86400.0}, cell::Date{"1899-12-31", "00:00:00"}},
      {stored::DateTime{-1.25}, cell::Date{"1899-12-29", "06:00:00"}},
      {stored::DateTime{1e300}, cell::Fault{"1" + std::string(300, '0')}},
      {stored::Extended{"2024-03-01 14:30:05.1234567"}, cell::Date{"2024-03-01", "14:30:05"}},
      {stored::Extended{"2024-03-01 00:00:00.0000000"}, cell::Date{"2024-03-01", std::nullopt}},
      {stored::Extended{"2024-03-01"}, cell::Date{"2024-03-01", std::nullopt}},
      {stored::Extended{"2024-02-30 10:00:00"}, cell::Text{"2024-02-30 10:00:00"}},
      {stored::Extended{"garbage"}, cell::Text{"garbage"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.v), c.want) << render(c.want);
}

// No values are passed, so each type follows from the definition alone. nullopt marks a column
// that cannot be imported, though it still has words to be named by.
TEST(AccessColumns, WordsAndFieldTypeOfEveryDataType) {
  struct Case {
    ColumnDef def;
    bool access97;
    std::string words;
    std::optional<core::FieldType> type;
  };
  // The defaults leave each case to state only what matters to its type. A length counts bytes,
  // which is why 100 gives 50 characters in later formats and 50 gives 50 in Access 97.
  const auto def = [](std::uint16_t type, std::uint32_t length = 0, std::uint8_t prec = 0,
                      std::uint8_t scale = 0, bool autoinc = false) {
    return ColumnDef{"c", type, length, prec, scale, autoinc};
  };
  // A text column of length 0 keeps its 0 in the words, but its field is given room for 1
  // character. An unknown type is named by its decimal number, 0x11 being 17.
  const Case cases[] = {
      {def(0x01), false, "Yes/No", ft::Boolean{}},
      {def(0x02), false, "Byte", ft::Integer{}},
      {def(0x03), false, "Integer", ft::Integer{}},
      {def(0x04), false, "Long Integer", ft::Integer{}},
      {def(0x04, 4, 0, 0, true), false, "AutoNumber", ft::Integer{}},
      {def(0x05), false, "Currency", ft::Decimal{4}},
      {def(0x06), false, "Single", ft::Number{}},
      {def(0x07), false, "Double", ft::Number{}},
      {def(0x09), false, "Binary", std::nullopt},
      // Later formats store two bytes a character, Access 97 one.
      {def(0x0a, 100), false, "Short Text (50)", ft::Text{50}},
      {def(0x0a, 50), true, "Short Text (50)", ft::Text{50}},
      {def(0x0a, 0), false, "Short Text (0)", ft::Text{1}},
      {def(0x0b), false, "OLE Object", std::nullopt},
      {def(0x0c), false, "Long Text", ft::Memo{}},
      {def(0x0f, 16), false, "Replication ID", ft::Text{38}},
      {def(0x10, 17, 18, 4), false, "Decimal (18, 4)", ft::Decimal{4}},
      {def(0x10, 17, 18, 12), false, "Decimal (18, 12)", ft::Text{64}},
      {def(0x10, 17, 18, 0), false, "Decimal (18, 0)", ft::Decimal{0}},
      {def(0x12), false, "Attachment or multiple values", std::nullopt},
      {def(0x13), false, "Large Number", ft::Integer{}},
      {def(0x11), false, "unknown type 17", std::nullopt},
  };
  for (const auto& c : cases) {
    const Column got = column(c.def, {}, c.access97);
    EXPECT_EQ(got.words, c.words);
    EXPECT_EQ(got.field_type, c.type) << c.words;
  }
}

// Here the values decide. The exact type is kept while each amount, counted in units of its last
// decimal place, fits in 64 bits; otherwise the column becomes a double if that loses nothing, and
// text if it would.
TEST(AccessColumns, ADecimalColumnIsTypedToHoldEveryAmount) {
  const auto decimal = [](std::uint8_t precision, std::uint8_t scale) {
    return ColumnDef{"Amount", 0x10, 17, precision, scale, false};
  };
  struct Case {
    ColumnDef def;
    std::vector<Stored> values;
    core::FieldType want;
  };
  // 9223372036854775807 is the largest 64-bit count, and one more goes over. In the last case four
  // decimal places turn the amount into a count of 10000000000000000001, past that limit and with
  // more digits than a double keeps, hence text.
  const Case cases[] = {
      {decimal(18, 2), {stored::Decimal{"12.50"}, stored::Null{}}, ft::Decimal{2}},
      {decimal(28, 0), {stored::Decimal{"9223372036854775807"}}, ft::Decimal{0}},
      // past a decimal's 64-bit count: a double keeps 2^63 exactly, not 28 nines
      {decimal(28, 0),
       {stored::Decimal{"1"}, stored::Decimal{"9223372036854775808"}},
       ft::Number{}},
      {decimal(28, 0), {stored::Decimal{"9999999999999999999999999999"}}, ft::Text{64}},
      {decimal(28, 4), {stored::Decimal{"-1000000000000000.0001"}}, ft::Text{64}},
  };
  for (const auto& c : cases) {
    const Column got = column(c.def, c.values, false);
    // The words describe the column as Access declares it and do not change with the type chosen
    // for its values.
    EXPECT_EQ(got.words, fmt::format("Decimal ({}, {})", c.def.precision, c.def.scale));
    EXPECT_EQ(got.field_type, c.want) << got.words;
  }
}

// Whole days alone give a Date, times on day 0 alone give a Time, and a mixture or a day with a
// time gives a Timestamp. Nulls do not count, and neither does a value with no valid date such as
// 1e300, so both that column and an empty one fall back to Date.
TEST(AccessColumns, ADateColumnIsTypedByWhatItHolds) {
  struct Case {
    std::vector<Stored> values;
    core::FieldType want;
  };
  const Case cases[] = {
      {{stored::DateTime{45000.0}, stored::DateTime{45001.0}, stored::Null{}}, ft::Date{}},
      {{stored::DateTime{0.25}, stored::DateTime{0.5}, stored::Null{}}, ft::Time{}},
      {{stored::DateTime{45000.0}, stored::DateTime{45001.5}}, ft::Timestamp{}},
      {{stored::DateTime{0.25}, stored::DateTime{45001.0}}, ft::Timestamp{}},
      {{}, ft::Date{}},
      {{stored::DateTime{1e300}}, ft::Date{}},
  };
  // Both date types follow the same rule. The elements are spelled as uint16_t because plain
  // literals would make a list of int, which does not fit the loop's variable in the same way
  // inside ColumnDef's braces.
  for (std::uint16_t type : {std::uint16_t{0x08}, std::uint16_t{0x14}})
    for (const auto& c : cases)
      EXPECT_EQ(column(ColumnDef{"d", type, 8, 0, 0, false}, c.values, false).field_type, c.want)
          << c.values.size();
  // The words of the second type do differ, although its values were typed alike.
  EXPECT_EQ(column(ColumnDef{"d", 0x14, 42, 0, 0, false}, {}, false).words, "Date/Time Extended");
}

}  // namespace
}  // namespace orvan::import::access
