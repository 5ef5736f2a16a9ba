#pragma once

// A table's field order is the `display_order` of its fields' catalog rows; the SQLite
// table's column order never changes.

#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Numbers the fields 0, 1, 2, … in the order sent, which must name every field of the
// table exactly once (identifiers compared byte for byte). All or nothing.
DbResult<void> reorder_fields(Database& db, const Identifier& table,
                              const std::vector<Identifier>& order);

}  // namespace orvan::core::schema_changes
