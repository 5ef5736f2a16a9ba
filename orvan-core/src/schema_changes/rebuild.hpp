#pragma once

// Re-creating a user table under a new declaration, for the field changes SQLite cannot
// make in place. The new table is made as "_sys_rebuild_tmp", every record is copied into
// it (`_id`, `_version` and the audit stamps included), the old table is dropped, the new
// one renamed into its place, and the old table's indexes and triggers on kept fields are
// made again.
//
// All of it — the views dropped and made again, the copy, the stamps and history rows of
// changed records, and the caller's own writes (`inside`) — is one transaction, so a
// failure or a killed process leaves the file exactly as it was. SQLite's foreign-key
// enforcement is off around the transaction (it ignores the switch inside one) and back
// as it was after it. The rebuild never writes the catalog itself.
//
// Must be called with no transaction open.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/type_change.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Which fields of the target definition get a column (summary fields never do).
using KeepField = std::function<bool(const FieldDef&)>;
bool keep_every_field(const FieldDef&);

// The items between the parentheses of the declaration a rebuild gives `table`, each as
// its SQL text: the system columns, the field columns, the type checks, the rule checks.
DbResult<std::vector<std::string>> declaration_items(Database& db, const TableDef& table);

// The values of a retyped column, and who the changed records are stamped for.
struct Retype {
  Converted converted;
  ChangeAuthor author;
};

// Writes that stand or fall with the rebuild, run inside its transaction once the new
// table is in place (typically the caller's catalog rows).
using InsideRebuild = std::function<DbResult<void>(Database&)>;

// Rebuilds `target.ident` as `target` describes it. On success the table holds every
// record with its stamps and every kept column's values, the views of all other tables are
// made again, and the table's own view is made again only when `inside` was given (the
// catalog then holds the new definition); otherwise the caller makes it once its catalog
// rows are written. On failure nothing has changed.
DbResult<void> rebuild_table_with(Database& db, const TableDef& target, const KeepField& keep,
                                  const std::optional<Retype>& retype,
                                  const InsideRebuild& inside = {});
DbResult<void> rebuild_table(Database& db, const TableDef& target, const KeepField& keep);

// The CREATE INDEX texts, as SQLite keeps them, of the table's indexes whose columns are
// all among `kept`, in schema order. SQLite's own indexes (UNIQUE, PRIMARY KEY) are never
// listed; indexes on expressions or system columns are left out.
DbResult<std::vector<std::string>> indexes_to_restore(Database& db, const Identifier& table,
                                                      const std::vector<Identifier>& kept);

}  // namespace orvan::core::schema_changes
