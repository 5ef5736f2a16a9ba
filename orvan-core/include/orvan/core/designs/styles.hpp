#pragma once

// A named text style, which designs wear by its name, and its JSON form:
//
//   Style {"name":…,"size_pt":12,"bold":false,"italic":false,"align":"left","color":"#000000"}
//   SavedStyle  {"style":Style,"created_at":…,"updated_at":…}
//
// `name` and `size_pt` (a JSON integer 0..255) are required; the others default as shown.
// `align` is "left", "center" or "right" exactly. A stored definition is the compact text
// of a style that passed `check`.
//
// A stored style whose JSON no longer reads is still listed, under its row's name, so the
// user can save over it or delete it: the member "refused" (written only then) says why.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

enum class Align : std::uint8_t { left, center, right };
inline constexpr std::array<std::string_view, 3> align_words{"left", "center", "right"};

// "#000000", the colour of a style that names none.
std::string black();

struct Style {
  std::string name;
  std::uint8_t size_pt = 0;
  bool bold = false;
  bool italic = false;
  Align align = Align::left;
  std::string color = black();

  // Trims the name and writes the colour in lower case, in place. Refuses, in this order
  // and stopping at the first: a blank name ("design.styleNeedsName"), a size outside
  // 6..96 ("style.size"), a colour that is not "#" and six hex digits ("style.colour").
  DbResult<void> check();

  bool operator==(const Style&) const = default;
};

struct SavedStyle {
  Style style;
  std::string created_at;
  std::string updated_at;
  std::optional<schema::Refusal> refused;  // the stored JSON did not read
  bool operator==(const SavedStyle&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Align> {
  static Read read(Input& in, const Token& t, core::Align& out);
  static void write(Writer& w, core::Align v);
};

template <>
struct Describe<core::Style> {
  static constexpr std::string_view expecting = "struct Style";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("name", &core::Style::name), required("size_pt", &core::Style::size_pt),
      defaulted(
          "bold", &core::Style::bold, +[] { return false; }),
      defaulted(
          "italic", &core::Style::italic, +[] { return false; }),
      defaulted(
          "align", &core::Style::align, +[] { return core::Align::left; }),
      defaulted("color", &core::Style::color, &core::black));
};

template <>
struct Describe<core::SavedStyle> {
  static constexpr std::string_view expecting = "struct SavedStyle";
  static constexpr auto members =
      std::make_tuple(required("style", &core::SavedStyle::style),
                      required("created_at", &core::SavedStyle::created_at),
                      required("updated_at", &core::SavedStyle::updated_at),
                      omitted("refused", &core::SavedStyle::refused));
};

}  // namespace orvan::json
