#pragma once

// What running a query gives, and where a saved query is opened from:
//
//   QueryRun     {"columns":[QueryColumn…],"rows":[[Value…]…],"truncated":false}
//   QueryColumn  {"label":"City","field_type":{"kind":"text","max_len":null},"summary":null}
//   QueryUsage   {"forms":[FormOnTable…]}          ("forms" defaults to empty)
//   FormOnTable  {"form":"Entry","table":"People"}  (the table's display name)
//
// Group columns come first (no summary), then one column per total. A result holds at
// most `query_row_limit` rows; `truncated` says that more were found. Each record also
// reads from an array of its members in order. Reading tests only the JSON shapes: rows
// of the wrong width or type are read as they stand.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/finds/total.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

inline constexpr std::size_t query_row_limit = 1000;

struct QueryColumn {
  std::string label;
  FieldType field_type;            // count: integer, average: number, else the field's type
  std::optional<Summary> summary;  // none for a group column
  bool operator==(const QueryColumn&) const = default;
};

struct QueryRun {
  std::vector<QueryColumn> columns;
  std::vector<std::vector<Value>> rows;  // one value per column, in column order
  bool truncated = false;
  bool operator==(const QueryRun&) const = default;
};

struct FormOnTable {
  std::string form;
  std::string table;  // display name, not identifier
  bool operator==(const FormOnTable&) const = default;
};

struct QueryUsage {
  std::vector<FormOnTable> forms;  // each form once
  bool operator==(const QueryUsage&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::QueryColumn> {
  static constexpr std::string_view expecting = "struct QueryColumn";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("label", &core::QueryColumn::label),
      required("field_type", &core::QueryColumn::field_type),
      // Optional, also when an array ends early.
      defaulted(
          "summary", &core::QueryColumn::summary, +[] { return std::optional<core::Summary>(); }));
};

template <>
struct Describe<core::QueryRun> {
  static constexpr std::string_view expecting = "struct QueryRun";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("columns", &core::QueryRun::columns), required("rows", &core::QueryRun::rows),
      required("truncated", &core::QueryRun::truncated));
};

template <>
struct Describe<core::FormOnTable> {
  static constexpr std::string_view expecting = "struct FormOnTable";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("form", &core::FormOnTable::form),
                                                  required("table", &core::FormOnTable::table));
};

template <>
struct Describe<core::QueryUsage> {
  static constexpr std::string_view expecting = "struct QueryUsage";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(defaulted(
      "forms", &core::QueryUsage::forms, +[] { return std::vector<core::FormOnTable>{}; }));
};

}  // namespace orvan::json
