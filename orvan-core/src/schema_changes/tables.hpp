#pragma once

// Creating user tables. Every user table is one plain SQLite table: six system columns,
// then one column per stored or generated field, then the fields' type checks and rule
// checks as named constraints. Summary fields have no column (see views.hpp).

#include <string>
#include <vector>

#include "schema/table_def.hpp"
#include "storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// The six system column texts, in table order.
const std::vector<std::string>& system_column_texts();

// Refuses the program's own names (`_sys_…`, `sqlite_…`, any ASCII case) as a table
// that the schema changes may touch.
DbResult<void> refuse_system_table(std::string_view name);

// The CREATE TABLE statement of `table`, or the first refusal of its fields; reads only
// (a default's SQL is tried on the connection). `types` receives each field's effective
// type, in field order.
DbResult<std::string> table_sql(Database& db, const TableDef& table,
                                std::vector<FieldType>* types = nullptr);

// A new user table with its catalog rows and the default grants of every role that is
// not an administrator; all of it or nothing.
DbResult<void> create_table(Database& db, const TableDef& table);

}  // namespace orvan::core::schema_changes
