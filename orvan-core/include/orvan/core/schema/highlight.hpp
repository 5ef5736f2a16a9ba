#pragma once

// A field's conditional formatting: where the condition holds for a record, the field
// is shown in the named text style. JSON {"when":"…","style":"…"} (or the array
// ["when","style"]); the catalog's `formatting` column holds a field's list as compact
// JSON, or NULL when it is empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct Highlight {
  std::string when;   // formula text, as the user wrote it
  std::string style;  // the text style's name
  bool operator==(const Highlight&) const = default;
};

namespace schema {

// NULL (none) for an empty list, else the compact JSON array.
std::optional<std::string> formatting_column(const std::vector<Highlight>& highlights);

// Reads the column: NULL is an empty list; other text must be one whole JSON array
// (white space around it only). Gives the reader's refusal otherwise.
std::expected<std::vector<Highlight>, std::string> formatting_from_column(
    const std::optional<std::string>& column);

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Highlight> {
  static constexpr std::string_view expecting = "struct Highlight";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("when", &core::Highlight::when),
                                                  required("style", &core::Highlight::style));
};

}  // namespace orvan::json
