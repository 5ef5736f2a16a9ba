#pragma once

// A report definition: the table it reads, which records, in which order, the questions
// it asks, its layout, its page and its text size. One JSON form wherever it travels (the
// `definition` of a `_sys_reports` row, command arguments and replies), compact, members
// in declared order and every member written except `web_saved_to`, which is read and
// carried but never written:
//
//   {"name":"Stock","table":"parts","title":null,
//    "page":{"paper":"a4","orientation":"portrait","margin_mm":15.0},
//    "layout":{"layout":"list","columns":[{"via":null,"field":"name","heading":null,
//      "width":4}],"group_by":null,"totals":[]},
//    "records":{"records":"all"},"sort":[],"parameters":[],"text_pt":null,
//    "web_template":null}
//
// The layout is a union tagged inside its own object by "layout"; the records a union
// tagged by "records" with its content under "value". Reading checks the form only;
// `Report::check` settles what a report must be before it is saved or run.
// Totals, summaries and sort terms are those of saved queries (finds/total.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/total.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

struct TableDef;

enum class Paper : std::uint8_t { a4, letter, legal };
enum class Orientation : std::uint8_t { portrait, landscape };

struct Page {
  Paper paper = Paper::a4;
  Orientation orientation = Orientation::portrait;
  float margin_mm = 15;  // the same on all four sides
  bool operator==(const Page&) const = default;
};

// One column of a list report.
struct Column {
  std::optional<std::string> via;  // a relationship's name: the field is read through it
  Identifier field;
  std::optional<std::string> heading;  // none: the pages head it with the field's name
  std::uint16_t width = 1;             // relative to the other columns' widths
  bool operator==(const Column&) const = default;
};

enum class FillOrder : std::uint8_t { across, down };

// One sheet of sticky labels; every measure from the paper's top left corner.
struct LabelSheet {
  std::uint8_t columns = 0;
  std::uint8_t rows = 0;
  float label_w_mm = 0;
  float label_h_mm = 0;
  float margin_top_mm = 0;
  float margin_left_mm = 0;
  float gap_x_mm = 0;
  float gap_y_mm = 0;
  FillOrder order = FillOrder::across;
  bool operator==(const LabelSheet&) const = default;
};

enum class ChartKind : std::uint8_t { bar, line, pie };

// The six kinds of layout, in their fixed order.
namespace layout {

struct List {
  std::vector<Column> columns;
  std::optional<Identifier> group_by;
  std::vector<Total> totals;
  bool operator==(const List&) const = default;
};
// One page per record, drawn from a form design.
struct Certificate {
  Form form;
  bool operator==(const Certificate&) const = default;
};
// Wording with field identifiers in braces, "{name}".
struct Labels {
  std::string text;
  LabelSheet sheet;
  bool operator==(const Labels&) const = default;
};
struct Letter {
  std::string text;
  bool operator==(const Letter&) const = default;
};
struct Crosstab {
  Identifier down;
  Identifier across;
  Total cell;
  std::vector<Identifier> down_inner;    // outer to inner
  std::vector<Identifier> across_inner;  // outer to inner
  bool subtotals = true;
  bool operator==(const Crosstab&) const = default;
};
struct Chart {
  ChartKind kind = ChartKind::bar;
  Identifier label;
  Total cell;
  bool operator==(const Chart&) const = default;
};

}  // namespace layout

using Layout = std::variant<layout::List, layout::Certificate, layout::Labels, layout::Letter,
                            layout::Crosstab, layout::Chart>;

// The six tests a question can ask, in their fixed order; each is the find test of the
// same name.
enum class Asks : std::uint8_t { is, contains, at_least, at_most, more_than, less_than };

// A question asked when the report runs; its answer narrows the records.
struct Parameter {
  std::string ask;
  Identifier field;
  Asks test = Asks::is;
  bool operator==(const Parameter&) const = default;
};

// Which records a report reads.
namespace report_records {
struct All {
  bool operator==(const All&) const = default;
};
// The records a saved find of the table picks at the time of the run, by exact name.
struct Saved {
  std::string name;
  bool operator==(const Saved&) const = default;
};
struct Only {
  Find find;
  bool operator==(const Only&) const = default;
};
}  // namespace report_records

using ReportRecords =
    std::variant<report_records::All, report_records::Saved, report_records::Only>;

