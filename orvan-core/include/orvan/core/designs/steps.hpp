#pragma once

// Action steps: what a form button or a named macro does, one step after another. The
// core never runs a step; it reads and writes steps, checks a list before it is stored
// and follows the names a step holds when a design is renamed.
//
// JSON form (internally tagged by "step"; members in this order, every one written, an
// absent optional as null):
//
//   {"step":"sort_by","field":"name","descending":false}
//   {"step":"run_macro_if","when":"Balance > 0","then":"Invoicing","otherwise":null}
//   {"step":"export_records","web_page":{"report":"Sales","path":"out/sales.html"}}
//
// Reading takes the members in any order, ignores members the kind does not have, takes
// `form`, `web_page` and `otherwise` as none and `descending` as false when missing, and
// also takes the array form ["sort_by","name",true]. Read from a parsed tree (a button
// item, the pages' arguments) the kind may be given by its position, 0 to 21; read
// straight from text (a stored macro) it may not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

struct TableDef;

namespace formula {
struct Around;
}

// Where export_records writes a saved report as a web page.
struct WebPageExport {
  std::string report;  // a saved report, of any table
  std::string path;    // the file written

  // Whether `path` names a web page file: trimmed, ASCII letters folded, its last piece
  // after "/" or "\" ends in ".html" or ".htm" with something before the dot.
  static bool is_web_page_path(std::string_view path);
  bool operator==(const WebPageExport&) const = default;
};

namespace step {

// The record that go_to_record moves to, in declared order. (Not the find module's
// compiled selection of the same name.)
enum class Where : std::uint8_t { First, Previous, Next, Last, New };

struct ShowForm {
  std::optional<std::string> form;  // none: the table's grid
  bool operator==(const ShowForm&) const = default;
};
struct GoToRecord {
  Where which = Where::First;
  bool operator==(const GoToRecord&) const = default;
};
struct RunFind {
  std::string name;  // a saved find of the table
  bool operator==(const RunFind&) const = default;
};
struct ShowAll {
  bool operator==(const ShowAll&) const = default;
};
struct SortBy {
  Identifier field;
  bool descending = false;
  bool operator==(const SortBy&) const = default;
};
struct PreviewReport {
  std::string name;  // a saved report
  bool operator==(const PreviewReport&) const = default;
};
struct SetField {
  Identifier field;
  std::string formula;
  bool operator==(const SetField&) const = default;
};
struct OpenLink {
  std::string formula;
  bool operator==(const OpenLink&) const = default;
};
struct DeleteRecord {
  bool operator==(const DeleteRecord&) const = default;
};
struct ExportRecords {
  std::optional<WebPageExport> web_page;  // none: the records as a CSV file
  bool operator==(const ExportRecords&) const = default;
};
struct OnlyIf {
  std::string when;  // a yes-or-no test
  bool operator==(const OnlyIf&) const = default;
};
struct FillField {
  Identifier field;
  std::string formula;
  bool operator==(const FillField&) const = default;
};
struct RunMacro {
  std::string name;  // a macro of the table
  bool operator==(const RunMacro&) const = default;
};
struct SaveRecord {
  bool operator==(const SaveRecord&) const = default;
};
struct ShowRelated {
  std::string relationship;
  bool operator==(const ShowRelated&) const = default;
};
struct PrintReport {
  std::string name;  // a saved report
  bool operator==(const PrintReport&) const = default;
};
struct ShowMessage {
  std::string formula;
  bool operator==(const ShowMessage&) const = default;
};
struct GoToField {
  Identifier field;
  bool operator==(const GoToField&) const = default;
};
struct OpenSummary {
  std::string name;  // a saved query
  bool operator==(const OpenSummary&) const = default;
};
struct DuplicateRecord {
  bool operator==(const DuplicateRecord&) const = default;
};
struct RunMacroIf {
  std::string when;                      // a yes-or-no test
  std::string then;                      // the macro run when it holds
  std::optional<std::string> otherwise;  // the macro run when it does not; none: nothing
  bool operator==(const RunMacroIf&) const = default;
};
struct ForEachRecord {
  std::string name;  // the macro run on every record found
  bool operator==(const ForEachRecord&) const = default;
};

}  // namespace step

// One step. The alternatives' order is the kinds' declared order, part of the format:
// the position a kind may be given by, and the order kinds are listed in refusals.
using Step = std::variant<step::ShowForm, step::GoToRecord, step::RunFind, step::ShowAll,
                          step::SortBy, step::PreviewReport, step::SetField, step::OpenLink,
                          step::DeleteRecord, step::ExportRecords, step::OnlyIf, step::FillField,
                          step::RunMacro, step::SaveRecord, step::ShowRelated, step::PrintReport,
                          step::ShowMessage, step::GoToField, step::OpenSummary,
                          step::DuplicateRecord, step::RunMacroIf, step::ForEachRecord>;
using Steps = std::vector<Step>;

inline constexpr std::size_t step_kinds = std::variant_size_v<Step>;
// Most steps a saved list may hold.
inline constexpr std::size_t most_steps = 8;

// The kind's JSON word ("show_form") and the words that name it to people ("Go to view").
std::string_view kind_word(const Step& step);
std::string_view kind_label(const Step& step);
// The message naming the kind ("stepKind.showForm", no parameters) with its English words.
SaidItem kind_said(const Step& step);

// The macro names the step runs, in order: run_macro's and for_each_record's `name`,
// run_macro_if's `then` and then `otherwise` when given.
std::vector<std::string_view> macros_run(const Step& step);
// Whether some step of `steps` runs the macro named exactly `name`.
bool runs_macro(std::span<const Step> steps, std::string_view name);

// ---- checks before a list is stored ----

