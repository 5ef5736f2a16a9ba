// The text readers: what a source text means as a yes/no, a date, a time, a timestamp
// or a value of a field type, and the common decimal scale of number texts.

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "orvan/core/base/civil_date.hpp"
#include "orvan/core/text/digits.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/import/typed.hpp"
#include "typed_internal.hpp"

namespace orvan::import {

using core::Value;
namespace ft = core::field_type;

namespace {

// A plain ASCII range test: it does not depend on the locale, and a char with a negative value is
// simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At least one digit, and nothing else.
bool some_digits(std::string_view s) { return !s.empty() && all_digits(s); }

// One or more ASCII digits after an optional single "+", fitting 32 bits.
std::optional<std::uint32_t> unsigned_number(std::string_view s) {
  // Just one sign is dropped: "+7" gives 7, while "++7", "-7" and a lone "+" fail the digit test
  // below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!some_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  // from_chars takes no leading "+", which is why it was cut off above. It reports a value over
  // 4294967295 as an error, so a long run of digits gives none and does not wrap round.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only s, so lower_word must already be in lower case or it can never match.
bool equals_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lower_word[i]) return false;
  return true;
}

}  // namespace

// Collects the digits last first and then writes them in reverse, after the zeros that fill the
// width: 7 at width 2 gives "07". A value wider than the width is written whole, never cut. The 20
// places are enough for the largest 64-bit value, and the do loop gives 0 its one digit.
void append_padded(std::string& out, std::uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

namespace {

// Takes the parts as optionals so that callers can pass what unsigned_number gives without testing
// each one; a single missing part makes the whole date missing.
std::optional<std::string> date_of(std::optional<std::uint32_t> y, std::optional<std::uint32_t> m,
                                   std::optional<std::uint32_t> d) {
  if (!y || !m || !d) return std::nullopt;
  if (*y < 1 || *y > 9999) return std::nullopt;
  // The month has no range test of its own: one without a length is refused on the next line.
  const auto length = core::days_in_month(*y, *m);
  if (!length || *d < 1 || *d > *length) return std::nullopt;
  std::string out;
  append_padded(out, *y, 4);
  out += '-';
  append_padded(out, *m, 2);
  out += '-';
  append_padded(out, *d, 2);
  return out;
}

// The shape of a floating-point literal: sign, digits, point and exponent, or a word.
struct NumberShape {
  bool negative = false;
  // The views point into the text handed to number_shape, so that text must outlive the shape.
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after the point
  bool has_exponent = false;
  std::string_view exponent;  // its digits, sign apart
  bool exponent_negative = false;
  bool word = false;  // inf, infinity or nan
};

// Splits a literal without working out its value, so size is no concern here: "-12.5e+3" gives
// negative, whole "12", fraction "5" and exponent "3". The text must already be trimmed, since a
// leading or trailing space makes it fail.
std::optional<NumberShape> number_shape(std::string_view s) {
  NumberShape n;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    n.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is already off, so "-inf" and "+nan" count as words too. Callers that need digits
  // must test the word flag, because whole and fraction stay empty.
  if (equals_lower(s, "inf") || equals_lower(s, "infinity") || equals_lower(s, "nan")) {
    n.word = true;
    return n;
  }
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  n.whole = s.substr(0, i);
  if (i < s.size() && s[i] == '.') {
    std::size_t j = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    n.fraction = s.substr(j, i - j);
  }
  // One side of the point may be empty, as in "5." and ".5", but not both: "." and "e5" are no
  // numbers.
  if (n.whole.empty() && n.fraction.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    n.has_exponent = true;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.exponent_negative = s[i++] == '-';
    std::size_t j = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    n.exponent = s.substr(j, i - j);
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (n.exponent.empty()) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return n;
}

// An exponent beyond this makes a decimal of thousands of digits; no field holds one.
constexpr std::int64_t max_decimal_exponent = 400;

// The digits of a literal with its exponent applied: the part before and after the point,
// exact. None for a word or an exponent out of reach.
std::optional<std::pair<std::string, std::string>> exact_digits(const NumberShape& n) {
  if (n.word) return std::nullopt;
  // Without an exponent the digits come back as written: before may be empty (".5") or start with
  // zeros ("007"). The callers deal with both.
  if (!n.has_exponent) return std::pair{std::string(n.whole), std::string(n.fraction)};
  std::int64_t e = 0;
  for (char c : n.exponent) {
    e = e * 10 + (c - '0');
    // Stopping here keeps e from overflowing on a long exponent: it is at most 400 before a step,
    // so it never passes 4009.
    if (e > max_decimal_exponent) break;
  }
  if (n.exponent_negative) e = -e;
  std::string digits = std::string(n.whole) + std::string(n.fraction);
  std::size_t first = digits.find_first_not_of('0');
  // Zero is settled before the limit is tested, so "0e999" is zero and not out of reach.
  if (first == std::string::npos) return std::pair{std::string("0"), std::string()};
  if (e > max_decimal_exponent || e < -max_decimal_exponent) return std::nullopt;
  // Where the point falls, counted from the start of digits. It may lie outside them on either
  // side: "5e-2" gives -1 and so "0" and "05", while "1.5e3" gives 4 and so "1500".
  std::int64_t point = static_cast<std::int64_t>(n.whole.size()) + e;
  std::string before, after;
  if (point <= 0) {
    before = "0";
    after = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<std::int64_t>(digits.size())) {
    before = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    before = digits.substr(0, static_cast<std::size_t>(point));
    after = digits.substr(static_cast<std::size_t>(point));
  }
  // Zeros of the literal can end up in front: "0.5e1" gives "05" here, which becomes "5".
  std::size_t lead = before.find_first_not_of('0');
  before = lead == std::string::npos ? "0" : before.substr(lead);
  return std::pair{std::move(before), std::move(after)};
}

// Whether a decimal of these digits fits its field: a decimal is stored as a signed 64-bit
// count of its smallest unit, so the digits before and after the point, read as one whole
// number, must not pass 2^63 - 1.
bool fits_units(std::string_view before, std::string_view after) {
  // Texts of equal length compare as their numbers do, so no arithmetic that could overflow is
  // needed. The caller must first pad after to the field's scale, or the units would be the wrong
  // size. At scale 2, "92233720368547758" with "07" just fits and with "08" does not.
  constexpr std::string_view most = "9223372036854775807";
  std::string digits(before);
  digits += after;
  const std::size_t first = digits.find_first_not_of('0');
  const std::string_view units =
      first == std::string::npos ? std::string_view{} : std::string_view(digits).substr(first);
  return units.size() < most.size() || (units.size() == most.size() && units <= most);
}

}  // namespace

// Counts decoded characters, not bytes. The loop moves on by the length decode_at reports, so it
// relies on that length never being zero.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).length) ++n;
  return n;
}

// Tests the form only: "nan" passes, and so does "1e999", which parse_cell refuses for a Number
// field.
bool reads_as_float(std::string_view text) { return number_shape(trim(text)).has_value(); }

std::optional<bool> read_bool(std::string_view text) {
  std::string_view t = trim(text);
  for (std::string_view w : {"1", "t", "y", "yes", "true"})
    if (equals_lower(t, w)) return true;
  for (std::string_view w : {"0", "f", "n", "no", "false"})
    if (equals_lower(t, w)) return false;
  return std::nullopt;
}

// Reads year, month, day in that order as 20240131, 2024-01-31 or 2024/01/31, and gives the form
// with dashes for each.
std::optional<std::string> read_date(std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() == 8 && some_digits(t))
    return date_of(unsigned_number(t.substr(0, 4)), unsigned_number(t.substr(4, 2)),
                   unsigned_number(t.substr(6, 2)));
  // The size is tested first, which makes t[4] and t[7] valid. Both separators must be the same,
  // so "2024-01/31" is refused.
  if (t.size() == 10 && (t[4] == '-' || t[4] == '/') && t[7] == t[4])
    return date_of(unsigned_number(t.substr(0, 4)), unsigned_number(t.substr(5, 2)),
                   unsigned_number(t.substr(8, 2)));
  return std::nullopt;
}

