#pragma once

// One line of the table list the pages show: {"ident","display_name","field_count",
// "folder"} in that order, folder null when none.

#include <cstdint>
#include <optional>
#include <string>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct TableSummary {
  Identifier ident;
  std::string display_name;
  std::uint64_t field_count = 0;  // column and summary fields, system columns excluded
  std::optional<std::string> folder;
  // Whether the caller of list_tables may read the table's records; written only when not.
  bool readable = true;
  bool operator==(const TableSummary&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::TableSummary> {
  static constexpr std::string_view expecting = "struct TableSummary";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("ident", &core::TableSummary::ident),
                      required("display_name", &core::TableSummary::display_name),
                      required("field_count", &core::TableSummary::field_count),
                      optional("folder", &core::TableSummary::folder),
                      defaulted_omitted(
                          "readable", &core::TableSummary::readable, +[] { return true; }));
};

}  // namespace orvan::json