// Checks a macro's or a button's steps against the table they belong to: at most eight
// steps, fields that exist and may be set, formulas that compile to the right kind,
// yes-or-no tests, web pages saved to .html files. `label` names the list's owner in the
// refusal (an invalid request with its sentence and, mostly, a "design." message). Only
// the list and the table are looked at: names of other designs are checked elsewhere.
DbResult<void> check_steps(std::string_view label, std::span<const Step> steps,
                           const TableDef& table);
// A button's: its label must not be blank, then its steps as above.
DbResult<void> check_button(std::string_view label, std::span<const Step> steps,
                            const TableDef& table);
// The test of only_if (`chooses_macro` false) or run_macro_if (true).
DbResult<void> check_test(std::string_view label, std::string_view test, const TableDef& table,
                          bool chooses_macro);
// The decimal places of a plain decimal number written as `text` (" +3. " gives 0,
// ".5" gives 1), or none when the text is no such number.
std::optional<std::uint8_t> decimal_literal(std::string_view text);
// What a step's formulas are compiled against: the table's own fields, worked-out
// fields included, and no relationship.
formula::Around in_a_step(const TableDef& table);

// ---- renames ----

// What a name in a step names.
enum class Named : std::uint8_t { Macro, Form, Find, Query, Report };

// Gives every step naming `from` exactly (no trimming, no case folding) the name `to`:
// a macro in run_macro, for_each_record and run_macro_if's `then` and `otherwise`; a form
// in show_form; a find in run_find; a saved query in open_summary; a report in
// preview_report, print_report and export_records' web page. True when a step changed.
// Whether some step names `name` exactly as a `what`, in the places `rename_in` changes.
bool names_design(std::span<const Step> steps, Named what, std::string_view name);
bool rename_in(Steps& steps, Named what, std::string_view from, std::string_view to);

// Writes the field `field` of `table` as `new_name` in every formula and test of the
// steps; `around` (as `in_a_step` makes it) must still know the field by its old name.
// True when a formula changed. Identifiers in `field` members stay: they do not change.
bool rename_field_in(Steps& steps, const formula::Around& around, const Identifier& table,
                     const Identifier& field, std::string_view new_name);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::step::Where> {
  static Read read(Input& in, const Token& t, core::step::Where& out);
  static void write(Writer& w, core::step::Where v);
};

template <>
struct Describe<core::WebPageExport> {
  static constexpr std::string_view expecting = "struct WebPageExport";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("report", &core::WebPageExport::report),
                                                  required("path", &core::WebPageExport::path));
};

// Each kind's members, in declared order; the array form holds them in that order.
namespace st = core::step;

#define ORVAN_STEP_RECORD(Type, ...)                                             \
  template <>                                                                    \
  struct Describe<st::Type> {                                                    \
    static constexpr std::string_view expecting = "struct variant Step::" #Type; \
    static constexpr bool array_form = true;                                     \
    static constexpr auto members = std::make_tuple(__VA_ARGS__);                \
  };

ORVAN_STEP_RECORD(ShowForm,
                  defaulted(
                      "form", &st::ShowForm::form, +[] { return std::optional<std::string>{}; }))
ORVAN_STEP_RECORD(GoToRecord, required("which", &st::GoToRecord::which))
ORVAN_STEP_RECORD(RunFind, required("name", &st::RunFind::name))
ORVAN_STEP_RECORD(ShowAll)
ORVAN_STEP_RECORD(SortBy, required("field", &st::SortBy::field),
                  defaulted(
                      "descending", &st::SortBy::descending, +[] { return false; }))
ORVAN_STEP_RECORD(PreviewReport, required("name", &st::PreviewReport::name))
ORVAN_STEP_RECORD(SetField, required("field", &st::SetField::field),
                  required("formula", &st::SetField::formula))
ORVAN_STEP_RECORD(OpenLink, required("formula", &st::OpenLink::formula))
ORVAN_STEP_RECORD(DeleteRecord)
ORVAN_STEP_RECORD(ExportRecords, defaulted(
                                     "web_page", &st::ExportRecords::web_page,
                                     +[] { return std::optional<core::WebPageExport>{}; }))
ORVAN_STEP_RECORD(OnlyIf, required("when", &st::OnlyIf::when))
ORVAN_STEP_RECORD(FillField, required("field", &st::FillField::field),
                  required("formula", &st::FillField::formula))
ORVAN_STEP_RECORD(RunMacro, required("name", &st::RunMacro::name))
ORVAN_STEP_RECORD(SaveRecord)
ORVAN_STEP_RECORD(ShowRelated, required("relationship", &st::ShowRelated::relationship))
ORVAN_STEP_RECORD(PrintReport, required("name", &st::PrintReport::name))
ORVAN_STEP_RECORD(ShowMessage, required("formula", &st::ShowMessage::formula))
ORVAN_STEP_RECORD(GoToField, required("field", &st::GoToField::field))
ORVAN_STEP_RECORD(OpenSummary, required("name", &st::OpenSummary::name))
ORVAN_STEP_RECORD(DuplicateRecord)
ORVAN_STEP_RECORD(RunMacroIf, required("when", &st::RunMacroIf::when),
                  required("then", &st::RunMacroIf::then),
                  defaulted(
                      "otherwise", &st::RunMacroIf::otherwise,
                      +[] { return std::optional<std::string>{}; }))
ORVAN_STEP_RECORD(ForEachRecord, required("name", &st::ForEachRecord::name))

#undef ORVAN_STEP_RECORD

template <>
struct Codec<core::Step> {
  static Read read(Input& in, const Token& t, core::Step& out);
  static void write(Writer& w, const core::Step& v);
};

}  // namespace orvan::json
