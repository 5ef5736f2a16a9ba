#pragma once

// A field's new display name. Its identifier, column, indexes and every design that names
// it by identifier stay; every text that names it by display name is written again:
// formulas of every table (across relationships too), the rules and highlights of its own
// table, role record filters on the table, and the steps of the table's form buttons and
// macros. All of it and the catalog's name are one transaction: a failure anywhere leaves
// every design and the name as they were. The caller has no transaction open.

#include <string_view>

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Refuses a blank name and a field the table lacks; the name is stored trimmed. Checks
// against the other fields' names are the caller's.
DbResult<void> rename_field(Database& db, const Identifier& table, const Identifier& field,
                            std::string_view display_name);

}  // namespace orvan::core::schema_changes