// Takes two or three parts split by colons; missing seconds are 0, so "9:05" gives "09:05:00".
std::optional<std::string> read_time(std::string_view text) {
  std::string_view t = trim(text);
  std::array<std::uint32_t, 3> part{0, 0, 0};
  std::size_t count = 0;
  while (true) {
    std::size_t colon = t.find(':');
    // Tested before the part is stored, so a fourth part is refused and not written past the end
    // of the array.
    if (count == 3) return std::nullopt;
    // Without a further colon, the position is npos and substr takes all that is left.
    auto n = unsigned_number(t.substr(0, colon));
    if (!n) return std::nullopt;
    part[count++] = *n;
    if (colon == std::string_view::npos) break;
    t.remove_prefix(colon + 1);
  }
  if (count < 2 || part[0] > 23 || part[1] > 59 || part[2] > 59) return std::nullopt;
  std::string out;
  append_padded(out, part[0], 2);
  out += ':';
  append_padded(out, part[1], 2);
  out += ':';
  append_padded(out, part[2], 2);
  return out;
}

// Splits at the first "T" or space and leaves each half to its own reader: "2024/01/31T9:05" gives
// "2024-01-31 09:05:00". A date alone gives none, as no time of midnight is assumed.
std::optional<std::string> read_timestamp(std::string_view text) {
  std::string_view t = trim(text);
  std::size_t at = t.find_first_of("T ");
  if (at == std::string_view::npos) return std::nullopt;
  auto date = read_date(t.substr(0, at));
  auto time = read_time(t.substr(at + 1));
  if (!date || !time) return std::nullopt;
  return *date + " " + *time;
}

