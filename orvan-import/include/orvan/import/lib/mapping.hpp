#pragma once

// The columns of an import file laid onto an existing table: for each planned field, the
// type its values are converted to and the field that receives them (none for a column
// left out). A mapping is made afresh by every check and run, against the table as the
// command handler describes it at that moment; nothing here touches the database.

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/import/import_error.hpp"
#include "orvan/core/protocol/new_field.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/value.hpp"

namespace orvan::import {

struct Mapping {
  core::TableDef table;  // as described; widened fields carry their new types
  // One entry per planned field, in plan order: the target field's type, memo for a
  // left-out column.
  std::vector<core::FieldType> types;
  std::vector<std::optional<core::Identifier>> targets;

  // Lays `plan` onto `table`, or refuses with the first fault (the field is gone, worked
  // out, read-only, filled twice or retyped since the preview; no column aimed; required
  // fields left unfilled) as an invalid `CommandError` holding the sentence. Made mapping:
  // at least one target, no two alike, each a writable, stored field of the planned type.
  // A plan with `update` skips the unfilled test; its choices are tested by the update
  // module on the mapping made.
  static std::expected<Mapping, ImportError> of(core::TableDef table, const ImportPlan& plan);

  // A copy with each widening's `to` as the type of the first column aimed at its field
  // and of that field in `table`.
  Mapping widened(std::span<const Widening> widenings) const;

  // The fields too narrow for the file's values, one widening per column in plan order;
  // `rows` hold each column's values as the file has them (text or null). Changes nothing.
  std::vector<Widening> widenings(std::span<const std::vector<core::Value>> rows) const;

  bool operator==(const Mapping&) const = default;
};

// The fields of a new table for a plan without `into`: each planned field's name and
// type, nothing else set.
std::vector<core::NewField> new_fields(const ImportPlan& plan);

}  // namespace orvan::import
