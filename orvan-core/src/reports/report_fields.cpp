/*
 * Collects the names a report depends on by walking its layout, sort terms and questions.
 * Relationships come from list columns alone, while fields are gathered by visiting whichever
 * layout the report holds. Layouts with free wording go through placeholders, which picks the
 * names out of braces. Nothing is looked up in a table, so a name that no longer exists is
 * returned like any other.
 */
#include "reports/report_fields.hpp"

#include <algorithm>

namespace orvan::core {

namespace {

// The empty test is needed because all_of is true of an empty range, which would make "{}" a name.
// Plain ranges keep the answer independent of the locale.
bool is_name(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void add_all(std::vector<Identifier>& out, std::vector<Identifier> more) {
  for (auto& f : more) out.push_back(std::move(f));
}

// The field items in item order, then the names in braces of the text items.
void certificate_fields(std::vector<Identifier>& out, const Form& form) {
  for (const auto& it : form.items) {
    if (const auto* f = std::get_if<item::Field>(&it)) out.push_back(f->field);
  }
  for (const auto& it : form.items) {
    if (const auto* t = std::get_if<item::Text>(&it)) add_all(out, placeholders(t->text));
  }
}

}  // namespace

std::vector<std::string> report_joins(const Report& report) {
  std::vector<std::string> out;
  const auto* list = std::get_if<layout::List>(&report.layout);
  if (!list) return out;
  for (const auto& column : list->columns) {
    // A linear search instead of a set keeps the order of first use.
    if (column.via && std::ranges::find(out, *column.via) == out.end()) out.push_back(*column.via);
  }
  return out;
}

std::vector<Identifier> report_fields(const Report& report) {
  std::vector<Identifier> out;
  std::visit(
      [&](const auto& l) {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, layout::List>) {
          for (const auto& c : l.columns) {
            // A column with a relationship names a field of the other table, so it is left out
            // here.
            if (!c.via) out.push_back(c.field);
          }
          if (l.group_by) out.push_back(*l.group_by);
          for (const auto& t : l.totals) out.push_back(t.field);
        } else if constexpr (std::is_same_v<L, layout::Certificate>) {
          certificate_fields(out, l.form);
        } else if constexpr (std::is_same_v<L, layout::Labels> ||
                             std::is_same_v<L, layout::Letter>) {
          add_all(out, placeholders(l.text));
        } else if constexpr (std::is_same_v<L, layout::Crosstab>) {
          out.push_back(l.down);
          out.insert(out.end(), l.down_inner.begin(), l.down_inner.end());
          out.push_back(l.across);
          out.insert(out.end(), l.across_inner.begin(), l.across_inner.end());
          out.push_back(l.cell.field);
        } else {
          // This last branch serves the chart; any further layout would need its own branch unless
          // it too has a label and a cell.
          out.push_back(l.label);
          out.push_back(l.cell.field);
        }
      },
      report.layout);
  for (const auto& s : report.sort) out.push_back(s.field);
  for (const auto& p : report.parameters) out.push_back(p.field);
  return out;
}

std::vector<Identifier> placeholders(std::string_view text) {
  std::vector<Identifier> out;
  std::size_t at = 0;
  while (true) {
    std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (is_name(name)) {
      Identifier ident{std::string(name)};
      if (std::ranges::find(out, ident) == out.end()) out.push_back(std::move(ident));
    }
    // The search goes on after the closing brace even when the text was no name. In "{a {b} c}"
    // the first pair encloses "a {b", which is refused, and the scan resumes after that brace, so
    // b is not found.
    at = close + 1;
  }
  return out;
}

}  // namespace orvan::core
