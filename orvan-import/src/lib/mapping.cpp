/*
 * Checks an import plan against the table as it stands and yields the table with two lists, types
 * and targets, both indexed by plan column. Checking ends at the first problem, returned as a
 * worded refusal. A finished mapping can be copied with widened field types, and a plan can be
 * turned into definitions for a new table's fields.
 */
#include "orvan/import/lib/mapping.hpp"

#include <algorithm>

#include "orvan/import/words.hpp"

namespace orvan::import {

namespace {

// A refusal of the mapping, as the sentence's invalid error.
std::unexpected<ImportError> refuse(const words::Sentence& sentence) {
  return std::unexpected(words::refusal(sentence));
}

}  // namespace

std::expected<Mapping, ImportError> Mapping::of(core::TableDef table, const ImportPlan& plan) {
  Mapping m;
  m.types.reserve(plan.fields.size());
  m.targets.reserve(plan.fields.size());
  for (std::size_t i = 0; i < plan.fields.size(); ++i) {
    const PlannedField& planned = plan.fields[i];
    if (!planned.target) {
      // A column aimed at no field still takes a slot, read as Memo, so an index means the same
      // column in both lists.
      m.types.emplace_back(core::field_type::Memo{});
      m.targets.emplace_back();
      continue;
    }
    const core::FieldDef* field = table.field(*planned.target);
    if (field == nullptr)
      return refuse(words::field_gone(planned.display_name, table.display_name));
    if (field->calculated || field->summarises)
      return refuse(
          words::worked_out(field->display_name, table.display_name, planned.display_name));
    if (field->read_only)
      return refuse(words::read_only(field->display_name, planned.display_name));
    // The target has a value by now, so the empty slots of unaimed columns never match.
    for (std::size_t j = 0; j < i; ++j) {
      if (m.targets[j] == planned.target)
        return refuse(words::both_fill(plan.fields[j].display_name, planned.display_name,
                                       field->display_name));
    }
    if (field->field_type != planned.field_type)
      return refuse(words::retyped(field->display_name, table.display_name));
    m.types.push_back(field->field_type);
    m.targets.push_back(*planned.target);
  }
  if (std::ranges::none_of(m.targets, [](const auto& t) { return t.has_value(); }))
    return refuse(words::nothing_aimed(table.display_name));
  if (!plan.update) {
    std::vector<std::string> unfilled;
    for (const auto& f : table.fields) {
      // Only inserts must supply required fields; worked-out fields and those with a default need
      // no column.
      if (!f.required || f.calculated || f.summarises || f.default_value) continue;
      if (std::ranges::find(m.targets, std::optional(f.ident)) == m.targets.end())
        unfilled.push_back(f.display_name);
    }
    if (!unfilled.empty()) return refuse(words::unfilled(table.display_name, unfilled));
  }
  // Moved last, because the checks above still read from `table`.
  m.table = std::move(table);
  return m;
}

Mapping Mapping::widened(std::span<const Widening> widenings) const {
  Mapping out = *this;
  for (const auto& w : widenings) {
    auto column = std::ranges::find(out.targets, std::optional(w.field));
    // A widened field that no column fills changes only in the table definition below.
    if (column != out.targets.end()) out.types[column - out.targets.begin()] = w.to;
    for (auto& f : out.table.fields) {
      if (f.ident == w.field) f.field_type = w.to;
    }
  }
  return out;
}

std::vector<core::NewField> new_fields(const ImportPlan& plan) {
  std::vector<core::NewField> out;
  out.reserve(plan.fields.size());
  // Keeps the plan's order, which add_to_new() relies on.
  for (const auto& f : plan.fields)
    out.push_back({f.display_name, f.field_type, false, false, {}, {}});
  return out;
}

}  // namespace orvan::import
