#pragma once

// The per-table read views mended at open: each one that exists and no longer prepares
// (a formula or a field it names has changed under it) is made again from its table.

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Rebuilds every existing view that no longer prepares; does nothing on a read-only
// connection and reports nothing. A missing view is not made.
void heal_views(Database& db);

}  // namespace orvan::core::schema_changes
