#pragma once

// What one caller may see and change of one table, worked out afresh for every request
// from the grants of the caller's roles that let them read it: the records (an SQL test
// over the table's own columns; none means every record), the fields kept from them and
// the fields they may read but not change. The record layer takes it from its caller.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

struct Sight {
  // Callers put it in parentheses inside their own WHERE clauses.
  std::optional<std::string> row_filter;
  std::set<Identifier> hidden;
  std::set<Identifier> read_only;

  // No test and nothing held back; a sight that only marks a field read-only is not open.
  bool is_open() const { return !row_filter && hidden.empty() && read_only.empty(); }

  // `table` without the hidden fields, the others in their order.
  TableDef veiled(TableDef table) const {
    if (hidden.empty()) return table;
    std::erase_if(table.fields, [&](const FieldDef& f) { return hidden.contains(f.ident); });
    return table;
  }

  bool operator==(const Sight&) const = default;
};

// `table` (described whole) as the caller is told of it: veiled, and the fields left
// without the highlights and yes-or-no rules whose formulas name a hidden field.
TableDef told(const Sight& sight, TableDef table);

// The user's sight of the table: open through an administrator role or without any
// reading grant; else the OR of the reading grants' record filters (none as soon as one
// has none), each field held back as the least of what those grants say, the summaries
// veiled, and every worked-out field that reads a hidden one (itself or through others)
// hidden too. A stored filter that no longer compiles is "sight.filterBroken".
// `depth` counts the far tables a summary led to; callers start at 0.
DbResult<Sight> sight_at(Database& db, std::int64_t user, const Identifier& table,
                         std::uint8_t depth = 0);

// Adds to `sight.hidden` the summary fields whose figures the user may not see whole: a
// summarised far table the user may not read, or sees less than all of.
DbResult<void> veil_summaries(Database& db, std::int64_t user, const Identifier& table,
                              Sight& sight, std::uint8_t depth);

// The roles that may read the table but, on their grants alone, would not see the field
// (held back, worked out from a field held back, or a summary veiled from them), ordered
// by name ignoring case. Administrator roles are never among them.
DbResult<std::vector<std::string>> roles_kept_from(Database& db, const Identifier& table,
                                                   const Identifier& field);

}  // namespace orvan::core
