#pragma once

// What a new record holds in a field when the insert gives it nothing. In JSON it is
// {"default":"value","value":V}, {"default":"today"}, {"default":"now"} or
// {"default":"expression","sql":S}; in a database file it exists only as the DEFAULT
// clause of the field's column, so describing a table reads it back from that text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvan/core/field_type.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

namespace field_default {

// A fixed value, null included.
struct Value {
  core::Value value;
  bool operator==(const Value&) const = default;
};
// The local date on which the record is made.
struct Today {
  bool operator==(const Today&) const = default;
};
// The local time of day (time fields) or date and time at which the record is made.
struct Now {
  bool operator==(const Now&) const = default;
};
// An SQL expression, written into the column's DEFAULT inside one pair of parentheses.
struct Expression {
  std::string sql;
  bool operator==(const Expression&) const = default;
};

}  // namespace field_default

struct FieldDefault : std::variant<field_default::Value, field_default::Today, field_default::Now,
                                   field_default::Expression> {
  using variant::variant;

  // Nothing when the default suits a field of `type` named `field`, else the English
  // refusal: a today default only on a date field, a now default only on a time or
  // timestamp field, a value only when it has a stored form for the type, an expression
  // only when it is one safe SQL expression (`schema::check_default_sql`).
  std::optional<std::string> check(const FieldType& type, std::string_view field) const;

  // The text that follows the word DEFAULT: "(date('now','localtime'))", "(1+2)",
  // "'it''s'", "NULL" (blank text in a text field), … Fails only when a fixed value has
  // no stored form for the type. Does not repeat `check`.
  std::expected<std::string, ValueError> to_sql(const FieldType& type,
                                                std::string_view field) const;

  // A DEFAULT text as SQLite reports it back into a default; NULL, blanks and nothing
  // give none. Never fails: text it does not recognise is an expression default.
  static std::optional<FieldDefault> from_sql(std::string_view text, const FieldType& type);

  bool operator==(const FieldDefault&) const = default;
};

namespace schema {

// The SQL literal of a stored value: NULL, 42, 3.0, 1e16, 'it''s'. Never fails.
std::string literal(const SqlValue& stored);

// Whether `sql` is exactly one SQL expression that a column DEFAULT may hold safely:
// it stays inside the parentheses it is written into, reads no table, calls no
// function whose result can change between calls (random(), date('now'), …), and is
// complete on its own. It is compiled on a private in-memory connection, never on a
// database. Gives the English reason when it is not.
std::expected<void, std::string> check_default_sql(std::string_view sql);

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

// The tag "default" may stand anywhere in the object; other members are ignored. The
// array form ["value",V], ["expression",S], ["today"], ["now"] is read as well.
template <>
struct Codec<core::FieldDefault> {
  static Read read(Input& in, const Token& t, core::FieldDefault& out);
  static void write(Writer& w, const core::FieldDefault& v);
};

}  // namespace orvan::json
