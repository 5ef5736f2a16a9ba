#pragma once

// The schema objects of a file that the program itself would not have made, found from the
// file's own list of objects alone: nothing listed there is read or run. The program makes
// its `_sys_` tables and their indexes, the user's tables with their automatic indexes and
// the "idx_" ones on them, and the read view "_view_{table}" of a user table; SQLite adds
// "sqlite_sequence" and its statistics tables. Anything else (a trigger, another view, a
// virtual table, a table or index in the `_sys_` name space the program does not know)
// would run or be read inside the program as if it were its own.

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/integrity.hpp"

namespace orvan::core {

class Database;

// One violation per object, in the file's order: "schema" for an object the program never
// makes, "storage" for a name the program reads as one of its own tables that is something
// else there (a view, a virtual table), after which nothing of the file may be read as the
// program reads its own.
DbResult<std::vector<Violation>> audit_schema(Database& db);

// One entry of the file's list of objects.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
};
// The file's list of objects, in its order.
DbResult<std::vector<SchemaObject>> schema_objects(Database& db);

}  // namespace orvan::core
