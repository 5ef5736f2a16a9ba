#pragma once

// What running a report gives: one RunReport per run, never stored. Written compact with
// every member in declared order (an absent chart or crosstab as null, empty lists as []);
// read back from a host's answer with members in any order, unknown ones skipped:
//
//   RunReport  {"report":Report,"columns":["name"],"column_fields":[FieldDef],
//               "groups":[Group],"total_rows":3,"listed_rows":3,"totals":[Figure],
//               "crosstab":null,"chart":null,"answers":[Value]}
//   Group      {"key":Value,"rows":[[Value…]…],"count":3,"totals":[Figure],"ids":[]}
//   Figure     {"field":"qty","summary":"sum","value":Value}
//   ChartRun   {"labels":[Value],"figures":[Value],"total":Value}
//   CrosstabRun    {"across":[Value],"down":[CrosstabDown],"column_totals":[Value],
//                   "grand_total":Value,"levels":CrosstabLevels|null}
//   CrosstabDown   {"key":Value,"cells":[Value],"total":Value}
//   CrosstabLevels {"down_fields":[FieldDef],"across_fields":[FieldDef],
//                   "across":[[Value…]…],"down":[CrosstabLine],"column_totals":[Value]}
//   CrosstabLine   {"keys":[Value],"cells":[Value],"total":Value}
//
// The chart and crosstab records also read from arrays of their members in order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/finds/total.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/schema/field_def.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

// A total worked out over a set of records.
struct Figure {
  Identifier field;
  Summary summary = Summary::count;
  Value value;
  bool operator==(const Figure&) const = default;
};

struct Group {
  Value key;                             // null when the list groups by nothing
  std::vector<std::vector<Value>> rows;  // one value per column
  std::uint64_t count = 0;               // every record of the group, listed or not
  std::vector<Figure> totals;
  std::vector<std::int64_t> ids;  // certificates only: each row's record id
  bool operator==(const Group&) const = default;
};

struct ChartRun {
  std::vector<Value> labels;
  std::vector<Value> figures;  // one per label
  Value total;                 // over the records themselves
  bool operator==(const ChartRun&) const = default;
};

struct CrosstabDown {
  Value key;
  std::vector<Value> cells;
  Value total;
  bool operator==(const CrosstabDown&) const = default;
};

struct CrosstabLine {
  std::vector<Value> keys;  // fewer than the side's fields on a subtotal line
  std::vector<Value> cells;
  Value total;
  bool operator==(const CrosstabLine&) const = default;
};

struct CrosstabLevels {
  std::vector<FieldDef> down_fields;
  std::vector<FieldDef> across_fields;
  std::vector<std::vector<Value>> across;
  std::vector<CrosstabLine> down;
  std::vector<Value> column_totals;
  bool operator==(const CrosstabLevels&) const = default;
};

struct CrosstabRun {
  std::vector<Value> across;
  std::vector<CrosstabDown> down;
  std::vector<Value> column_totals;
  Value grand_total;
  std::optional<CrosstabLevels> levels;  // when a side has more than one field
  bool operator==(const CrosstabRun&) const = default;
};

struct RunReport {
  Report report;  // as it was run, checked and tidied
  std::vector<Identifier> columns;
  std::vector<FieldDef> column_fields;
  std::vector<Group> groups;
  std::uint64_t total_rows = 0;
  std::uint64_t listed_rows = 0;
  std::vector<Figure> totals;
  std::optional<CrosstabRun> crosstab;
  std::optional<ChartRun> chart;
  std::vector<Value> answers;  // one per question
  bool operator==(const RunReport&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Figure> {
  static constexpr std::string_view expecting = "struct Figure";
  static constexpr auto members = std::make_tuple(required("field", &core::Figure::field),
                                                  required("summary", &core::Figure::summary),
                                                  required("value", &core::Figure::value));
};

template <>
struct Describe<core::Group> {
  static constexpr std::string_view expecting = "struct Group";
  static constexpr auto members = std::make_tuple(
      required("key", &core::Group::key), required("rows", &core::Group::rows),
      required("count", &core::Group::count), required("totals", &core::Group::totals),
      defaulted(
          "ids", &core::Group::ids, +[] { return std::vector<std::int64_t>{}; }));
};

template <>
struct Describe<core::ChartRun> {
  static constexpr std::string_view expecting = "struct ChartRun";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("labels", &core::ChartRun::labels),
                                                  required("figures", &core::ChartRun::figures),
                                                  required("total", &core::ChartRun::total));
};

template <>
struct Describe<core::CrosstabDown> {
  static constexpr std::string_view expecting = "struct CrosstabDown";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("key", &core::CrosstabDown::key),
                                                  required("cells", &core::CrosstabDown::cells),
                                                  required("total", &core::CrosstabDown::total));
};

template <>
struct Describe<core::CrosstabLine> {
  static constexpr std::string_view expecting = "struct CrosstabLine";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("keys", &core::CrosstabLine::keys),
                                                  required("cells", &core::CrosstabLine::cells),
                                                  required("total", &core::CrosstabLine::total));
};

template <>
struct Describe<core::CrosstabLevels> {
  static constexpr std::string_view expecting = "struct CrosstabLevels";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("down_fields", &core::CrosstabLevels::down_fields),
                      required("across_fields", &core::CrosstabLevels::across_fields),
                      required("across", &core::CrosstabLevels::across),
                      required("down", &core::CrosstabLevels::down),
                      required("column_totals", &core::CrosstabLevels::column_totals));
};

template <>
struct Describe<core::CrosstabRun> {
  static constexpr std::string_view expecting = "struct CrosstabRun";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("across", &core::CrosstabRun::across), required("down", &core::CrosstabRun::down),
      required("column_totals", &core::CrosstabRun::column_totals),
      required("grand_total", &core::CrosstabRun::grand_total),
      // Missing, null or past the end of an array: no detailed view.
      defaulted(
          "levels", &core::CrosstabRun::levels,
          +[] { return std::optional<core::CrosstabLevels>(); }));
};

template <>
struct Describe<core::RunReport> {
  static constexpr std::string_view expecting = "struct RunReport";
  static constexpr auto members = std::make_tuple(
      required("report", &core::RunReport::report), required("columns", &core::RunReport::columns),
      required("column_fields", &core::RunReport::column_fields),
      required("groups", &core::RunReport::groups),
      required("total_rows", &core::RunReport::total_rows),
      required("listed_rows", &core::RunReport::listed_rows),
      required("totals", &core::RunReport::totals),
      optional("crosstab", &core::RunReport::crosstab), optional("chart", &core::RunReport::chart),
      defaulted(
          "answers", &core::RunReport::answers, +[] { return std::vector<core::Value>{}; }));
};

}  // namespace orvan::json