// Null stands both for an empty text and for one that does not fit the type; a caller that must
// tell them apart has to look at the text itself. The last branch takes every type not named
// before it, so a new field type needs its own branch or it will be read as a timestamp.
Value parse_cell(std::string_view text, const core::FieldType& type) {
  std::string_view t = trim(text);
  if (t.empty()) return Value::null();
  return std::visit(
      [&](const auto& k) -> Value {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ft::Text>) {
          // The length is counted after trimming, and a text that is too long becomes null rather
          // than being cut.
          if (k.max_len && characters(t) > *k.max_len) return Value::null();
          return Value::text(std::string(t));
        } else if constexpr (std::is_same_v<K, ft::Memo>) {
          return Value::text(std::string(t));
        } else if constexpr (std::is_same_v<K, ft::Integer>) {
          std::string_view d = t.front() == '+' ? t.substr(1) : t;
          // Two views are needed: digits has neither sign, for the test, while d keeps a minus,
          // which from_chars reads, and loses a plus, which it does not. Testing digits also
          // refuses "+-5".
          std::string_view digits = t.front() == '+' || t.front() == '-' ? t.substr(1) : t;
          if (!some_digits(digits)) return Value::null();
          std::int64_t v = 0;
          auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
          if (ec != std::errc{} || end != d.data() + d.size()) return Value::null();
          return Value::integer(v);
        } else if constexpr (std::is_same_v<K, ft::Number>) {
          // The shape is tested first because from_chars would also accept inf and nan.
          auto shape = number_shape(t);
          if (!shape || shape->word) return Value::null();
          std::string_view d = t.front() == '+' ? t.substr(1) : t;
          double v = 0;
          auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
          // from_chars reports a result out of range instead of giving an infinity
          if (ec != std::errc{} || end != d.data() + d.size() || !std::isfinite(v))
            return Value::null();
          return Value::number(v);
        } else if constexpr (std::is_same_v<K, ft::Decimal>) {
          auto shape = number_shape(t);
          if (!shape) return Value::null();
          auto digits = exact_digits(*shape);
          if (!digits) return Value::null();
          auto& [before, after] = *digits;
          // Only decimals that matter count against the scale. At scale 2, "1.500" needs 1 and
          // becomes "1.50", while "1.505" needs 3 and becomes null; nothing is rounded.
          std::size_t kept = after.find_last_not_of('0');
          std::size_t needed = kept == std::string::npos ? 0 : kept + 1;
          if (needed > k.scale) return Value::null();
          // Cuts nothing but zeros, because needed is within the scale by now. It must come before
          // fits_units, which counts in units of the full scale.
          after.resize(k.scale, '0');
          if (before.empty()) before = "0";
          if (!fits_units(before, after)) return Value::null();
          // a negative zero is zero: "-0.00" would be a second text for one amount
          bool zero = before.find_first_not_of('0') == std::string::npos &&
                      after.find_first_not_of('0') == std::string::npos;
          std::string out = shape->negative && !zero ? "-" + before : before;
          if (k.scale > 0) out += "." + after;
          return Value::decimal(std::move(out));
        } else if constexpr (std::is_same_v<K, ft::Boolean>) {
          auto b = read_bool(t);
          return b ? Value::boolean(*b) : Value::null();
        } else if constexpr (std::is_same_v<K, ft::Date>) {
          auto d = read_date(t);
          return d ? Value::date(std::move(*d)) : Value::null();
        } else if constexpr (std::is_same_v<K, ft::Time>) {
          auto d = read_time(t);
          return d ? Value::time(std::move(*d)) : Value::null();
        } else {
          auto d = read_timestamp(t);
          return d ? Value::timestamp(std::move(*d)) : Value::null();
        }
      },
      type);
}

