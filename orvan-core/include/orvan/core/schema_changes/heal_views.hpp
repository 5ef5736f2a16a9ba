#pragma once

// The per-table read views mended at open: each one that exists and no longer prepares
// (a formula or a field it names has changed under it), or that the catalog would not make
// as it stands (one a copied or restored file brought along), is made again from its table.

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Makes every such view again; does nothing on a read-only connection and reports
// nothing. A missing view is not made.
void heal_views(Database& db);

}  // namespace orvan::core::schema_changes
