/*
 * Answers whether a step, find or query reads a field, and builds the wording that names such
 * readers. Each description pairs finished English text with a key and parameters carrying the
 * same names. The predicates mostly compare identifiers without looking at the table, so callers
 * must first make sure the design belongs to the right one.
 */
#include "schema_ops/readers.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "formula/names.hpp"
#include "orvan/core/schema/table_def.hpp"

namespace orvan::core::schema_ops {

namespace {

// The search resumes after the inserted text, so a replacement that itself contains the mark, such
// as a button labelled "{uses}", is not expanded again. The mark must not be empty.
void replace_all(std::string& text, std::string_view mark, std::string_view with) {
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + with.size())) {
    text.replace(at, mark.size(), with);
  }
}

}  // namespace

SaidItem reader(std::string_view english, std::string key, std::string param, std::string value) {
  // The text is formatted before `value` is moved into the parameters. The pattern is known only
  // at run time, so its placeholder is not checked at compile time.
  std::string text = fmt::format(fmt::runtime(english), value);
  return SaidItem{std::move(text), Said(std::move(key), {{std::move(param), std::move(value)}})};
}

SaidItem TestUse::part() const {
  // A test with a form sits on a button and needs two names, which `reader` cannot carry; without
  // a form it belongs to a macro.
  if (form) {
    return SaidItem{fmt::format("the button '{}' on the form '{}'", name, *form),
                    Said("drop.testOnButton", {{"label", name}, {"form", *form}})};
  }
  return reader("the macro '{}'", "drop.testInMacro", "name", name);
}

// `table` matters only to formulas. A step's own field is compared by identifier alone, so the
// step must act on `table` for the answer to hold.
bool step_reads(const Step& step, const formula::Around& around, const Identifier& table,
                const Identifier& field) {
  auto names = [&](const std::string& text) {
    return formula::names_field(text, around, table, field);
  };
  return std::visit(
      [&]<class S>(const S& s) {
        if constexpr (std::is_same_v<S, step::SortBy> || std::is_same_v<S, step::GoToField>) {
          return s.field == field;
        } else if constexpr (std::is_same_v<S, step::SetField> ||
                             std::is_same_v<S, step::FillField>) {
          return s.field == field || names(s.formula);
        } else if constexpr (std::is_same_v<S, step::OpenLink> ||
                             std::is_same_v<S, step::ShowMessage>) {
          return names(s.formula);
        } else if constexpr (std::is_same_v<S, step::OnlyIf> ||
                             std::is_same_v<S, step::RunMacroIf>) {
          return names(s.when);
        } else {
          return false;
        }
      },
      step);
}

// A `set_field` step whose formula names the field gives false here, although `step_reads` gives
// true.
bool test_reads(const Step& step, const formula::Around& around, const Identifier& table,
                const Identifier& field) {
  bool test =
      std::holds_alternative<step::OnlyIf>(step) || std::holds_alternative<step::RunMacroIf>(step);
  return test && step_reads(step, around, table, field);
}

bool find_reads(const Find& find, const Identifier& field) {
  return std::ranges::any_of(find.requests, [&](const Request& r) {
    return std::ranges::any_of(r.criteria, [&](const Criterion& c) { return c.field == field; });
  });
}

bool query_reads(const Query& query, const Identifier& field) {
  if (std::ranges::find(query.group_by, field) != query.group_by.end()) return true;
  if (std::ranges::any_of(query.summaries, [&](const Total& t) { return t.field == field; }))
    return true;
  return query.find && find_reads(*query.find, field);
}

std::string joined_texts(const std::vector<SaidItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i].text;
  }
  return out;
}

// An empty list of tests takes the `many` wording with nothing in place of the mark. The parts are
// joined into the text first and only then moved into `said`.
std::pair<std::string, Said> read_by_test(std::string one, std::string many, Said said,
                                          const std::vector<TestUse>& tests) {
  std::vector<SaidItem> parts;
  parts.reserve(tests.size());
  for (const auto& t : tests) parts.push_back(t.part());
  std::string text = tests.size() == 1 ? std::move(one) : std::move(many);
  replace_all(text, "{uses}", joined_texts(parts));
  return {std::move(text), std::move(said).list("uses", std::move(parts))};
}

std::string shown_name(const TableDef& table, const Identifier& ident) {
  const FieldDef* f = table.field(ident);
  return f != nullptr ? f->display_name : ident.text();
}

// For a group of a, b and c with field b, this gives 'a' and 'c' under their display names.
std::vector<SaidItem> named_others(const std::vector<Identifier>& group, const Identifier& field,
                                   const TableDef& table) {
  std::vector<SaidItem> out;
  for (const auto& member : group) {
    if (member == field) continue;
    out.push_back(reader("'{}'", "change.named", "field", shown_name(table, member)));
  }
  return out;
}

}  // namespace orvan::core::schema_ops
