// The tidying and the refusals of a report before it is saved or run. The order of the
// steps is the order in which refusals win: the first fault ends the check.

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "orvan/core/reports/report.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

constexpr std::size_t most_inner_levels = 3;  // four fields a side with the outer one
constexpr std::size_t most_questions = 6;
// Each column and each total is one column of a statement, each sort term one term of its
// ORDER BY, of which SQLite takes at most 2,000.
constexpr std::size_t most_columns = 1000;
constexpr std::size_t most_totals = 1000;
constexpr std::size_t most_sort_terms = 1000;

DbError refusal(std::string message) { return DbError::invalid(std::move(message)); }

// A refusal made this way carries its English sentence alone; the overload below also attaches a
// Said, which holds a message key and the values its wording needs.
std::unexpected<DbError> refused(std::string message) {
  return std::unexpected(refusal(std::move(message)));
}

std::unexpected<DbError> refused(std::string message, Said said) {
  return std::unexpected(refusal(std::move(message)).said(std::move(said)));
}

// The field the report reads, or the refusal that it is gone.
DbResult<const FieldDef*> field_in(const TableDef& table, const Identifier& ident) {
  if (const FieldDef* f = table.field(ident)) return f;
  return refused(fmt::format("this report reads a field that is no longer in '{}' — take it out "
                             "of the report, or add the field back",
                             table.display_name),
                 Said("design.reportFieldGone", {{"table", table.display_name}}));
}

// Shared by total_suits and check_chart, so that lists, crosstabs and charts refuse an unfit total
// in the same words.
std::unexpected<DbError> cannot_total(const FieldDef& field) {
  return refused(fmt::format("'{}' cannot be totalled that way", field.display_name),
                 Said("design.cannotTotal", {{"field", field.display_name}}));
}

// The field has to be found first, because whether a summary suits depends on its type. List
// totals and the crosstab's cell are checked here; a chart has stricter rules of its own in
// check_chart.
DbResult<void> total_suits(const TableDef& table, const Total& total) {
  auto field = field_in(table, total.field);
  if (!field) return std::unexpected(std::move(field.error()));
  if (!summary_suits(total.summary, (*field)->field_type)) return cannot_total(**field);
  return {};
}

// Refuses more than `most` of `what` when the report has `count` of them; `said` gets the
// two numbers as "most" and "count".
// `sentence` takes the most and the count, in that order.
DbResult<void> at_most(std::size_t count, std::size_t most, std::string_view sentence, Said said) {
  // The limit itself is allowed: with a most of 1000, 1000 passes and 1001 is refused.
  if (count <= most) return {};
  // This replaces whatever parameters the Said came with, so callers pass just the key.
  said.params = {{"most", std::to_string(most)}, {"count", std::to_string(count)}};
  // The sentence arrives as an argument and cannot be checked at compile time, hence fmt::runtime.
  // A sentence with more than two placeholders would throw when the refusal is made.
  return refused(fmt::format(fmt::runtime(sentence), most, count), std::move(said));
}

// Takes the list by non-const reference because column widths are corrected in place. If a later
// step refuses, the widths already corrected stay that way.
DbResult<void> check_list(const TableDef& table, layout::List& list) {
  if (list.columns.empty()) return refused("a list report needs at least one column");
  if (auto r = at_most(list.columns.size(), most_columns,
                       "a report can have at most {} columns, and this one has {}",
                       Said("design.reportTooManyColumns"));
      !r)
    return r;
  if (auto r = at_most(list.totals.size(), most_totals,
                       "a report can have at most {} totals, and this one has {}",
                       Said("design.reportTooManyTotals"));
      !r)
    return r;
  for (auto& column : list.columns) {
    // A column read through a relationship names a field of the other table, which the
    // run looks up when it makes the join.
    if (!column.via) {
      // With no relationship the field must belong to the report's own table, which is the one
      // table at hand here.
      if (auto f = field_in(table, column.field); !f) return std::unexpected(std::move(f.error()));
    }
    // An odd width is corrected, not refused: 0 becomes 1 and 20 becomes 12. Naming the type lets
    // the plain integer bounds match the column's 16-bit width.
    column.width = std::clamp<std::uint16_t>(column.width, 1, 12);
  }
  if (list.group_by) {
    // Grouping has no way through a relationship, so the group field is looked up in the report's
    // own table.
    if (auto f = field_in(table, *list.group_by); !f) return std::unexpected(std::move(f.error()));
  }
  for (const auto& total : list.totals) {
    if (auto r = total_suits(table, total); !r) return r;
  }
  return {};
}