struct Report {
  std::string name;
  Identifier table;
  std::optional<std::string> title;  // none: the name heads the printed pages
  Page page;
  Layout layout;
  ReportRecords records;
  std::vector<SortBy> sort;
  std::vector<Parameter> parameters;
  std::optional<double> text_pt;            // points; none: the layout's own size
  std::optional<std::string> web_template;  // none: the built-in web page
  std::optional<std::string> web_saved_to;  // read and carried, never written

  // Tidies this report and checks it against `table` (for a run, the table as the caller
  // sees it, so a hidden field is as good as gone), before it is saved or run. Trims the
  // name, clamps the margin to 0..50 mm and list column widths to 1..12; refuses at the
  // first fault, in this order: the name, the layout, the sort terms, the report's own
  // find, the questions. What was tidied before a refusal stays tidied. Touches no
  // database. A certificate's form goes through the form check, which tidies it in place,
  // and its refusal is passed on as the form check gives it.
  DbResult<void> check(const TableDef& table);
  // Text sizes are whole points from 6 to 24, and a certificate has none of its own.
  DbResult<void> check_text_size() const;

  bool operator==(const Report&) const = default;
};

// One entry of the saved-report list. A stored report whose JSON no longer reads is
// listed by its row's name and the table it still names, with "refused" (written only
// then, never part of the array form) saying why.
struct SavedReport {
  std::int64_t id = 0;  // the row's, for writing it back; not part of the JSON
  Report report;
  std::optional<std::string> folder;
  std::string created_at;  // as the row holds them
  std::string updated_at;
  std::optional<schema::Refusal> refused;
  bool operator==(const SavedReport&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Paper> {
  static Read read(Input& in, const Token& t, core::Paper& out);
  static void write(Writer& w, core::Paper v);
};
template <>
struct Codec<core::Orientation> {
  static Read read(Input& in, const Token& t, core::Orientation& out);
  static void write(Writer& w, core::Orientation v);
};
template <>
struct Codec<core::FillOrder> {
  static Read read(Input& in, const Token& t, core::FillOrder& out);
  static void write(Writer& w, core::FillOrder v);
};
template <>
struct Codec<core::ChartKind> {
  static Read read(Input& in, const Token& t, core::ChartKind& out);
  static void write(Writer& w, core::ChartKind v);
};
template <>
struct Codec<core::Asks> {
  static Read read(Input& in, const Token& t, core::Asks& out);
  static void write(Writer& w, core::Asks v);
};

// Millimetres: any JSON number, kept to the nearest 32-bit float; written in the
// shortest form that reads back as the same float, a whole one with ".0".
struct Millimetres {
  static Read read(Input& in, const Token& t, float& out);
  static void write(Writer& w, float v);
};

// A text size: whole sizes below 10^15 are written as integers, others as floats.
struct Points {
  static Read read(Input& in, const Token& t, std::optional<double>& out);
  static void write(Writer& w, const std::optional<double>& v);
};

template <>
struct Codec<core::Layout> {
  static Read read(Input& in, const Token& t, core::Layout& out);
  static void write(Writer& w, const core::Layout& v);
};
template <>
struct Codec<core::ReportRecords> {
  static Read read(Input& in, const Token& t, core::ReportRecords& out);
  static void write(Writer& w, const core::ReportRecords& v);
};

template <>
struct Describe<core::Page> {
  static constexpr std::string_view expecting = "struct Page";
  static constexpr auto members = std::make_tuple(
      defaulted(
          "paper", &core::Page::paper, +[] { return core::Paper::a4; }),
      defaulted(
          "orientation", &core::Page::orientation, +[] { return core::Orientation::portrait; }),
      defaulted<Millimetres>(
          "margin_mm", &core::Page::margin_mm, +[] { return 15.0F; }));
};

template <>
struct Describe<core::Column> {
  static constexpr std::string_view expecting = "struct Column";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      optional("via", &core::Column::via), required("field", &core::Column::field),
      // May be left out of an array, the trailing width with it.
      defaulted(
          "heading", &core::Column::heading, +[] { return std::optional<std::string>(); }),
      defaulted(
          "width", &core::Column::width, +[] { return std::uint16_t{1}; }));
};

template <>
struct Describe<core::LabelSheet> {
  static constexpr std::string_view expecting = "struct LabelSheet";
  static constexpr auto members = std::make_tuple(
      required("columns", &core::LabelSheet::columns), required("rows", &core::LabelSheet::rows),
      required<Millimetres>("label_w_mm", &core::LabelSheet::label_w_mm),
      required<Millimetres>("label_h_mm", &core::LabelSheet::label_h_mm),
      required<Millimetres>("margin_top_mm", &core::LabelSheet::margin_top_mm),
      required<Millimetres>("margin_left_mm", &core::LabelSheet::margin_left_mm),
      defaulted<Millimetres>(
          "gap_x_mm", &core::LabelSheet::gap_x_mm, +[] { return 0.0F; }),
      defaulted<Millimetres>(
          "gap_y_mm", &core::LabelSheet::gap_y_mm, +[] { return 0.0F; }),
      defaulted(
          "order", &core::LabelSheet::order, +[] { return core::FillOrder::across; }));
};

template <>
struct Describe<core::layout::List> {
  static constexpr std::string_view expecting = "struct variant Layout::List";
  static constexpr auto members = std::make_tuple(
      required("columns", &core::layout::List::columns),
      optional("group_by", &core::layout::List::group_by),
      defaulted(
          "totals", &core::layout::List::totals, +[] { return std::vector<core::Total>{}; }));
};
template <>
struct Describe<core::layout::Certificate> {
  static constexpr std::string_view expecting = "struct variant Layout::Certificate";
  static constexpr auto members =
      std::make_tuple(required("form", &core::layout::Certificate::form));
};
template <>
struct Describe<core::layout::Labels> {
  static constexpr std::string_view expecting = "struct variant Layout::Labels";
  static constexpr auto members = std::make_tuple(required("text", &core::layout::Labels::text),
                                                  required("sheet", &core::layout::Labels::sheet));
};
template <>
struct Describe<core::layout::Letter> {
  static constexpr std::string_view expecting = "struct variant Layout::Letter";
  static constexpr auto members = std::make_tuple(required("text", &core::layout::Letter::text));
};
template <>
struct Describe<core::layout::Crosstab> {
  static constexpr std::string_view expecting = "struct variant Layout::Crosstab";
  static constexpr auto members =
      std::make_tuple(required("down", &core::layout::Crosstab::down),
                      required("across", &core::layout::Crosstab::across),
                      required("cell", &core::layout::Crosstab::cell),
                      defaulted(
                          "down_inner", &core::layout::Crosstab::down_inner,
                          +[] { return std::vector<core::Identifier>{}; }),
                      defaulted(
                          "across_inner", &core::layout::Crosstab::across_inner,
                          +[] { return std::vector<core::Identifier>{}; }),
                      defaulted(
                          "subtotals", &core::layout::Crosstab::subtotals, +[] { return true; }));
};
template <>
struct Describe<core::layout::Chart> {
  static constexpr std::string_view expecting = "struct variant Layout::Chart";
  static constexpr auto members = std::make_tuple(required("kind", &core::layout::Chart::kind),
                                                  required("label", &core::layout::Chart::label),
                                                  required("cell", &core::layout::Chart::cell));
};

template <>
struct Describe<core::Parameter> {
  static constexpr std::string_view expecting = "struct Parameter";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("ask", &core::Parameter::ask),
                                                  required("field", &core::Parameter::field),
                                                  required("test", &core::Parameter::test));
};

