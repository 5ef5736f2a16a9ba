/*
 * Converts field values between the Value variants, the forms SQLite stores, text and JSON. On the
 * way in, convert turns a value of one kind into the kind a field wants, and to_written and
 * to_storage check it against the field type and give a SqlValue or a ValueError. bind_sql and
 * column_sql carry SqlValues to and from SQLite statements, and from_storage turns a stored one
 * back into a Value without ever refusing it. Decimals travel as text but are stored as integers
 * scaled by a power of ten, and the date and time checks are shared by conversion and storage.
 */
#include "orvan/core/value.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "orvan/core/base/civil_date.hpp"
#include "orvan/core/overload.hpp"
#include "orvan/core/text/digits.hpp"
#include "orvan/core/text/utf8.hpp"
#include "value_internal.hpp"

namespace orvan::core {

namespace {

// Up to this size in either direction a double holds every integer exactly. One above it,
// 9007199254740993, would round to 9007199254740992.
constexpr std::int64_t two_53 = std::int64_t{1} << 53;

namespace ft = field_type;

// ---- small readers ----

// Digits only, at least one; the value must fit `limit`.
std::optional<std::uint64_t> read_digits(std::string_view s, std::uint64_t limit) {
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests n * 10 + d against the limit without computing it, so nothing can wrap. For INT64_MAX,
    // with n at 922337203685477580, a next digit of 7 passes and 8 is refused. The limit must be
    // at least 9, or limit - d would itself wrap.
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

// Takes one optional sign and then digits only: no blanks, point or exponent. Callers trim first
// where blanks are allowed.
std::optional<std::int64_t> read_whole(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The negative side reaches one further than the positive, so -9223372036854775808 can be read
  // while the same digits without the minus are refused.
  auto limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  auto n = read_digits(s, limit);
  if (!n) return std::nullopt;
  // The negation is done on the unsigned number, where wrapping is defined; negating 2^63 as a
  // signed value would overflow.
  return negative ? static_cast<std::int64_t>(0 - *n) : static_cast<std::int64_t>(*n);
}

namespace {

// An unsigned number that may begin with "+".
std::optional<unsigned> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // The limit is the largest 32-bit number, so the cast below loses nothing.
  auto n = read_digits(s, 0xFFFFFFFFu);
  if (!n) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// A decimal float: sign, digits with an optional point (a digit on at least one side),
// an optional exponent. Refuses what is not finite once rounded.
std::optional<double> read_float(std::string_view s) {
  // The shape is checked by hand before from_chars sees the text, because from_chars alone would
  // also accept words such as "inf" and "nan" and would stop quietly at trailing characters.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t start = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the point, so "5." and ".5" pass while "." and
  // "e5" do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent mark must be followed by a digit: "1e" and "1e+" are refused.
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // from_chars takes no leading "+", so the sign is applied here.
  std::string_view body = s.substr(start);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // This test comes before the range test because from_chars moves its end pointer past the whole
  // number even when the result is out of range.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: tell which by the decimal place of the first
    // significant digit. Too small rounds to zero; too large is not finite.
    std::string_view mantissa = s.substr(start, mantissa_end - start);
    // Without a point, find gives npos and the minimum makes the whole mantissa the integer part.
    std::size_t int_len = std::min(mantissa.find('.'), mantissa.size());
    // Decimal exponent just above the first significant digit (1 for "5", 0 for ".5").
    long first = 0;
    bool have = false;
    for (std::size_t k = 0; k < mantissa.size() && !have; ++k) {
      if (mantissa[k] == '.' || mantissa[k] == '0') continue;
      // Counts places from the point to the first nonzero digit: "500" gives 3, as in 0.5e3, and
      // "0.005" gives 1 - 1 - 2 = -2, as in 0.5e-2.
      first = k < int_len ? static_cast<long>(int_len - k) : -static_cast<long>(k - int_len - 1);
      have = true;
    }
    long exponent = 0;
    if (mantissa_end < s.size()) {
      std::string_view ex = s.substr(mantissa_end + 1);
      bool neg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.remove_prefix(1);
      // The cap keeps a very long exponent from overflowing; a value that large has already
      // settled which way the number goes.
      for (char c : ex) exponent = std::min<long>(exponent * 10 + (c - '0'), 100000);
      if (neg) exponent = -exponent;
    }
    // "1e400" gives 1 + 400, above zero, so it is too large and refused. "1e-400" gives 1 - 400,
    // so it is too small and becomes zero.
    if (have && first + exponent > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// Text with each ill-formed UTF-8 subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  // Well-formed text is copied as it is, and the slower walk below runs only when something has to
  // be replaced.
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    // A byte with no followers that is not ASCII cannot begin a sequence, so it is replaced alone
    // and reading resumes at the next byte.
    if (lead.follow == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, the lead included, so a complete sequence ends the loop
    // with k equal to follow + 1.
    std::size_t k = 1;
    for (; k <= lead.follow && i + k < bytes.size(); ++k) {
      unsigned char c = at(i + k);
      // The lead narrows the range of the first follower only, which is how UTF-8 shuts out
      // overlong forms and surrogates; later followers may be anything from 80 to BF.
      unsigned char l = k == 1 ? lead.lo : 0x80, h = k == 1 ? lead.hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (k == lead.follow + 1)
      out.append(bytes.substr(i, k));
    else
      out += "\xEF\xBF\xBD";
    // Moves past the accepted bytes but not the one that failed, which is then tried as a new
    // start. E2 82 41 thus becomes one U+FFFD followed by "A".
    i += k;
  }
  return out;
}

// to_chars without a format picks the shorter of plain and exponent notation and gives digits that
// read back to the same double. The longest result is 24 characters, so the buffer is large
// enough.
std::string shortest(double d) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  return std::string(buf, end);
}

// The form structure printing gives a float: always a point or an exponent.
std::string float_debug(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = shortest(d);
  // The plus sign of the exponent is dropped, so 1e20 prints as "1e20" and not "1e+20".
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  // A whole number gets ".0", so 3 prints as "3.0" and cannot be taken for an integer.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string render_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in plain positional notation; the least subnormal needs
  // some 330 characters.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

// Bytes are listed in decimal, so the bytes 01 FF give "Blob([1, 255])" and an empty blob gives
// "Blob([])".
std::string blob_text(const SqlBlob& blob) {
  std::string out = "Blob([";
  for (std::size_t i = 0; i < blob.bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(blob.bytes[i]);
  }
  out += "])";
  return out;
}

// The position of the first blank or capital T, which parts a timestamp.
std::size_t timestamp_split(std::string_view s) { return s.find_first_of(" T"); }

// Counts decoded characters rather than bytes. The loop ends only if decode_at reports a length of
// at least one at every position.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).length) ++n;
  return n;
}

std::optional<std::int64_t> times_power_of_ten(std::int64_t n, unsigned scale) {
  if (n == 0) return 0;
  for (unsigned i = 0; i < scale; ++i) {
    // The builtin reports overflow at each step, so a product that leaves the int64 range is
    // refused instead of wrapping. 123 at scale 2 goes through 1230 to 12300.
    if (__builtin_mul_overflow(n, 10, &n)) return std::nullopt;
  }
  return n;
}

// Only A to Z change. The bytes of other UTF-8 characters are above that range and stay intact,
// and the locale has no say.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// These phrases serve twice: message() prints them, and expects_key looks them up by content. A
// phrase used in an error but absent from that table falls back to "expects.other".
constexpr std::string_view p_text = "text";
constexpr std::string_view p_whole = "whole numbers";
constexpr std::string_view p_numbers = "numbers";
constexpr std::string_view p_decimals = "exact decimal amounts";
constexpr std::string_view p_boolean = "true or false";
constexpr std::string_view p_dates = "dates";
constexpr std::string_view p_real_dates = "real calendar dates";
constexpr std::string_view p_times = "times";
constexpr std::string_view p_times_of_day = "times of day";
constexpr std::string_view p_timestamps = "timestamps";
constexpr std::string_view p_real_timestamps = "real dates and times";

}  // namespace

// ---- ValueError ----

ValueError ValueError::wrong_type(std::string_view field, std::string got,
                                  std::string_view expected) {
  // The slots are kind, field, rejected text, expected phrase and scale. A kind that has no use
  // for one of the last two leaves it empty or zero.
  return {Kind::WrongType, std::string(field), std::move(got), std::string(expected), 0};
}

ValueError ValueError::out_of_range(std::string_view field, std::string got) {
  return {Kind::OutOfRange, std::string(field), std::move(got), {}, 0};
}

ValueError ValueError::too_precise(std::string_view field, std::string got, std::uint8_t scale) {
  return {Kind::TooPrecise, std::string(field), std::move(got), {}, scale};
}

// Compares by content, not by address, because the error keeps its own copy of the phrase as a
// string.
std::string_view expects_key(std::string_view phrase) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> keys{{
      {p_text, "expects.text"},
      {p_whole, "expects.wholeNumbers"},
      {p_numbers, "expects.numbers"},
      {p_decimals, "expects.exactDecimals"},
      {p_boolean, "expects.trueOrFalse"},
      {p_dates, "expects.dates"},
      {p_real_dates, "expects.realDates"},
      {p_times, "expects.times"},
      {p_times_of_day, "expects.timesOfDay"},
      {p_timestamps, "expects.timestamps"},
      {p_real_timestamps, "expects.realDatesAndTimes"},
  }};
  for (const auto& [p, k] : keys) {
    if (p == phrase) return k;
  }
  return "expects.other";
}

// Gives the error as a message key with named arguments, while message() below writes out the same
// three cases in English. A new kind needs a case in both.
Said ValueError::said() const {
  switch (kind) {
    case Kind::WrongType:
      // The expected kind goes along both as the English phrase and as a nested message with its
      // own key.
      return Said("value.wrongType", {{"field", field}, {"got", got}})
          .part("expected", expected, Said(std::string(expects_key(expected))));
    case Kind::OutOfRange:
      return Said("value.outOfRange", {{"field", field}, {"got", got}});
    case Kind::TooPrecise:
      // The scale is passed under two names, "scale" and "count", with the same number in each.
      return Said("value.tooPrecise", {{"field", field},
                                       {"scale", std::to_string(scale)},
                                       {"got", got},
                                       {"count", std::to_string(scale)}});
  }
  return Said();
}

std::string ValueError::message() const {
  switch (kind) {
    case Kind::WrongType:
      return fmt::format("'{}' is not valid for {}, which holds {}", got, field, expected);
    case Kind::OutOfRange:
      return fmt::format("'{}' is out of range for {}", got, field);
    case Kind::TooPrecise:
      return fmt::format("'{}' has more than {} decimal places, which {} cannot store exactly", got,
                         scale, field);
  }
  return {};
}

// ---- dates, times, amounts ----

std::optional<std::string> valid_date(std::string_view text) {
  // The length is tested first, so reading positions 4 and 7 stays within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = read_whole(text.substr(0, 4));
  auto month = read_unsigned(text.substr(5, 2));
  auto day = read_unsigned(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  // The day is checked against the real length of that month, so 2023-02-29 is refused and
  // 2024-02-29 passes. An empty result from days_in_month also refuses the date.
  auto length = days_in_month(*year, *month);
  if (!length || *day < 1 || *day > *length) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> valid_time(std::string_view text) {
  // Seconds start at zero and stay so when only two parts are given: "09:30" comes back as
  // "09:30:00".
  std::array<unsigned, 3> parts{0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    std::string_view piece = text.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // A fourth part is refused here, before parts[count++] could write past the array.
    if (count == 3) return std::nullopt;
    auto n = read_unsigned(piece);
    // Each part must be exactly two characters, so "9:30" is refused, and so is an empty part as
    // in "09:30:".
    if (!n || piece.size() != 2) return std::nullopt;
    parts[count++] = *n;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 2) return std::nullopt;
  // Neither 24:00 nor a leap second of 60 is accepted.
  if (parts[0] >= 24 || parts[1] >= 60 || parts[2] > 59) return std::nullopt;
  return fmt::format("{:02}:{:02}:{:02}", parts[0], parts[1], parts[2]);
}

std::expected<std::int64_t, ValueError> decimal_to_scaled(std::string_view text, std::uint8_t scale,
                                                          std::string_view field) {
  // Turns decimal text into a whole number of the smallest units the scale allows. Three errors
  // are told apart: not a decimal at all, more places than the scale, and too large for an int64.
  std::string_view trimmed = trim(text);
  auto wrong = [&] {
    return std::unexpected(ValueError::wrong_type(field, std::string(trimmed), p_decimals));
  };
  if (trimmed.empty()) return wrong();
  std::string_view rest = trimmed;
  bool negative = false;
  if (rest[0] == '-' || rest[0] == '+') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return wrong();
  std::size_t point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
  // A point must be followed by at least one digit, so "5." is refused here.
  if (point != std::string_view::npos && fraction.empty()) return wrong();
  if (!all_digits(whole) || !all_digits(fraction)) return wrong();
  // Trailing zeros count as places: "1.500" at scale 2 is too precise, even though its value would
  // fit. convert strips such zeros before it calls this.
  if (fraction.size() > scale)
    return std::unexpected(ValueError::too_precise(field, std::string(trimmed), scale));
  std::string digits(whole);
  digits += fraction;
  // Padding the fraction up to the scale lets the joined digits be read as units: "12.5" at scale
  // 2 becomes "12", "5" and "0", which is 1250.
  digits.append(scale - fraction.size(), '0');
  // The same limit holds for both signs, so the negation below cannot overflow; the lowest int64
  // counts as out of range. The digits were checked above, so failing here can only mean too
  // large.
  auto units = read_digits(digits, static_cast<std::uint64_t>(INT64_MAX));
  if (!units) return std::unexpected(ValueError::out_of_range(field, std::string(trimmed)));
  auto n = static_cast<std::int64_t>(*units);
  return negative ? -n : n;
}

std::string scaled_to_decimal(std::int64_t units, std::uint8_t scale) {
  return digits_to_decimal(std::to_string(units), scale);
}

// Works on the text of the number, so even the lowest int64 needs no negation on its way through
// scaled_to_decimal.
std::string digits_to_decimal(std::string_view units, std::uint8_t scale) {
  const bool negative = units.starts_with('-');
  std::string digits(negative ? units.substr(1) : units);
  if (scale == 0) return (negative ? "-" : "") + digits;
  // Pads with zeros until one digit is left in front of the point: "-5" at scale 2 becomes "005"
  // and then "-0.05".
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out.append(digits, 0, digits.size() - scale);
  out += '.';
  out.append(digits, digits.size() - scale);
  return out;
}

// ---- stored form ----

std::expected<SqlValue, ValueError> Value::to_storage(const FieldType& type,
                                                      std::string_view field) const {
  // Null is stored as NULL whatever the field type; whether a field may be empty is not decided
  // here.
  if (is_null()) return SqlNull{};
  using Out = std::expected<SqlValue, ValueError>;
  // The error shows the value as render() gives it, together with the phrase for what the field
  // holds.
  auto wrong = [&](std::string_view expected) -> Out {
    return std::unexpected(ValueError::wrong_type(field, render(), expected));
  };
  // The value must already be of the field's own kind. The exceptions are integers, which number
  // and decimal fields also take; text is never parsed into another kind here, as that is the work
  // of convert.
  return std::visit(
      Overload{
          [&](const ft::Text&) -> Out {
            // The text goes through unchanged, and the maximum length is not tested here; convert
            // tests it.
            if (auto* t = get_if<Value::Text>()) return t->text;
            return wrong(p_text);
          },
          [&](const ft::Memo&) -> Out {
            if (auto* t = get_if<Value::Text>()) return t->text;
            return wrong(p_text);
          },
          [&](const ft::Integer&) -> Out {
            if (auto* i = get_if<Value::Integer>()) return i->value;
            return wrong(p_whole);
          },
          [&](const ft::Number&) -> Out {
            if (auto* n = get_if<Value::Number>()) return n->value;
            if (auto* i = get_if<Value::Integer>()) {
              // An integer beyond 2^53 is refused, since as a double it might come back as a
              // different number.
              if (i->value < -two_53 || i->value > two_53) {
                return std::unexpected(ValueError::out_of_range(field, std::to_string(i->value)));
              }
              return static_cast<double>(i->value);
            }
            return wrong(p_numbers);
          },
          [&](const ft::Decimal& d) -> Out {
            if (auto* t = get_if<Value::Decimal>()) {
              // The text is read again at this field's scale, so a decimal made for a field with
              // more places can fail here as too precise.
              auto units = decimal_to_scaled(t->text, d.scale, field);
              if (!units) return std::unexpected(units.error());
              return *units;
            }
            if (auto* i = get_if<Value::Integer>()) {
              // An integer counts as whole units: 5 at scale 2 is stored as 500.
              auto units = times_power_of_ten(i->value, d.scale);
              if (!units)
                return std::unexpected(ValueError::out_of_range(field, std::to_string(i->value)));
              return *units;
            }
            return wrong(p_decimals);
          },
          [&](const ft::Boolean&) -> Out {
            if (auto* b = get_if<Value::Boolean>()) return std::int64_t{b->value ? 1 : 0};
            return wrong(p_boolean);
          },
          [&](const ft::Date&) -> Out {
            auto* d = get_if<Value::Date>();
            // A value of another kind is told that the field holds dates; a date whose text fails
            // the check is told that it holds real calendar dates. Times and timestamps keep the
            // same distinction.
            if (!d) return wrong(p_dates);
            if (auto ok = valid_date(d->text)) return std::move(*ok);
            return wrong(p_real_dates);
          },
          [&](const ft::Time&) -> Out {
            auto* t = get_if<Value::Time>();
            if (!t) return wrong(p_times);
            if (auto ok = valid_time(t->text)) return std::move(*ok);
            return wrong(p_times_of_day);
          },
          [&](const ft::Timestamp&) -> Out {
            auto* t = get_if<Value::Timestamp>();
            if (!t) return wrong(p_timestamps);
            std::string_view s = t->text;
            std::size_t split = timestamp_split(s);
            if (split == std::string_view::npos) return wrong(p_timestamps);
            auto date = valid_date(s.substr(0, split));
            auto time = valid_time(s.substr(split + 1));
            if (!date || !time) return wrong(p_real_timestamps);
            // Joins the checked parts with a blank, so stored timestamps share one form:
            // "2024-05-01T09:30" is stored as "2024-05-01 09:30:00".
            return *date + " " + *time;
          },
      },
      type);
}

std::expected<SqlValue, ValueError> Value::to_written(const FieldType& type,
                                                      std::string_view field) const {
  bool texty = std::holds_alternative<ft::Text>(type) || std::holds_alternative<ft::Memo>(type);
  // Blank text becomes NULL in text and memo fields only. For any other field type it goes on to
  // to_storage, which refuses a Text value.
  if (auto* t = get_if<Value::Text>(); t && texty && is_blank(t->text)) return SqlNull{};
  return to_storage(type, field);
}

Value Value::from_storage(const FieldType& type, const SqlValue& stored) {
  if (std::holds_alternative<SqlNull>(stored)) return Null{};
  // Integer, number, decimal and boolean fields read their INTEGER; anything else falls
  // back to the value nearest its storage class.
  auto numeric_fallback = [&]() -> Value {
    // For a number field this is also the ordinary path, since its values are stored as doubles.
    // For the other numeric types it shows a stored double as the number it is.
    if (auto* r = std::get_if<double>(&stored)) return Value::Number{*r};
    if (auto* s = std::get_if<std::string>(&stored)) return Value::Text{lossy_utf8(*s)};
    if (auto* b = std::get_if<SqlBlob>(&stored)) return Value::Text{blob_text(*b)};
    return Null{};
  };
  const auto* n = std::get_if<std::int64_t>(&stored);
  // Text-like fields keep their own variant; an unexpected class is named in the text.
  auto texty = [&](auto make) -> Value {
    // Stored text may hold ill-formed UTF-8, which is replaced here so that the Value holds
    // well-formed text.
    if (auto* s = std::get_if<std::string>(&stored)) return make(lossy_utf8(*s));
    // An integer 5 found in a date field reads as the date "Integer(5)". It can be shown, but
    // to_storage would refuse to write it back.
    if (n) return make(fmt::format("Integer({})", *n));
    if (auto* r = std::get_if<double>(&stored))
      return make(fmt::format("Real({})", float_debug(*r)));
    // Only a blob is left at this point: null was returned at the top and the other classes were
    // tested above, so std::get cannot throw.
    return make(blob_text(std::get<SqlBlob>(stored)));
  };
  return std::visit(
      Overload{
          [&](const ft::Integer&) -> Value {
            return n ? Value(Value::Integer{*n}) : numeric_fallback();
          },
          [&](const ft::Number&) -> Value {
            return n ? Value(Value::Number{static_cast<double>(*n)}) : numeric_fallback();
          },
          [&](const ft::Decimal& d) -> Value {
            // The reverse of decimal_to_scaled: 1250 at scale 2 reads as "12.50".
            return n ? Value(Value::Decimal{scaled_to_decimal(*n, d.scale)}) : numeric_fallback();
          },
          [&](const ft::Boolean&) -> Value {
            // Any stored number but zero reads as true, although to_storage writes only 0 and 1.
            return n ? Value(Value::Boolean{*n != 0}) : numeric_fallback();
          },
          [&](const ft::Text&) -> Value {
            return texty([](std::string s) { return Value::Text{std::move(s)}; });
          },
          [&](const ft::Memo&) -> Value {
            return texty([](std::string s) { return Value::Text{std::move(s)}; });
          },
          [&](const ft::Date&) -> Value {
            return texty([](std::string s) { return Value::Date{std::move(s)}; });
          },
          [&](const ft::Time&) -> Value {
            return texty([](std::string s) { return Value::Time{std::move(s)}; });
          },
          [&](const ft::Timestamp&) -> Value {
            return texty([](std::string s) { return Value::Timestamp{std::move(s)}; });
          },
      },
      type);
}

// ---- text forms ----

std::string Value::render() const {
  // The last arm takes every alternative that keeps its content in a text member. A new
  // alternative without one needs an arm of its own, or this will not compile.
  return std::visit(Overload{
                        [](const Null&) -> std::string { return "null"; },
                        [](const Integer& i) { return std::to_string(i.value); },
                        [](const Number& n) { return render_number(n.value); },
                        [](const Boolean& b) -> std::string { return b.value ? "true" : "false"; },
                        [](const auto& t) -> std::string { return t.text; },
                    },
                    v_);
}

std::string Value::diagnostic() const {
  // Unlike render(), this names the variant, so the text "5" and the integer 5 can be told apart
  // in a log; text goes through quoted_for_logs.
  return std::visit(
      Overload{
          [](const Null&) -> std::string { return "Null"; },
          [](const Text& t) { return "Text(" + quoted_for_logs(t.text) + ")"; },
          [](const Integer& i) { return fmt::format("Integer({})", i.value); },
          [](const Number& n) { return "Number(" + float_debug(n.value) + ")"; },
          [](const Boolean& b) { return fmt::format("Boolean({})", b.value); },
          [](const Decimal& t) { return "Decimal(" + quoted_for_logs(t.text) + ")"; },
          [](const Date& t) { return "Date(" + quoted_for_logs(t.text) + ")"; },
          [](const Time& t) { return "Time(" + quoted_for_logs(t.text) + ")"; },
          [](const Timestamp& t) { return "Timestamp(" + quoted_for_logs(t.text) + ")"; },
      },
      v_);
}

// ---- conversion ----

std::optional<Value> Value::convert(const FieldType& type) const {
  // Null converts to null for every type. After this, nullopt means that the value has no fitting
  // form in the target type.
  if (is_null()) return Value(Null{});
  using Out = std::optional<Value>;
  // The text of a text or decimal source.
  auto source_text = [&]() -> const std::string* {
    if (auto* t = get_if<Value::Text>()) return &t->text;
    if (auto* d = get_if<Value::Decimal>()) return &d->text;
    return nullptr;
  };
  return std::visit(
      Overload{
          [&](const ft::Text& t) -> Out {
            std::string s = render();
            // Text that is too long is refused, not cut, and the length is counted in characters,
            // so an accented letter encoded in two bytes counts once.
            if (t.max_len && count_chars(s) > *t.max_len) return std::nullopt;
            return Value(Value::Text{std::move(s)});
          },
          [&](const ft::Memo&) -> Out { return Value(Value::Text{render()}); },
          [&](const ft::Integer&) -> Out {
            auto whole = [](std::optional<std::int64_t> n) -> Out {
              if (!n) return std::nullopt;
              return Value(Value::Integer{*n});
            };
            if (auto* t = get_if<Value::Text>()) return whole(read_whole(trim(t->text)));
            if (get_if<Value::Integer>()) return *this;
            if (auto* n = get_if<Value::Number>()) {
              double x = n->value;
              // Below 9e15, which lies under 2^53, every whole double is an exact integer and fits
              // an int64. A fraction, NaN or an infinity is refused rather than rounded.
              if (!std::isfinite(x) || x != std::trunc(x) || std::fabs(x) >= 9e15)
                return std::nullopt;
              return Value(Value::Integer{static_cast<std::int64_t>(x)});
            }
            if (auto* b = get_if<Value::Boolean>()) return Value(Value::Integer{b->value ? 1 : 0});
            if (auto* d = get_if<Value::Decimal>()) {
              std::string_view s = d->text;
              std::size_t point = s.find('.');
              // A decimal converts only when all its places are zero: "12.00" gives 12, while
              // "12.50" is refused.
              if (point != std::string_view::npos &&
                  s.substr(point + 1).find_first_not_of('0') != std::string_view::npos) {
                return std::nullopt;
              }
              return whole(read_whole(trim(s.substr(0, point))));
            }
            return std::nullopt;
          },
          [&](const ft::Number&) -> Out {
            if (const std::string* s = source_text()) {
              std::string_view t = trim(*s);
              // Whole numbers are tried first, so that "9007199254740993" is refused; read_float
              // would accept it and round it to a neighbour.
              if (auto w = read_whole(t)) {
                if (*w < -two_53 || *w > two_53) return std::nullopt;
                return Value(Value::Number{static_cast<double>(*w)});
              }
              auto f = read_float(t);
              if (!f) return std::nullopt;
              return Value(Value::Number{*f});
            }
            if (auto* i = get_if<Value::Integer>()) {
              if (i->value < -two_53 || i->value > two_53) return std::nullopt;
              return Value(Value::Number{static_cast<double>(i->value)});
            }
            if (get_if<Value::Number>()) return *this;
            if (auto* b = get_if<Value::Boolean>())
              return Value(Value::Number{b->value ? 1.0 : 0.0});
            return std::nullopt;
          },
          [&](const ft::Decimal& d) -> Out {
            std::string text;
            if (const std::string* s = source_text()) {
              text = trim(*s);
            } else if (auto* i = get_if<Value::Integer>()) {
              text = std::to_string(i->value);
            } else if (auto* n = get_if<Value::Number>()) {
              if (!std::isfinite(n->value)) return std::nullopt;
              // Correctly rounded from the float's exact value, ties to even.
              std::array<char, 700> buf;
              // The longest output is a sign, 309 digits, a point and the places. With a scale
              // that fits in a byte, as decimal_to_scaled takes it, that is at most 566
              // characters. At scale 2, the double 0.125 lies exactly halfway and gives "0.12".
              auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n->value,
                                     std::chars_format::fixed, static_cast<int>(d.scale));
              if (r.ec != std::errc()) return std::nullopt;
              text.assign(buf.data(), r.ptr);
            } else {
              return std::nullopt;
            }
            // Zeros at the end of the fraction are dropped first, since decimal_to_scaled would
            // count them as places: "1.500" becomes "1.5", and "2.00" becomes "2." and then "2".
            // The search always stops at the point at the latest, so zeros of the whole part, as
            // in "100", are never touched.
            if (std::size_t point = text.find('.'); point != std::string::npos) {
              std::size_t last = text.find_last_not_of('0');
              text.erase(last + 1);
              if (text.size() == point + 1) text.erase(point);
            }
            // The field name is left empty because the error is thrown away and only its presence
            // matters.
            auto units = decimal_to_scaled(text, d.scale, {});
            if (!units) return std::nullopt;
            // Going through units and back gives the text exactly as many places as the scale:
            // "1.5" at scale 2 becomes 150 and then "1.50".
            return Value(Value::Decimal{scaled_to_decimal(*units, d.scale)});
          },
          [&](const ft::Boolean&) -> Out {
            if (get_if<Value::Boolean>()) return *this;
            if (auto* i = get_if<Value::Integer>()) {
              // Only 0 and 1 convert; 2 is refused here, although from_storage would read a stored
              // 2 as true.
              if (i->value == 0 || i->value == 1) return Value(Value::Boolean{i->value == 1});
              return std::nullopt;
            }
            if (auto* n = get_if<Value::Number>()) {
              if (n->value == 0 || n->value == 1) return Value(Value::Boolean{n->value == 1});
              return std::nullopt;
            }
            if (const std::string* s = source_text()) {
              static constexpr std::array<std::string_view, 8> yes{"1",    "t",   "y",    "yes",
                                                                   "true", "1.0", "1.00", "1.0000"};
              static constexpr std::array<std::string_view, 8> no{"0",     "f",   "n",    "no",
                                                                  "false", "0.0", "0.00", "0.0000"};
              // Trimming and lower-casing come before the lookup, so " Yes " counts as true.
              // Decimals come here too, which is why the lists hold forms such as "1.00".
              std::string word = ascii_lower(trim(*s));
              if (std::find(yes.begin(), yes.end(), word) != yes.end())
                return Value(Value::Boolean{true});
              if (std::find(no.begin(), no.end(), word) != no.end())
                return Value(Value::Boolean{false});
            }
            return std::nullopt;
          },
          [&](const ft::Date&) -> Out {
            auto date = [](std::optional<std::string> d) -> Out {
              if (!d) return std::nullopt;
              return Value(Value::Date{std::move(*d)});
            };
            if (auto* t = get_if<Value::Text>()) return date(valid_date(trim(t->text)));
            // A value already of the target kind is returned as it is, even if its text is no real
            // date; to_storage makes that check when the value is written.
            if (get_if<Value::Date>()) return *this;
            if (auto* ts = get_if<Value::Timestamp>()) {
              std::string_view s = ts->text;
              // When the text has no separator, the split is npos and the whole text is checked as
              // a date.
              return date(valid_date(s.substr(0, timestamp_split(s))));
            }
            return std::nullopt;
          },
          [&](const ft::Time&) -> Out {
            auto time = [](std::optional<std::string> t) -> Out {
              if (!t) return std::nullopt;
              return Value(Value::Time{std::move(*t)});
            };
            if (auto* t = get_if<Value::Text>()) return time(valid_time(trim(t->text)));
            if (get_if<Value::Time>()) return *this;
            if (auto* ts = get_if<Value::Timestamp>()) {
              std::string_view s = ts->text;
              std::size_t first = timestamp_split(s);
              if (first == std::string_view::npos) return std::nullopt;
              std::string_view after = s.substr(first + 1);
              // A second split cuts off whatever follows the time: "2024-05-01 09:30:00 UTC" gives
              // "09:30:00".
              return time(valid_time(after.substr(0, timestamp_split(after))));
            }
            return std::nullopt;
          },
          [&](const ft::Timestamp&) -> Out {
            if (auto* t = get_if<Value::Text>()) {
              std::string_view s = trim(t->text);
              std::size_t split = timestamp_split(s);
              if (split == std::string_view::npos) return std::nullopt;
              auto date = valid_date(s.substr(0, split));
              auto time = valid_time(s.substr(split + 1));
              if (!date || !time) return std::nullopt;
              return Value(Value::Timestamp{*date + " " + *time});
            }
            if (auto* d = get_if<Value::Date>()) {
              auto date = valid_date(d->text);
              if (!date) return std::nullopt;
              // A date alone becomes midnight at its start. The reverse conversion drops the time,
              // so going there and back keeps the date only.
              return Value(Value::Timestamp{*date + " 00:00:00"});
            }
            if (get_if<Value::Timestamp>()) return *this;
            // A time alone has no date to go with it, so it cannot become a timestamp; numbers and
            // booleans are refused as well.
            return std::nullopt;
          },
      },
      type);
}

// ---- SQLite ----

int bind_sql(sqlite3_stmt* statement, int index, const SqlValue& value) {
  // Returns SQLite's own result code for the caller to check. Parameter indexes start at 1,
  // whereas the columns in column_sql start at 0.
  return std::visit(Overload{
                        [&](const SqlNull&) { return sqlite3_bind_null(statement, index); },
                        [&](std::int64_t n) { return sqlite3_bind_int64(statement, index, n); },
                        [&](double d) { return sqlite3_bind_double(statement, index, d); },
                        [&](const std::string& s) {
                          // SQLITE_TRANSIENT makes SQLite take its own copy, so the value may be
                          // changed or destroyed before the statement runs. The length is passed
                          // along, so text with a zero byte inside is bound whole.
                          return sqlite3_bind_text64(statement, index, s.data(), s.size(),
                                                     SQLITE_TRANSIENT, SQLITE_UTF8);
                        },
                        [&](const SqlBlob& b) {
                          return sqlite3_bind_blob64(statement, index, b.bytes.data(),
                                                     b.bytes.size(), SQLITE_TRANSIENT);
                        },
                    },
                    value);
}

SqlValue column_sql(sqlite3_stmt* statement, int column) {
  // The type must be asked before a value is fetched, because SQLite leaves it undefined once a
  // fetch has converted the column.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      // The pointer is fetched before the byte count, the order SQLite asks for, so that the count
      // fits the UTF-8 form. Both are copied at once, since the pointer lasts only until the next
      // step, reset or conversion.
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(p ? p : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      // SQLite gives a null pointer for an empty blob; with a length of zero the range is empty,
      // and so is the vector.
      return SqlBlob{std::vector<std::uint8_t>(p, p + n)};
    }
    default:
      return SqlNull{};
  }
}

// ---- JSON ----

namespace whole {

void serialize(json::Writer& w, std::int64_t n) { json::Whole::write(w, n); }

json::Read deserialize(json::Input& in, const json::Token& t, std::int64_t& out) {
  return json::Whole::read(in, t, out);
}

}  // namespace whole

namespace {

// Tells json::Adjacent how to take a Value apart and build one, with the names coming from
// ValueShape. The numbers used here are positions in Value's variant, so reordering its
// alternatives means changing ValueShape::variants and read_content as well.
struct ValueTagging {
  using Type = Value;
  static constexpr std::string_view enum_name = ValueShape::enum_name;
  static constexpr std::string_view tag = ValueShape::tag;
  static constexpr std::string_view content = ValueShape::content;
  static constexpr auto variants = ValueShape::variants;
  static std::size_t index(const Type& v) { return v.index(); }
  // Null is the one alternative without content, so the position is not needed to know what to
  // build.
  static void make_unit(std::size_t, Type& out) { out = Value::Null{}; }

  template <class T>
  static json::Read read_text(json::Input& in, const json::Token& t, Type& out) {
    // Reads into a local first, so a failed read leaves out as it was.
    std::string s;
    if (json::Read r = json::Codec<std::string>::read(in, t, s); !r) return r;
    out = T{std::move(s)};
    return {};
  }

  static json::Read read_content(std::size_t i, json::Input& in, const json::Token& t, Type& out) {
    // Position 0 has no case because Null carries no content and is built by make_unit. The
    // default stands for position 8, the timestamp.
    switch (i) {
      case 1:
        return read_text<Value::Text>(in, t, out);
      case 2: {
        std::int64_t n = 0;
        if (json::Read r = whole::deserialize(in, t, n); !r) return r;
        out = Value::Integer{n};
        return {};
      }
      case 3: {
        double d = 0;
        if (json::Read r = json::Codec<double>::read(in, t, d); !r) return r;
        out = Value::Number{d};
        return {};
      }
      case 4: {
        bool b = false;
        if (json::Read r = json::Codec<bool>::read(in, t, b); !r) return r;
        out = Value::Boolean{b};
        return {};
      }
      case 5:
        return read_text<Value::Decimal>(in, t, out);
      case 6:
        return read_text<Value::Date>(in, t, out);
      case 7:
        return read_text<Value::Time>(in, t, out);
      default:
        return read_text<Value::Timestamp>(in, t, out);
    }
  }

  static void write_content(json::Writer& w, const Type& v) {
    // Null writes nothing, and the last arm writes the text of the five alternatives that hold
    // text. Decimals therefore go out as JSON strings and keep their exact digits.
    std::visit(Overload{
                   [](const Value::Null&) {},
                   [&](const Value::Integer& i) { whole::serialize(w, i.value); },
                   [&](const Value::Number& n) { w.number(n.value); },
                   [&](const Value::Boolean& b) { w.boolean(b.value); },
                   [&](const auto& t) { w.string(t.text); },
               },
               v.variant());
  }
};

}  // namespace

}  // namespace orvan::core

namespace orvan::json {

// Both directions use the same ValueTagging, so the tag names that are written are the ones that
// are read back.
Read Codec<core::Value>::read(Input& in, const Token& t, core::Value& out) {
  return Adjacent<core::ValueTagging>::read(in, t, out);
}

void Codec<core::Value>::write(Writer& w, const core::Value& v) {
  Adjacent<core::ValueTagging>::write(w, v);
}

}  // namespace orvan::json
