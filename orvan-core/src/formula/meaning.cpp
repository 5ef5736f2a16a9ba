/*
 * Compiles a formula and keeps only what describes its result: the field type that would hold it,
 * the wording of its kind, and the fields and relationships it draws on.
 */
#include "orvan/core/formula/meaning.hpp"

namespace orvan::core::formula {

FieldType field_type_of(Kind kind) {
  switch (kind.sort) {
    case Kind::Sort::Text:
      return field_type::Text{};
    case Kind::Sort::Whole:
      return field_type::Integer{};
    case Kind::Sort::Number:
      return field_type::Number{};
    case Kind::Sort::Amount:
      // Amount is the one kind whose scale must travel into the field type: an amount of scale 2
      // becomes Decimal{2}.
      return field_type::Decimal{kind.scale};
    case Kind::Sort::YesNo:
      return field_type::Boolean{};
    case Kind::Sort::Date:
      return field_type::Date{};
    case Kind::Sort::Time:
      return field_type::Time{};
    case Kind::Sort::Timestamp:
      return field_type::Timestamp{};
  }
  // Reached only when the sort matches none of the cases above.
  return field_type::Text{};
}

std::expected<FormulaMeaning, FormulaError> meaning(std::string_view text, const Around& around) {
  auto compiled = compile(text, around);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return FormulaMeaning{field_type_of(compiled->kind), std::string(compiled->kind.word()),
                        std::move(compiled->uses), std::move(compiled->summarises)};
}

}  // namespace orvan::core::formula
