/*
 * Gives the JSON codecs constant tables of words and two tagging structs that say how a union is
 * told apart. A struct's index function turns a value into a row of its variants table, and its
 * read and write functions handle what belongs to that row. The rows must therefore stand in the
 * same order as the alternatives of the C++ variant.
 */
#pragma once

// The words the report's enumerations and unions are written with, which their codecs and
// the pages' declarations both take from here.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/reports/report.hpp"

namespace orvan::json::report_words {

// Builds rows for plain enumerations: each word fills both strings of its row, and true marks it
// as having no content.
template <std::size_t N>
constexpr std::array<Variant, N> units(const std::array<std::string_view, N>& words) {
  std::array<Variant, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = Variant{words[i], words[i], true};
  return out;
}

constexpr std::array<Variant, 3> paper_words = units<3>({"a4", "letter", "legal"});
constexpr std::array<Variant, 2> orientation_words = units<2>({"portrait", "landscape"});
constexpr std::array<Variant, 2> fill_words = units<2>({"across", "down"});
constexpr std::array<Variant, 3> chart_words = units<3>({"bar", "line", "pie"});
constexpr std::array<Variant, 6> asks_words =
    units<6>({"is", "contains", "at_least", "at_most", "more_than", "less_than"});

struct LayoutTagging {
  using Type = core::Layout;
  static constexpr std::string_view enum_name = "Layout";
  static constexpr std::string_view tag = "layout";
  // The position of a row is the variant's index, so reordering rows here without reordering
  // core::Layout would write one layout under another's tag.
  static constexpr std::array<Variant, 6> variants{{
      {"list", "List", false},
      {"certificate", "Certificate", false},
      {"labels", "Labels", false},
      {"letter", "Letter", false},
      {"crosstab", "Crosstab", false},
      {"chart", "Chart", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out);
  }
  static void write_members(Writer& w, const Type& v) { write_alternative_members(w, v); }
};

// Unlike a layout, whose members are written directly, a records choice keeps its content under
// the separate key "value".
struct RecordsTagging {
  using Type = core::ReportRecords;
  static constexpr std::string_view enum_name = "Records";
  static constexpr std::string_view tag = "records";
  static constexpr std::string_view content = "value";
  static constexpr std::array<Variant, 3> variants{{
      {"all", "All", true},
      {"saved", "Saved", false},
      {"only", "Only", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    // Row 1 is a saved find's name and row 2 a find itself. Row 0 has no content and is made by
    // make_unit, so it must not be passed here.
    if (i == 1) {
      core::report_records::Saved saved;
      if (Read r = json::read(in, t, saved.name); !r) return r;
      out = std::move(saved);
      return {};
    }
    core::report_records::Only only;
    if (Read r = json::read(in, t, only.find); !r) return r;
    out = std::move(only);
    return {};
  }
  // The index goes unused because "all" is the only row without content.
  static void make_unit(std::size_t, Type& out) { out = core::report_records::All{}; }
  // Writes nothing for All, which has no content.
  static void write_content(Writer& w, const Type& v) {
    if (const auto* s = std::get_if<core::report_records::Saved>(&v))
      w.string(s->name);
    else if (const auto* o = std::get_if<core::report_records::Only>(&v))
      json::write(w, o->find);
  }
};

}  // namespace orvan::json::report_words
