#pragma once

// Per-table views: a table with summary fields is read through "_view_{table}", which
// selects every column of the table and one correlated subquery per summary field.
// Tables without summary fields have no view.

#include "formula/formula.hpp"
#include "storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// The surroundings formulas of `table` compile in: the table and one reach per listed
// relationship that has it at one end (a far table that cannot be described is left out).
DbResult<formula::Around> around(Database& db, const TableDef& table);

// Refuses, with a sentence for the user, a formula compiled in `around` that SQLite cannot
// parse in the deepest statement it is stored in (a view, a generated column, a CHECK);
// the table itself need not exist yet.
DbResult<void> storable(Database& db, const formula::Around& around,
                        const formula::Compiled& compiled);

// Drops the table's view and makes it again when the table has summary fields.
DbResult<void> rebuild_view(Database& db, const Identifier& table);
DbResult<void> rebuild_views(Database& db);
DbResult<void> drop_all_views(Database& db);

// Rebuilds every existing view that no longer prepares; nothing on a read-only file.
// Never fails.
void heal_views(Database& db);

}  // namespace orvan::core::schema_changes
