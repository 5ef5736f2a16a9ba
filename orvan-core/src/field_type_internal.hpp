#pragma once

// The JSON shape of a field type: its tag, its kinds' words and what each kind carries.
// Only the field type module and the pages' declaration generator include this.

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "orvan/core/field_type.hpp"
#include "orvan/core/json/tag_table.hpp"

namespace orvan::json {

namespace field_type_json {

// The content of the two kinds that have members; the others read as empty records,
// so that every member set aside is skipped.
struct TextContent {
  std::optional<std::uint32_t> max_len;
};
struct DecimalContent {
  std::uint8_t scale = 0;
};
struct FieldTypeShape;
using NoContent = json::UnitContent<FieldTypeShape>;

}  // namespace field_type_json

template <>
struct Describe<field_type_json::TextContent> {
  static constexpr std::string_view expecting = "struct variant FieldType::Text";
  static constexpr auto members =
      std::make_tuple(optional("max_len", &field_type_json::TextContent::max_len));
};
template <>
struct Describe<field_type_json::DecimalContent> {
  static constexpr std::string_view expecting = "struct variant FieldType::Decimal";
  static constexpr auto members =
      std::make_tuple(required("scale", &field_type_json::DecimalContent::scale));
};

namespace field_type_json {

// What each kind carries, in the order of `variants`.
struct FieldTypeShape : TagTable<TextContent, NoContent, NoContent, NoContent, DecimalContent,
                                 NoContent, NoContent, NoContent, NoContent> {
  static constexpr std::string_view enum_name = "FieldType";
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view unit_expecting = "unit variant FieldType";
  static constexpr std::array<Variant, 9> variants{{
      {"text", "Text", false},
      {"memo", "Memo", true},
      {"integer", "Integer", true},
      {"number", "Number", true},
      {"decimal", "Decimal", false},
      {"boolean", "Boolean", true},
      {"date", "Date", true},
      {"time", "Time", true},
      {"timestamp", "Timestamp", true},
  }};
};

}  // namespace field_type_json

}  // namespace orvan::json
