#pragma once

// Dropping a user table with its records and all that belongs to it alone: catalog rows,
// finds, forms, macros, relationships on either side, role grants, history, and the saved
// reports and queries built on it (taken off the pins too); reports on other tables that
// go through one of its relationships are detached from it. Its identifier is retired, so
// no later table takes it, and no grant of it is left for a later table to inherit. All
// of it, the views included, is one transaction: a failure or a killed process leaves the
// file as it was. The caller has no transaction open.

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Refuses only a table that is not there (the program's own tables never are).
DbResult<void> drop_table(Database& db, const Identifier& table);

}  // namespace orvan::core::schema_changes
