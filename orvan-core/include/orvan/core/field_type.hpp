#pragma once

// What kind of value a field holds. A field type is a small value, copied freely.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"

namespace orvan::core {

namespace field_type {

struct Text {
  // The most characters a value may have; none means no limit.
  std::optional<std::uint32_t> max_len;
  bool operator==(const Text&) const = default;
};
struct Memo {
  bool operator==(const Memo&) const = default;
};
struct Integer {
  bool operator==(const Integer&) const = default;
};
struct Number {
  bool operator==(const Number&) const = default;
};
struct Decimal {
  // Decimal places kept; values are stored as whole numbers scaled by 10^scale.
  std::uint8_t scale = 0;
  bool operator==(const Decimal&) const = default;
};
struct Boolean {
  bool operator==(const Boolean&) const = default;
};
struct Date {
  bool operator==(const Date&) const = default;
};
struct Time {
  bool operator==(const Time&) const = default;
};
struct Timestamp {
  bool operator==(const Timestamp&) const = default;
};

}  // namespace field_type

// The variant's position is its place in this order; it is part of the stored forms.
using FieldType = std::variant<field_type::Text, field_type::Memo, field_type::Integer,
                               field_type::Number, field_type::Decimal, field_type::Boolean,
                               field_type::Date, field_type::Time, field_type::Timestamp>;

// The kind word: "text", "memo", "integer", "number", "decimal", "boolean", "date",
// "time", "timestamp". It is the JSON tag and the catalog's `type_tag`.
std::string_view kind_word(const FieldType& type);
inline std::string_view type_tag(const FieldType& type) { return kind_word(type); }

// The SQL type of the field's column: "TEXT", "INTEGER" or "REAL".
std::string_view sql_type(const FieldType& type);

// The CHECK expression of the field's column, written against its quoted identifier;
// it lets NULL pass. None for text without a maximum, memo, integer, number, decimal.
std::optional<std::string> check_expr(const FieldType& type, const Identifier& field);

// What the type holds, for the pages ("holds.textUpTo" with "n" and "count") and as an
// English phrase for sentences ("text of up to 5 characters").
Said holds_said(const FieldType& type);
std::string describes(const FieldType& type);

// The compact JSON text kept in the catalog's `type_json`, and its reader (only white
// space may follow the object).
std::string type_json(const FieldType& type);
std::expected<FieldType, std::string> read_type_json(std::string_view text);

namespace schema {

// The name of the column's type check: "chk_{table}_{field}_type" (unquoted).
Identifier type_check_name(const Identifier& table, const Identifier& field);

// The words for a field type inside refusals about defaults and several values:
// "text", "long text", "whole numbers", "numbers", "amounts", "yes or no", "a date",
// "a time", "a date and time". Not the phrases of `describes`.
std::string_view type_words(const FieldType& type);

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

// {"kind":"text","max_len":null}, {"kind":"decimal","scale":2}, {"kind":"memo"}, …
// The tag may stand anywhere in the object; members a kind does not have are ignored.
template <>
struct Codec<core::FieldType> {
  static Read read(Input& in, const Token& t, core::FieldType& out);
  static void write(Writer& w, const core::FieldType& v);
};

}  // namespace orvan::json