// The finite test turns away NaN and both infinities. After it, 0 passes just when above_zero is
// false, and 1000 is the largest measurement allowed.
bool sensible(float mm, bool above_zero) {
  return std::isfinite(mm) && (above_zero ? mm > 0 : mm >= 0) && mm <= 1000;
}

// Looks at the wording and the sheet alone and needs no table, since the names in braces are not
// looked up here.
DbResult<void> check_labels(const layout::Labels& labels) {
  if (is_blank(labels.text))
    return refused("a label needs some wording — field names in braces, like {Name}");
  const LabelSheet& s = labels.sheet;
  if (s.columns == 0 || s.rows == 0)
    return refused("a sheet of labels needs at least one column and one row");
  // A label must have some width and height, so zero is refused for those two; margins and gaps
  // may be zero, as when labels touch each other or the sheet's edge.
  if (!sensible(s.label_w_mm, true) || !sensible(s.label_h_mm, true) ||
      !sensible(s.margin_top_mm, false) || !sensible(s.margin_left_mm, false) ||
      !sensible(s.gap_x_mm, false) || !sensible(s.gap_y_mm, false))
    return refused("a label sheet's measurements have to be sensible millimetres");
  return {};
}

// Depth is tested before any field is looked up, then each level for existence and repetition, and
// the cell last.
DbResult<void> check_crosstab(const TableDef& table, const layout::Crosstab& crosstab) {
  if (crosstab.down_inner.size() > most_inner_levels ||
      crosstab.across_inner.size() > most_inner_levels) {
    // The inner lists leave out the outermost field of each side, so the number told to the user
    // is one higher: 3 inner levels make 4 fields.
    const std::string most = std::to_string(most_inner_levels + 1);
    return refused(fmt::format("a crosstab can have at most {0} fields down the side, and at "
                               "most {0} across the top",
                               most),
                   Said("design.crosstabTooDeep", {{"most", most}}));
  }
  // Holds pointers into the crosstab, which outlives this vector, so nothing is copied. The order,
  // down the side and then across the top, decides which faulty level is reported first.
  std::vector<const Identifier*> levels{&crosstab.down};
  for (const auto& f : crosstab.down_inner) levels.push_back(&f);
  levels.push_back(&crosstab.across);
  for (const auto& f : crosstab.across_inner) levels.push_back(&f);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    auto field = field_in(table, *levels[i]);
    if (!field) return std::unexpected(std::move(field.error()));
    // Compares the identifiers, not the pointers, and looks only at levels before this one, so the
    // second appearance is the one refused. With down A, down_inner B and across A, the third
    // level finds A at the start. At most 8 levels can get here, so the repeated search stays
    // small.
    bool met = std::any_of(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(i),
                           [&](const Identifier* earlier) { return *earlier == *levels[i]; });
    if (met) {
      const std::string& name = (*field)->display_name;
      return refused(fmt::format("'{}' is in this crosstab twice — a field can be one level only, "
                                 "down the side or across the top",
                                 name),
                     Said("design.crosstabFieldTwice", {{"field", name}}));
    }
  }
  // The cell's field is not compared with the levels, so a crosstab may count the same field it is
  // laid out by.
  return total_suits(table, crosstab.cell);
}

// Both fields must exist, even when the cell only counts. After that the cell passes if it counts
// or its field is numeric; the remaining cases differ only in which refusal they get.
DbResult<void> check_chart(const TableDef& table, const layout::Chart& chart) {
  if (auto f = field_in(table, chart.label); !f) return std::unexpected(std::move(f.error()));
  auto field = field_in(table, chart.cell.field);
  if (!field) return std::unexpected(std::move(field.error()));
  const FieldType& type = (*field)->field_type;
  const Summary summary = chart.cell.summary;
  // Comes before the type tests so that records can be counted by a field of any type.
  if (summary == Summary::count) return {};
  if (is_numeric(type)) return {};
  // A sum or average of a non-numeric field, or anything but a count of a memo, gets the general
  // refusal. What is left, such as the greatest of a date, gets the longer explanation below.
  if (summary == Summary::sum || summary == Summary::average ||
      std::holds_alternative<field_type::Memo>(type))
    return cannot_total(**field);
  // The least or greatest of a date or a text is no height to draw.
  return refused(
      fmt::format("a chart needs numbers to draw — count records, or total or "
                  "average a numeric field. The {} of '{}' is not a number.",
                  summary_word(summary), (*field)->display_name));
}

