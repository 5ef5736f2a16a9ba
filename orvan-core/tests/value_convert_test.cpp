/*
 * Converts values of each kind to each field type and compares the outcome with tables of expected
 * results. Every test hands its rows to check, which calls convert and compares the diagnostic
 * text, so both the kind and the exact content of the new value are tested. The rows sit mostly at
 * the edges: length limits, the range where doubles stay exact, ties in rounding, and spellings
 * that are nearly right. Taken together they show that a conversion usually refuses what it cannot
 * carry over, with rounding to Decimal from a Number as the main exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvan/core/value.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;

// One conversion: the value that goes in and what must come out.
struct Row {
  Value value;
  const char* result;  // diagnostic of the converted value, or "refused"
};

// A refusal is compared as the word "refused", whatever its reason. EXPECT_EQ does not stop the
// loop, so one run reports all failing rows, each with the diagnostic of its input.
void check(const FieldType& type, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    auto r = row.value.convert(type);
    EXPECT_EQ(r ? r->diagnostic() : "refused", row.result) << row.value.diagnostic();
  }
}

const double inf = std::numeric_limits<double>::infinity();

TEST(ValueConvert, NullStaysNullForEveryType) {
  // Text{0} is in the list because null has no length to measure and must pass even the tightest
  // limit.
  const std::vector<FieldType> types = {ft::Text{0},  ft::Text{},     ft::Memo{},    ft::Integer{},
                                        ft::Number{}, ft::Decimal{2}, ft::Boolean{}, ft::Date{},
                                        ft::Time{},   ft::Timestamp{}};
  for (const auto& type : types) check(type, {{Value::null(), "Null"}});
}

TEST(ValueConvert, ToTextRendersAndNeverCuts) {
  // The limit counts characters and not bytes: "héllo" takes six bytes in UTF-8 but fits in five
  // characters. Values that are not text are rendered first and then measured, so -1234 just fits,
  // while a date of ten characters is refused and not cut.
  check(ft::Text{5}, {
                         {Value::text("héllo"), R"(Text("héllo"))"},
                         {Value::text("abcdef"), "refused"},
                         {Value::number(2.0), R"(Text("2"))"},
                         {Value::boolean(true), R"(Text("true"))"},
                         {Value::decimal("1.50"), R"(Text("1.50"))"},
                         {Value::date("2024-05-01"), "refused"},
                         {Value::integer(-1234), R"(Text("-1234"))"},
                     });
  // Zero is a real limit that lets only the empty string through. It does not mean unlimited.
  check(ft::Text{0}, {{Value::text(""), R"(Text(""))"}, {Value::text("a"), "refused"}});
  // With no length given, the 19 characters of a timestamp fit.
  check(ft::Text{}, {{Value::timestamp("2024-05-01 09:30:00"), R"(Text("2024-05-01 09:30:00"))"}});
  check(ft::Memo{},
        {{Value::number(0.1), R"(Text("0.1"))"}, {Value::time("09:30:00"), R"(Text("09:30:00"))"}});
}

TEST(ValueConvert, ToInteger) {
  // Text must be written as a whole number, so "4.0" is refused, while a Decimal of 12.00 passes
  // because its fraction is zero. Text may reach the full 64-bit range, and one past its top is
  // refused. A Number must be whole and strictly within 9000000000000000 either way, which lies
  // below 2^53 = 9007199254740992, up to where doubles hold every whole number exactly.
  check(ft::Integer{}, {
                           {Value::text(" 42 "), "Integer(42)"},
                           {Value::text("+7"), "Integer(7)"},
                           {Value::text("-9223372036854775808"), "Integer(-9223372036854775808)"},
                           {Value::text("9223372036854775808"), "refused"},
                           {Value::text("4.0"), "refused"},
                           {Value::text(""), "refused"},
                           {Value::integer(5), "Integer(5)"},
                           {Value::number(2.5), "refused"},
                           {Value::number(-3), "Integer(-3)"},
                           {Value::number(9000000000000000), "refused"},
                           {Value::number(-9000000000000000), "refused"},
                           {Value::number(8999999999999999), "Integer(8999999999999999)"},
                           {Value::number(inf), "refused"},
                           {Value::number(std::nan("")), "refused"},
                           {Value::boolean(true), "Integer(1)"},
                           {Value::boolean(false), "Integer(0)"},
                           {Value::decimal("12.00"), "Integer(12)"},
                           {Value::decimal("12.50"), "refused"},
                           {Value::decimal("-3.0"), "Integer(-3)"},
                           {Value::decimal("12"), "Integer(12)"},
                           {Value::decimal(" 12."), "Integer(12)"},
                           {Value::date("2024-05-01"), "refused"},
                           {Value::time("09:00:00"), "refused"},
                           {Value::timestamp("2024-05-01 09:00:00"), "refused"},
                       });
}

TEST(ValueConvert, ToNumber) {
  // Text that looks like a whole number must survive exactly: 9007199254740993 is refused because
  // the nearest double is one less. With ".0" added it counts as a fraction and may round, and
  // twenty nines, too large for 64 bits, are also read as a double and become 1e20. Too large a
  // power is refused, but too small a one becomes zero. An Integer value is held to the same
  // exactness as whole-number text.
  check(ft::Number{}, {
                          {Value::text("1e3"), "Number(1000.0)"},
                          {Value::text(" -2.5E-1 "), "Number(-0.25)"},
                          {Value::text(".5"), "Number(0.5)"},
                          {Value::text("5."), "Number(5.0)"},
                          {Value::text("+1.5"), "Number(1.5)"},
                          {Value::text("9007199254740992"), "Number(9007199254740992.0)"},
                          {Value::text("9007199254740993"), "refused"},
                          {Value::text("-9007199254740993"), "refused"},
                          {Value::text("9007199254740993.0"), "Number(9007199254740992.0)"},
                          {Value::text("99999999999999999999"), "Number(1e20)"},
                          {Value::text("1e400"), "refused"},
                          {Value::text("1e-400"), "Number(0.0)"},
                          {Value::text("inf"), "refused"},
                          {Value::text("nan"), "refused"},
                          {Value::text(""), "refused"},
                          {Value::text("-"), "refused"},
                          {Value::text("."), "refused"},
                          {Value::text("1e"), "refused"},
                          {Value::text("0x10"), "refused"},
                          {Value::text("1,5"), "refused"},
                          {Value::decimal("12.50"), "Number(12.5)"},
                          {Value::integer(9007199254740992), "Number(9007199254740992.0)"},
                          {Value::integer(9007199254740993), "refused"},
                          {Value::number(0.1), "Number(0.1)"},
                          {Value::boolean(true), "Number(1.0)"},
                          {Value::date("2024-05-01"), "refused"},
                      });
}

TEST(ValueConvert, ToDecimal) {
  // Text and Decimal values may lose only zeros: 1.500 becomes 1.50, but 1.505 and 3.14159 are
  // refused. A Number is rounded instead, from its exact binary value, with ties going to the even
  // digit. So 0.125 gives 0.12 and 0.375 gives 0.38, while 2.675 is stored slightly below its
  // written value and gives 2.67. Negative zero loses its sign.
  check(ft::Decimal{2}, {
                            {Value::text("1.500"), R"(Decimal("1.50"))"},
                            {Value::text("1.505"), "refused"},
                            {Value::text("1."), R"(Decimal("1.00"))"},
                            {Value::text(".5"), R"(Decimal("0.50"))"},
                            {Value::text(" -7.000 "), R"(Decimal("-7.00"))"},
                            {Value::text("1e3"), "refused"},
                            {Value::text(""), "refused"},
                            {Value::decimal("3.14159"), "refused"},
                            {Value::integer(5), R"(Decimal("5.00"))"},
                            {Value::integer(INT64_MAX), "refused"},
                            {Value::number(0.125), R"(Decimal("0.12"))"},
                            {Value::number(0.375), R"(Decimal("0.38"))"},
                            {Value::number(2.675), R"(Decimal("2.67"))"},
                            {Value::number(0.001), R"(Decimal("0.00"))"},
                            {Value::number(-0.0), R"(Decimal("0.00"))"},
                            {Value::number(-1.005), R"(Decimal("-1.00"))"},
                            {Value::number(1e20), "refused"},
                            {Value::number(inf), "refused"},
                            {Value::number(std::nan("")), "refused"},
                            {Value::boolean(true), "refused"},
                            {Value::date("2024-05-01"), "refused"},
                        });
  // With no places the result has no point either. Both numbers are exact ties and go to the even
  // neighbour, 2 and 4. The same kind of fraction in text is refused, since text is not rounded.
  check(ft::Decimal{0}, {{Value::number(2.5), R"(Decimal("2"))"},
                         {Value::number(3.5), R"(Decimal("4"))"},
                         {Value::text("7.000"), R"(Decimal("7"))"},
                         {Value::text("7.5"), "refused"}});
}

TEST(ValueConvert, ToBoolean) {
  // Words are taken in any letter case and with spaces around them. For digits with a fraction,
  // the number of zeros matters: 1.0000 and 0.00 are accepted, while 1.000 and 1.00000 are not.
  // Numeric values must equal 0 or 1 exactly, so 2 and 0.5 are refused and not taken as true.
  check(ft::Boolean{}, {
                           {Value::text(" YES "), "Boolean(true)"},
                           {Value::text("N"), "Boolean(false)"},
                           {Value::text("True"), "Boolean(true)"},
                           {Value::text("1.0000"), "Boolean(true)"},
                           {Value::text("0.00"), "Boolean(false)"},
                           {Value::text("1.000"), "refused"},
                           {Value::text("1.00000"), "refused"},
                           {Value::text("yes!"), "refused"},
                           {Value::text("on"), "refused"},
                           {Value::text(""), "refused"},
                           {Value::decimal("0.0"), "Boolean(false)"},
                           {Value::integer(1), "Boolean(true)"},
                           {Value::integer(0), "Boolean(false)"},
                           {Value::integer(2), "refused"},
                           {Value::number(1), "Boolean(true)"},
                           {Value::number(-0.0), "Boolean(false)"},
                           {Value::number(0.5), "refused"},
                           {Value::boolean(false), "Boolean(false)"},
                           {Value::date("2024-05-01"), "refused"},
                       });
}

TEST(ValueConvert, BetweenDatesTimesAndTimestamps) {
  // A value that is already a Date passes through unread, even "not tested", whereas text is
  // trimmed and must name a day that exists. From a timestamp the date is taken at its very start,
  // so a leading space there is refused.
  check(ft::Date{}, {
                        {Value::text(" 2024-05-01 "), R"(Date("2024-05-01"))"},
                        {Value::text("2024-02-30"), "refused"},
                        {Value::date("not tested"), R"(Date("not tested"))"},
                        {Value::timestamp("2024-05-01 09:30:00"), R"(Date("2024-05-01"))"},
                        {Value::timestamp("2024-05-01T09:30"), R"(Date("2024-05-01"))"},
                        {Value::timestamp("2024-05-01"), R"(Date("2024-05-01"))"},
                        {Value::timestamp(" 2024-05-01"), "refused"},
                        {Value::time("09:30:00"), "refused"},
                        {Value::integer(20240501), "refused"},
                    });
  // Seconds left out become 00, but the hour needs two digits. From a timestamp, what follows the
  // time is passed over, so "09:30 extra" still gives 09:30:00. Without a time part there is
  // nothing to take, and midnight is not assumed.
  check(ft::Time{}, {
                        {Value::text("09:30"), R"(Time("09:30:00"))"},
                        {Value::text("9:30"), "refused"},
                        {Value::time("whatever"), R"(Time("whatever"))"},
                        {Value::timestamp("2024-05-01 09:30:00"), R"(Time("09:30:00"))"},
                        {Value::timestamp("2024-05-01T09:30 extra"), R"(Time("09:30:00"))"},
                        {Value::timestamp("2024-05-01"), "refused"},
                        {Value::timestamp("2024-05-01 9:30"), "refused"},
                        {Value::date("2024-05-01"), "refused"},
                        {Value::number(0.5), "refused"},
                    });
  // Text needs both a date and a time, while a Date value becomes midnight of its day. That Date
  // is checked on the way, so 2024-02-30 is refused here although converting Date to Date keeps
  // its content unread. The T between the parts is written back as a space.
  check(ft::Timestamp{},
        {
            {Value::text("2024-05-01T09:30"), R"(Timestamp("2024-05-01 09:30:00"))"},
            {Value::text(" 2024-05-01 09:30:15 "), R"(Timestamp("2024-05-01 09:30:15"))"},
            {Value::text("2024-05-01"), "refused"},
            {Value::text("2024-05-01 25:00"), "refused"},
            {Value::date("2024-05-01"), R"(Timestamp("2024-05-01 00:00:00"))"},
            {Value::date("2024-02-30"), "refused"},
            {Value::timestamp("kept"), R"(Timestamp("kept"))"},
            {Value::time("09:30:00"), "refused"},
            {Value::boolean(true), "refused"},
        });
}

}  // namespace
}  // namespace orvan::core