namespace {

// Finds the largest number of decimals as written, trailing zeros included: "1.50" and "2" give 2.
// One text that is empty, has an exponent or is otherwise not plain digits makes the result none
// for the whole set.
template <class S>
std::optional<std::uint8_t> common_scale_of(std::span<const S> texts) {
  if (texts.empty()) return std::nullopt;
  std::size_t most = 0;
  for (const auto& text : texts) {
    std::string_view t = trim(text);
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::size_t point = t.find('.');
    std::string_view before = t.substr(0, point);
    for (char c : before)
      if (!is_digit(c)) return std::nullopt;
    if (point == std::string_view::npos) continue;
    std::string_view after = t.substr(point + 1);
    // A point must have digits after it, so "5." is refused, though ".5" passes.
    if (!some_digits(after) || after.size() >= 256) return std::nullopt;
    most = std::max(most, after.size());
  }
  // Whole numbers alone leave most at 0 and so have no common scale.
  if (most < 1 || most > 9) return std::nullopt;
  return static_cast<std::uint8_t>(most);
}

}  // namespace

std::optional<std::uint8_t> common_scale(std::span<const std::string> texts) {
  return common_scale_of(texts);
}

// Gives equal amounts one spelling, so that they can be compared as text: "-0.50", "-.5" and
// "-5e-1" all give "-0.5". The point always stays, so 7 is "7."; this is a key for comparing and
// not a text for a cell.
std::optional<std::string> amount_of(std::string_view text) {
  auto shape = number_shape(trim(text));
  if (!shape) return std::nullopt;
  auto digits = exact_digits(*shape);
  if (!digits) return std::nullopt;
  auto& [before, after] = *digits;
  const std::size_t lead = before.find_first_not_of('0');
  before = lead == std::string::npos ? "0" : before.substr(lead);
  const std::size_t last = after.find_last_not_of('0');
  after.resize(last == std::string::npos ? 0 : last + 1);
  const bool zero = before == "0" && after.empty();
  return (shape->negative && !zero ? "-" : "") + before + "." + after;
}

// Reads the text as a double, writes it back and compares the amounts. "0.1" is kept;
// "9007199254740993" is not, since the nearest double is 9007199254740992.
bool number_keeps(std::string_view text) {
  const Value v = parse_cell(text, ft::Number{});
  const auto* n = v.get_if<Value::Number>();
  if (n == nullptr) return false;
  const auto want = amount_of(text);
  if (!want) return false;
  if (want == amount_of(number_text(n->value))) return true;
  // A whole double is kept when its exact digits are the amount (2^63 is, though its
  // shortest digits are 9223372036854776000).
  return std::trunc(n->value) == n->value && want == amount_of(fmt::format("{:.0f}", n->value));
}