// The layout is not const because check_list corrects widths inside it.
DbResult<void> check_layout(const TableDef& table, Layout& layout) {
  if (auto* list = std::get_if<layout::List>(&layout)) return check_list(table, *list);
  if (auto* certificate = std::get_if<layout::Certificate>(&layout))
    return certificate->form.check(table);
  if (const auto* labels = std::get_if<layout::Labels>(&layout)) return check_labels(*labels);
  if (const auto* letter = std::get_if<layout::Letter>(&layout)) {
    if (is_blank(letter->text))
      return refused("a letter needs some wording — field names in braces, like {Name}");
    return {};
  }
  if (const auto* crosstab = std::get_if<layout::Crosstab>(&layout))
    return check_crosstab(table, *crosstab);
  if (const auto* chart = std::get_if<layout::Chart>(&layout)) return check_chart(table, *chart);
  // A layout alternative added without a branch above would end up here and pass unchecked.
  return {};
}

DbResult<void> check_question(const TableDef& table, const Parameter& p) {
  if (is_blank(p.ask)) return refused("a question needs some words to ask");
  // Looked up directly and not through field_in, so that the refusal can quote the question and
  // say what to do with it.
  const FieldDef* field = table.field(p.field);
  if (!field) {
    return refused(
        fmt::format("the question '{}' asks about a field that is no longer in '{}' — "
                    "take the question out, or ask it about another field",
                    trim(p.ask), table.display_name));
  }
  const FieldType& type = field->field_type;
  if (p.test == Asks::contains && !is_text_like(type)) {
    return refused(
        fmt::format("'{}' is not text, so an answer cannot be contained in it — ask it "
                    "as 'is'",
                    field->display_name));
  }
  // For a yes-or-no field this leaves at_least, at_most, more_than and less_than to refuse;
  // contains has been dealt with just above.
  if (p.test != Asks::is && p.test != Asks::contains &&
      std::holds_alternative<field_type::Boolean>(type)) {
    return refused(fmt::format("'{}' is yes-or-no, so more and less mean nothing — ask it as 'is'",
                               field->display_name));
  }
  return {};
}

}  // namespace

// Besides refusing, this changes the report: it trims the name, brings the margin into 0 to 50 mm
// and lets check_layout correct list widths. The text size is not looked at here; check_text_size
// does that separately.
DbResult<void> Report::check(const TableDef& table) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return refused("a report needs a name", Said("design.reportNeedsName"));
  // The view looks into the old name, so it must not be read after this assignment.
  name = std::string(trimmed);
  // NaN is no margin at all: it is taken as none.
  page.margin_mm = std::isnan(page.margin_mm) ? 0.0F : std::clamp(page.margin_mm, 0.0F, 50.0F);
  if (auto r = check_layout(table, layout); !r) return r;
  if (auto r = at_most(sort.size(), most_sort_terms,
                       "a report can have at most {} fields to sort by, and this one has {}",
                       Said("design.reportTooManySortTerms"));
      !r)
    return r;
  for (const auto& term : sort) {
    // Sort terms name fields of the report's own table only; a column read through a relationship
    // cannot be sorted by.
    if (auto f = field_in(table, term.field); !f) return std::unexpected(std::move(f.error()));
  }
  if (const auto* only = std::get_if<report_records::Only>(&records)) {
    // The find is compiled just to learn whether it fits the table, and the SQL is dropped. A
    // saved find is known by name alone and needs the database, so it is resolved when the report
    // runs.
    if (auto w = only->find.to_sql(table); !w) return std::unexpected(std::move(w.error()));
  }
  if (parameters.size() > most_questions)
    return refused(fmt::format("a report can ask at most {} questions", most_questions));
  for (const auto& p : parameters) {
    if (auto r = check_question(table, p); !r) return r;
  }
  return {};
}

DbResult<void> Report::check_text_size() const {
  if (!text_pt) return {};
  const double pt = *text_pt;
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // second test wants whole points: 10.5 truncates to 10 and is refused.
  if (!(pt >= 6 && pt <= 24) || pt != std::trunc(pt)) {
    return refused(fmt::format("the text of '{}' has to be between {} and {} points", name, 6, 24),
                   Said("design.reportTextSize", {{"name", name}, {"low", "6"}, {"high", "24"}}));
  }
  // Reached only with a size that is itself acceptable, so a certificate asking for 30 points is
  // told about the range first.
  if (std::holds_alternative<layout::Certificate>(layout)) {
    return refused(fmt::format("'{}' is a certificate, and its wording uses named styles — it has "
                               "no text size of its own",
                               name),
                   Said("design.certificateTextSize", {{"name", name}}));
  }
  return {};
}

}  // namespace orvan::core
