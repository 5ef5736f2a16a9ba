#pragma once

// What a formula would give as a calculated field: the answer to check_formula.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core::formula {

struct FormulaMeaning {
  FieldType field_type;                 // the type of a calculated field with this formula
  std::string describes;                // the phrase for that type (the kind word)
  std::vector<Identifier> uses;         // fields of the table read, first use first
  std::vector<std::string> summarises;  // relationships summarised across
  bool operator==(const FormulaMeaning&) const = default;
};

// The field type a formula of this kind gives: text without a maximum, integer, number,
// decimal of the same scale, boolean, date, time, timestamp.
FieldType field_type_of(Kind kind);

// Compiles `text` against `around` and tells what it gives; the refusal of `compile`
// unchanged when it does not compile.
std::expected<FormulaMeaning, FormulaError> meaning(std::string_view text, const Around& around);

}  // namespace orvan::core::formula

namespace orvan::json {

// {"field_type":…,"describes":…,"uses":[…],"summarises":[…]}; "summarises" may be left
// out when read.
template <>
struct Describe<core::formula::FormulaMeaning> {
  static constexpr std::string_view expecting = "struct FormulaMeaning";
  static constexpr auto members =
      std::make_tuple(required("field_type", &core::formula::FormulaMeaning::field_type),
                      required("describes", &core::formula::FormulaMeaning::describes),
                      required("uses", &core::formula::FormulaMeaning::uses),
                      defaulted(
                          "summarises", &core::formula::FormulaMeaning::summarises,
                          +[] { return std::vector<std::string>{}; }));
};

}  // namespace orvan::json