template <>
struct Describe<core::Report> {
  static constexpr std::string_view expecting = "struct Report";
  static constexpr auto members = std::make_tuple(
      required("name", &core::Report::name), required("table", &core::Report::table),
      optional("title", &core::Report::title),
      defaulted(
          "page", &core::Report::page, +[] { return core::Page{}; }),
      required("layout", &core::Report::layout),
      defaulted(
          "records", &core::Report::records, +[] { return core::ReportRecords{}; }),
      defaulted(
          "sort", &core::Report::sort, +[] { return std::vector<core::SortBy>{}; }),
      defaulted(
          "parameters", &core::Report::parameters, +[] { return std::vector<core::Parameter>{}; }),
      optional<Points>("text_pt", &core::Report::text_pt),
      optional("web_template", &core::Report::web_template),
      read_only("web_saved_to", &core::Report::web_saved_to));
};

template <>
struct Describe<core::SavedReport> {
  static constexpr std::string_view expecting = "struct SavedReport";
  static constexpr bool array_form = true;
  static constexpr std::size_t array_members = 4;
  static constexpr auto members =
      std::make_tuple(required("report", &core::SavedReport::report),
                      optional("folder", &core::SavedReport::folder),
                      required("created_at", &core::SavedReport::created_at),
                      required("updated_at", &core::SavedReport::updated_at),
                      omitted("refused", &core::SavedReport::refused));
};

}  // namespace orvan::json
