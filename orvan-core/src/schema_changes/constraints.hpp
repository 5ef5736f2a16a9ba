#pragma once

// What a field's values must keep: required, field rules, unique fields and groups of
// fields unique together. Each change first looks at the records already there and
// refuses, naming some of those that break it, before anything is written. A change that
// needs the table re-created (required, rules, a unique declaration in the column) makes
// the rebuild, the catalog row and the table's view one transaction; the caller has no
// transaction open.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/said.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// A copy of the field of `table` with exactly this identifier, or the refusal "no field
// '{}' in '{}'" naming the identifier as given and the table's display name.
DbResult<FieldDef> field_to_rule(const TableDef& table, const Identifier& field);

// "and {} more" with "list.more" when `total` exceeds `shown`.
std::optional<SaidItem> more_than_shown(std::int64_t total, std::int64_t shown);

// `said` with `items` as "{prefix}.1", "{prefix}.2", … (nested messages flattened under
// each), and no count added.
Said numbered(Said said, std::string_view prefix, std::vector<SaidItem> items);

DbResult<void> set_field_required(Database& db, const Identifier& table, const Identifier& field,
                                  bool required);

// The field's whole new list of rules (at most 8); an empty list removes them.
DbResult<void> set_field_rules(Database& db, const Identifier& table, const Identifier& field,
                               const std::vector<Rule>& rules);

DbResult<void> set_field_unique(Database& db, const Identifier& table, const Identifier& field);
// Removes the field's own unique index, or else its column's UNIQUE declaration.
DbResult<void> clear_field_unique(Database& db, const Identifier& table, const Identifier& field);

// Two to eight fields no two records may share the values of; empty values never clash,
// as in SQLite's own UNIQUE.
DbResult<void> add_unique_together(Database& db, const Identifier& table,
                                   const std::vector<Identifier>& fields);
// The group with these fields, in any order.
DbResult<void> drop_unique_together(Database& db, const Identifier& table,
                                    const std::vector<Identifier>& fields);

}  // namespace orvan::core::schema_changes
