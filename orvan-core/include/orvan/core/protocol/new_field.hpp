#pragma once

// One field to create, as create_table (a list) and add_field (one) carry it and as the
// importer builds them: {"display_name","field_type","required","unique","formula",
// "default_value"}, all six always written, formula and default_value null when none.
// Reading wants display_name and field_type; the other four default to false and none,
// also when an array of the values in this order ends early. Whether the settings make
// sense together is judged when the field is created, not here.

#include <optional>
#include <string>

#include "orvan/core/field_type.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/field_default.hpp"

namespace orvan::core {

struct NewField {
  std::string display_name;
  FieldType field_type;
  bool required = false;
  bool unique = false;
  std::optional<std::string> formula;  // a calculated field's formula
  std::optional<FieldDefault> default_value;

  bool operator==(const NewField&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::NewField> {
  static constexpr std::string_view expecting = "struct NewField";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("display_name", &core::NewField::display_name),
      required("field_type", &core::NewField::field_type),
      defaulted(
          "required", &core::NewField::required, +[] { return false; }),
      defaulted(
          "unique", &core::NewField::unique, +[] { return false; }),
      defaulted(
          "formula", &core::NewField::formula, +[] { return std::optional<std::string>(); }),
      defaulted(
          "default_value", &core::NewField::default_value,
          +[] { return std::optional<core::FieldDefault>(); }));
};

}  // namespace orvan::json
