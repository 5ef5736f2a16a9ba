#pragma once

// Adding one field to a user table, in the one of three forms the field needs:
//   - a formula that summarises across a relationship: a catalog row and a view column;
//   - a plain field, or a formula on the record's own fields: ALTER TABLE ADD COLUMN;
//   - a field SQLite cannot add in place (a default of today, now or an expression, or a
//     required field without a default, which only an empty table takes): a rebuild.
// Each form is one transaction with the catalog row and the table's view: a failure
// leaves the file as it was. The caller has no transaction open.

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Adds `field` (its rules and highlights are not looked at) to `table`. Refuses, before
// anything is written: a field identifier the table has, a system column name, a required
// field that existing records have no value for, a formula that does not compile or has a
// default, a required or unique summary, a required generated field.
DbResult<void> add_field(Database& db, const Identifier& table, const FieldDef& field);

// The rebuild road of `add_field`: `table` as described, the new field and its effective
// type. Existing records hold no value in the new field unless it is required.
DbResult<void> add_by_rebuilding(Database& db, const TableDef& table, const FieldDef& field,
                                 const FieldType& type);

}  // namespace orvan::core::schema_changes
