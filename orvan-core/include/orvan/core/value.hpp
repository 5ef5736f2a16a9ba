#pragma once

// One field value, its JSON form ({"type":"integer","value":5}), its stored SQLite form
// for a field type, its plain text, and its conversion to another field type.
//
// A decimal is stored as a whole number of its field's smallest units (1.50 at scale 2 is
// 150); dates as YYYY-MM-DD, times as HH:MM:SS, timestamps as the date, a blank and the
// time. Nothing here keeps state between calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"

struct sqlite3_stmt;

namespace orvan::core {

struct ValueError;

// A value as SQLite holds it: NULL, INTEGER, REAL, TEXT or BLOB.
struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
struct SqlBlob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;

class Value {
 public:
  // The variants in their declared order; the order is the variant index (0 to 8).
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Integer {
    std::int64_t value = 0;
    bool operator==(const Integer&) const = default;
  };
  struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
  };
  struct Boolean {
    bool value = false;
    bool operator==(const Boolean&) const = default;
  };
  // The payloads of the four below are the text as it arrived; their shape is tested
  // only when the value is stored for a field.
  struct Decimal {
    std::string text;
    bool operator==(const Decimal&) const = default;
  };
  struct Date {
    std::string text;
    bool operator==(const Date&) const = default;
  };
  struct Time {
    std::string text;
    bool operator==(const Time&) const = default;
  };
  struct Timestamp {
    std::string text;
    bool operator==(const Timestamp&) const = default;
  };
  using Variant =
      std::variant<Null, Text, Integer, Number, Boolean, Decimal, Date, Time, Timestamp>;

  Value() = default;
  template <class V>
  requires std::is_constructible_v<Variant, V&&> &&
      (!std::same_as<std::decay_t<V>, Value>)Value(V&& v)
      : v_(std::forward<V>(v)) {}

  static Value null() { return Null{}; }
  static Value text(std::string s) { return Text{std::move(s)}; }
  static Value integer(std::int64_t n) { return Integer{n}; }
  static Value number(double d) { return Number{d}; }
  static Value boolean(bool b) { return Boolean{b}; }
  static Value decimal(std::string s) { return Decimal{std::move(s)}; }
  static Value date(std::string s) { return Date{std::move(s)}; }
  static Value time(std::string s) { return Time{std::move(s)}; }
  static Value timestamp(std::string s) { return Timestamp{std::move(s)}; }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }
  std::size_t index() const { return v_.index(); }
  bool is_null() const { return std::holds_alternative<Null>(v_); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // Same variant and equal payload: numbers by float equality (0 == -0, NaN equals
  // nothing), texts exactly (the decimals 1.5 and 1.50 differ).
  bool operator==(const Value&) const = default;

  // Checks the value against `type` and gives what SQLite stores, or the refusal naming
  // `field` (the field's name as messages show it).
  std::expected<SqlValue, ValueError> to_storage(const FieldType& type,
                                                 std::string_view field) const;
  // As `to_storage`, but a blank text for a text or memo field is stored as NULL: the
  // form used when a record is written.
  std::expected<SqlValue, ValueError> to_written(const FieldType& type,
                                                 std::string_view field) const;
  // A stored cell read back by its field's type. Never fails: unexpected storage classes
  // come back as text naming them, invalid UTF-8 is replaced.
  static Value from_storage(const FieldType& type, const SqlValue& stored);

  // The one plain-text form, for messages, list items, digests and conversions to text.
  std::string render() const;
  // Variant name and payload, e.g. Text("a\"b"), Number(2.0); equal exactly for equal values.
  std::string diagnostic() const;

  // The value carried over to a field of `type`, or nothing when it cannot be without
  // losing information.
  std::optional<Value> convert(const FieldType& type) const;

 private:
  Variant v_;
};

// The refusal of a value for a field.
struct ValueError {
  enum class Kind : std::uint8_t { WrongType, OutOfRange, TooPrecise };

  Kind kind = Kind::WrongType;
  std::string field;       // the field's name as the caller gave it
  std::string got;         // the refused value as the user sees it
  std::string expected;    // WrongType: what the field holds ("whole numbers", …)
  std::uint8_t scale = 0;  // TooPrecise: the field's decimal places

  static ValueError wrong_type(std::string_view field, std::string got, std::string_view expected);
  static ValueError out_of_range(std::string_view field, std::string got);
  static ValueError too_precise(std::string_view field, std::string got, std::uint8_t scale);

  // "value.wrongType", "value.outOfRange" or "value.tooPrecise" with its parameters.
  Said said() const;
  // The English sentence.
  std::string message() const;

  bool operator==(const ValueError&) const = default;
};

// The message key of a "what the field holds" phrase: "whole numbers" ->
// "expects.wholeNumbers"; a phrase not known here gives "expects.other".
std::string_view expects_key(std::string_view phrase);

// An optional sign and one or more ASCII digits, within the 64-bit signed range.
std::optional<std::int64_t> read_whole(std::string_view text);
// The date to store when `text` is a real YYYY-MM-DD date (proleptic Gregorian).
std::optional<std::string> valid_date(std::string_view text);
// HH:MM or HH:MM:SS with two digits each, normalised to HH:MM:SS.
std::optional<std::string> valid_time(std::string_view text);
// An amount such as "-12.5" as a whole number of units of 10^-scale.
std::expected<std::int64_t, ValueError> decimal_to_scaled(std::string_view text, std::uint8_t scale,
                                                          std::string_view field);
// Units back to an amount with exactly `scale` decimal places: 150 at scale 2 is "1.50".
std::string scaled_to_decimal(std::int64_t units, std::uint8_t scale);
// The same for a count of units written as an optional "-" and decimal digits, of any size.
std::string digits_to_decimal(std::string_view units, std::uint8_t scale);

// Binding and reading SQLite values; `bind_sql` gives SQLite's result code.
int bind_sql(sqlite3_stmt* statement, int index, const SqlValue& value);
SqlValue column_sql(sqlite3_stmt* statement, int column);

// The JSON form of an integer's content: a JSON integer below 2^53 in magnitude, else a
// string of its digits; reading takes either form at any magnitude.
namespace whole {
void serialize(json::Writer& w, std::int64_t n);
json::Read deserialize(json::Input& in, const json::Token& t, std::int64_t& out);
}  // namespace whole

}  // namespace orvan::core

namespace orvan::json {

// {"type":"<tag>","value":…}; a null is written with "type" alone. Lists of values,
// optional values (null is absent) and maps keyed by identifiers derive from this.
template <>
struct Codec<core::Value> {
  static Read read(Input& in, const Token& t, core::Value& out);
  static void write(Writer& w, const core::Value& v);
};

}  // namespace orvan::json
