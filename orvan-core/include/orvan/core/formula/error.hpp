#pragma once

// The sort of value a formula yields and the refusal of a formula: shared by every part
// of the formula compiler and by its callers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/field_type.hpp"
#include "orvan/core/said.hpp"

namespace orvan::core::formula {

// Numbers written into a formula are kept exactly: all their digits as one integer.
using Int128 = __int128;

// Decimal digits of `v`, with a leading "-" when negative.
std::string digits(Int128 v);

// What a compiled expression yields; the order is the order of messages and tables.
struct Kind {
  enum class Sort : std::uint8_t { Text, Whole, Number, Amount, YesNo, Date, Time, Timestamp };
  Sort sort = Sort::Text;
  std::uint8_t scale = 0;  // decimal places of an Amount; 0 for every other sort

  static constexpr Kind text() { return {Sort::Text, 0}; }
  static constexpr Kind whole() { return {Sort::Whole, 0}; }
  static constexpr Kind number() { return {Sort::Number, 0}; }
  static constexpr Kind amount(std::uint8_t scale) { return {Sort::Amount, scale}; }
  static constexpr Kind yes_no() { return {Sort::YesNo, 0}; }
  static constexpr Kind date() { return {Sort::Date, 0}; }
  static constexpr Kind time() { return {Sort::Time, 0}; }
  static constexpr Kind timestamp() { return {Sort::Timestamp, 0}; }

  // The kind of a field of this type.
  static Kind of(const FieldType& type);

  bool is(Sort s) const { return sort == s; }
  // Whole or Number.
  bool is_numeric() const { return sort == Sort::Whole || sort == Sort::Number; }
  // Date, Time or Timestamp.
  bool is_temporal() const {
    return sort == Sort::Date || sort == Sort::Time || sort == Sort::Timestamp;
  }

  // "text", "a whole number", "a number", "an amount", "yes or no", "a date", "a time",
  // "a date and time".
  std::string_view word() const;
  // The message key of the word, for the pages: "formula.kind.whole" and so on.
  std::string_view key() const;

  bool operator==(const Kind&) const = default;
};

// A refusal: the English sentence, the same message by key for the pages (the compiler's
// refusals always carry one), and the character position it points at.
struct FormulaError {
  std::string message;
  std::optional<Said> said;
  std::size_t at = 0;

  bool operator==(const FormulaError&) const = default;
};

// A refusal: its English sentence and the same message by key.
FormulaError wrong(std::size_t at, std::string message, Said said);
// The same, as the failed result of a step of reading or checking.
inline std::unexpected<FormulaError> refuse(std::size_t at, std::string message, Said said) {
  return std::unexpected(wrong(at, std::move(message), std::move(said)));
}
// `said` with the kind `kind` folded in under `name`: its English word and its key.
Said with_kind(Said said, std::string_view name, Kind kind);

}  // namespace orvan::core::formula