// Looks at the digits as written, so it can be true for a text that parse_cell reads without
// trouble. Types other than Decimal, Number and Integer give false, and so does a text that is no
// number.
bool loses_digits(std::string_view text, const core::FieldType& type) {
  const auto* decimal = std::get_if<ft::Decimal>(&type);
  const bool number = std::holds_alternative<ft::Number>(type);
  if (decimal == nullptr && !number && !std::holds_alternative<ft::Integer>(type)) return false;
  const std::string_view t = trim(text);
  // Read in one pass for the plain forms nearly every value has; an exponent or a word
  // goes through the literal's own reading.
  std::size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
  const std::size_t whole_at = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  std::string_view whole = t.substr(whole_at, i - whole_at), fraction;
  if (i < t.size() && t[i] == '.') {
    const std::size_t fraction_at = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    fraction = t.substr(fraction_at, i - fraction_at);
  }
  bool exponent = false;
  // An exponent of digits to the end, as the literal's reading takes it.
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E') && !(whole.empty() && fraction.empty())) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    const std::size_t digits_at = j;
    while (j < t.size() && is_digit(t[j])) ++j;
    // Only an exponent that is complete moves i to the end; otherwise i stays at the "e" and the
    // text goes to number_shape below.
    if (j == t.size() && j > digits_at) {
      exponent = true;
      i = j;
    }
  }
  if (i != t.size()) {
    const auto shape = number_shape(t);
    if (!shape || shape->word) return false;
    whole = shape->whole;
    fraction = shape->fraction;
    exponent = shape->has_exponent;
  }
  // "007" and "00.5" count as losing digits in each numeric type; "0" and "0.5" do not.
  if (whole.size() > 1 && whole.front() == '0') return true;
  // Trailing zeros count here, unlike in parse_cell: at scale 1, "1.50" is read but loses a digit.
  // With an exponent the written fraction does not show how many decimals the amount has, so the
  // test is left out.
  if (decimal != nullptr && !exponent && fraction.size() > decimal->scale) return true;
  if (!number) return false;
  // A double gives back any amount of 15 significant digits or fewer (counted from the
  // first digit that is not zero, trailing zeros too: only the exact test is slower).
  const std::size_t first = whole.find_first_not_of('0');
  // "120.50" counts 3 + 2 = 5. With no whole digit but zero, the leading zeros of the fraction are
  // taken off: "0.00123" counts 5 - 2 = 3. The min covers a fraction without any other digit,
  // where the search gives npos.
  const std::size_t significant =
      first != std::string_view::npos
          ? whole.size() - first + fraction.size()
          : fraction.size() - std::min(fraction.size(), fraction.find_first_not_of('0'));
  return significant > 15 && !number_keeps(t);
}

// Tries an exact decimal first and a double last, and a type is chosen only if it holds every
// text. An empty text is null in parse_cell and so rules out each type, while an empty list is
// held by the first decimal tried.
std::optional<core::FieldType> number_type_holding(std::span<const std::string> texts,
                                                   std::uint8_t scale, std::uint8_t least) {
  const auto every = [&](auto holds) { return std::all_of(texts.begin(), texts.end(), holds); };
  // Fewer decimals leave more room before the point: "922337203685477581" is 20 digits of units at
  // scale 2 and does not fit, but at scale 0 it is 18 and does. The min keeps the second try from
  // being wider than the first.
  for (std::uint8_t s : {scale, std::min(least, scale)}) {
    const ft::Decimal decimal{s};
    if (every([&](const std::string& t) { return !parse_cell(t, decimal).is_null(); }))
      return decimal;
  }
  if (every([](const std::string& t) { return number_keeps(t); })) return ft::Number{};
  return std::nullopt;
}
std::optional<std::uint8_t> common_scale(std::span<const std::string_view> texts) {
  return common_scale_of(texts);
}

// Takes the shortest digits in scientific form and moves the point itself: 1234.5 comes as
// "1.2345e+03", so the digits are "12345", the point is 4 and the result is "1234.5".
std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // shortest digits that read back, then written out without an exponent
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view s(buf.data(), static_cast<std::size_t>(end - buf.data()));
  bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  std::size_t e_at = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view e = s.substr(e_at + 1);
  // from_chars reads "-04" but not "+03", so the plus has to go first.
  if (e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Negative zero is written as "0", without a sign.
  std::string out = negative && digits != "0" ? "-" : "";
  int point = exponent + 1;  // digits before the point
  // 0.00012 has the digits "12" and exponent -4, so the point is -3 and three zeros go in between:
  // "0." + "000" + "12".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    // Fills up with zeros to the point, so a large value comes out long: 1e21 is a 1 and 21 zeros.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace orvan::import
