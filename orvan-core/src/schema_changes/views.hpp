#pragma once

// Per-table views: a table with summary fields is read through "_view_{table}", which
// selects every column of the table and one correlated subquery per summary field.
// Tables without summary fields have no view.

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema_changes/heal_views.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Drops the table's view and makes it again when the table has summary fields.
DbResult<void> rebuild_view(Database& db, const Identifier& table);
DbResult<void> rebuild_views(Database& db);
DbResult<void> drop_all_views(Database& db);


}  // namespace orvan::core::schema_changes
