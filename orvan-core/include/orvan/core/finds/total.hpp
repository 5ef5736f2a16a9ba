#pragma once

// The figures and sort terms a saved query borrows from report definitions:
//   Summary  "count" | "sum" | "average" | "least" | "greatest"
//   Total    {"field":…,"summary":…,"label":…|null}
//   SortBy   {"field":…,"descending":false}  (descending may be left out)

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/field_type.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

// In this order.
enum class Summary : std::uint8_t { count, sum, average, least, greatest };

inline constexpr std::array<std::string_view, 5> summary_words{"count", "sum", "average", "least",
                                                               "greatest"};

inline std::string_view summary_word(Summary s) {
  return summary_words[static_cast<std::size_t>(s)];
}

struct Total {
  Identifier field;
  Summary summary = Summary::count;
  std::optional<std::string> label;  // none: the field's display name heads the column
  bool operator==(const Total&) const = default;
};

struct SortBy {
  Identifier field;
  bool descending = false;
  bool operator==(const SortBy&) const = default;
};

// Whether `summary` can be worked out over a field of `type`: count over any field, sum
// and average over numbers only, least and greatest over any field but memo.
bool summary_suits(Summary summary, const FieldType& type);
bool is_numeric(const FieldType& type);
bool is_text_like(const FieldType& type);

// The SQL of a total over `term` (a quoted column) of a field of `type`: "count(t)",
// "coalesce(orvan_sum(t), 0)" (storage/exact_sum.hpp), "avg(t)", "min(t)" or "max(t)", the
// last two compared by the text collation for text and memo fields.
std::string summary_call(Summary summary, std::string_view term, const FieldType& type);
// The type of a total's values: integer for count, number for average, else the field's.
FieldType summary_type(Summary summary, const FieldType& type);
// A total as SQLite gave it back, as a value of `summary_type`; a sum of an integer or
// decimal field beyond the 64-bit range is the exact decimal instead.
Value summarised_at(Summary summary, const FieldType& type, const SqlValue& stored);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Summary> {
  // A word, or an object whose one member is the word holding null: {"sum":null}.
  static Read read(Input& in, const Token& t, core::Summary& out) {
    static constexpr std::array<Variant, 5> variants{{{"count", "Count", true},
                                                      {"sum", "Sum", true},
                                                      {"average", "Average", true},
                                                      {"least", "Least", true},
                                                      {"greatest", "Greatest", true}}};
    if (t.kind != Kind::String && t.kind != Kind::Object) {
      if (t.kind == Kind::Array) (void)in.skip_rest();
      return invalid_type(describe(t), "enum Summary");
    }
    auto i = detail::read_tag(in, t, variants, words_of(variants));
    if (!i) return std::unexpected(i.error());
    out = static_cast<core::Summary>(*i);
    return {};
  }
  static void write(Writer& w, core::Summary v) { w.string(core::summary_word(v)); }
};

template <>
struct Describe<core::Total> {
  static constexpr std::string_view expecting = "struct Total";
  static constexpr auto members = std::make_tuple(required("field", &core::Total::field),
                                                  required("summary", &core::Total::summary),
                                                  optional("label", &core::Total::label));
};

template <>
struct Describe<core::SortBy> {
  static constexpr std::string_view expecting = "struct SortBy";
  static constexpr auto members =
      std::make_tuple(required("field", &core::SortBy::field),
                      defaulted(
                          "descending", &core::SortBy::descending, +[] { return false; }));
};

}  // namespace orvan::json
