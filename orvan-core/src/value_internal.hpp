#pragma once

// The JSON shape of a value: its tag, its content member and its variants' words, in the
// order of `Value::Variant`. Only the value module and the pages' declaration generator
// include this.

#include <array>

#include "orvan/core/value.hpp"

namespace orvan::core {

struct ValueShape {
  static constexpr std::string_view enum_name = "Value";
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "value";
  static constexpr std::array<json::Variant, 9> variants{{
      {"null", "Null", true},
      {"text", "Text", false},
      {"integer", "Integer", false},
      {"number", "Number", false},
      {"boolean", "Boolean", false},
      {"decimal", "Decimal", false},
      {"date", "Date", false},
      {"time", "Time", false},
      {"timestamp", "Timestamp", false},
  }};
};
static_assert(ValueShape::variants.size() == std::variant_size_v<Value::Variant>);

}  // namespace orvan::core
