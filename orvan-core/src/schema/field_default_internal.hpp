#pragma once

// The JSON shape of a field's default: its tag, its kinds' words and what each kind
// carries. Only the field default module and the pages' declaration generator include
// this.

#include <array>
#include <string>
#include <tuple>

#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/schema/field_default.hpp"
#include "orvan/core/value.hpp"

namespace orvan::json {

namespace field_default_json {

struct ValueContent {
  core::Value value;
};
struct ExpressionContent {
  std::string sql;
};
struct DefaultShape;
using NoDefaultContent = json::UnitContent<DefaultShape>;

}  // namespace field_default_json

template <>
struct Describe<field_default_json::ValueContent> {
  static constexpr std::string_view expecting = "struct variant FieldDefault::Value";
  static constexpr auto members =
      std::make_tuple(required("value", &field_default_json::ValueContent::value));
};
template <>
struct Describe<field_default_json::ExpressionContent> {
  static constexpr std::string_view expecting = "struct variant FieldDefault::Expression";
  static constexpr auto members =
      std::make_tuple(required("sql", &field_default_json::ExpressionContent::sql));
};

namespace field_default_json {

// What each kind carries, in the order of `variants`.
struct DefaultShape
    : TagTable<ValueContent, NoDefaultContent, NoDefaultContent, ExpressionContent> {
  static constexpr std::string_view enum_name = "FieldDefault";
  static constexpr std::string_view tag = "default";
  static constexpr std::string_view unit_expecting = "unit variant FieldDefault";
  static constexpr std::array<Variant, 4> variants{{
      {"value", "Value", false},
      {"today", "Today", true},
      {"now", "Now", true},
      {"expression", "Expression", false},
  }};
};

}  // namespace field_default_json

}  // namespace orvan::json
