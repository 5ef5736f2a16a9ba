/*
 * Turns a summary of a field into an SQL aggregate and the stored answer back into a typed value.
 * summary_suits says which field types a summary accepts, summary_call writes the aggregate, and
 * summarised_at reads its result, so both must be given the same summary and field type.
 */
#include "orvan/core/finds/total.hpp"

#include <fmt/core.h>

#include <cmath>

namespace orvan::core {

bool is_text_like(const FieldType& type) {
  return std::holds_alternative<field_type::Text>(type) ||
         std::holds_alternative<field_type::Memo>(type);
}

bool is_numeric(const FieldType& type) {
  return std::holds_alternative<field_type::Integer>(type) ||
         std::holds_alternative<field_type::Number>(type) ||
         std::holds_alternative<field_type::Decimal>(type);
}

bool summary_suits(Summary summary, const FieldType& type) {
  switch (summary) {
    case Summary::count:
      return true;
    case Summary::sum:
    case Summary::average:
      return is_numeric(type);
    case Summary::least:
    case Summary::greatest:
      // A memo has no least or greatest, though it can still be counted.
      return !std::holds_alternative<field_type::Memo>(type);
  }
  return false;
}

std::string summary_call(Summary summary, std::string_view term, const FieldType& type) {
  const std::string_view collate = is_text_like(type) ? " COLLATE orvan_text" : "";
  switch (summary) {
    case Summary::count:
      return fmt::format("count({})", term);
    case Summary::sum:
      // A null total becomes 0 here, whereas avg, min and max stay null when there are no values.
      return fmt::format("coalesce(orvan_sum({}), 0)", term);
    case Summary::average:
      return fmt::format("avg({})", term);
    case Summary::least:
      return fmt::format("min({}{})", term, collate);
    case Summary::greatest:
      return fmt::format("max({}{})", term, collate);
  }
  return {};
}

// A sum, least or greatest keeps the field's own type, so a decimal total is read back with the
// field's scale.
FieldType summary_type(Summary summary, const FieldType& type) {
  if (summary == Summary::count) return field_type::Integer{};
  if (summary == Summary::average) return field_type::Number{};
  return type;
}

Value summarised_at(Summary summary, const FieldType& type, const SqlValue& stored) {
  // A sum of whole numbers or amounts beyond 64 bits comes as its digits: kept exact.
  if (const auto* units = std::get_if<std::string>(&stored); units && summary == Summary::sum) {
    const auto* d = std::get_if<field_type::Decimal>(&type);
    if (d || std::holds_alternative<field_type::Integer>(type))
      return Value::decimal(digits_to_decimal(*units, d ? d->scale : 0));
  }
  // An amount is stored in its smallest units, so its average is too.
  if (const auto* d = std::get_if<field_type::Decimal>(&type); d && summary == Summary::average) {
    // With scale 2, an average of 1250.0 units becomes 1250.0 / 100 = 12.5.
    if (const auto* units = std::get_if<double>(&stored))
      return Value::number(*units / std::pow(10.0, d->scale));
  }
  return Value::from_storage(summary_type(summary, type), stored);
}

}  // namespace orvan::core
