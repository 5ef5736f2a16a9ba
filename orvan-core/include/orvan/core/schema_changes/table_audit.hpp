#pragma once

// The declarations of a file's tables and indexes against what the program itself makes:
// what a restore would bring into the live database, where its tables' checks, defaults,
// collations and worked-out columns act on every change as if they were the program's.
//
// A user table is compared item by item with the declaration the program makes from the
// file's own description of it (its catalog rows and what its columns say of themselves),
// in every form the program leaves one in: made whole (a new table, a rebuild after a
// retype or a rule change), or with fields added since (each column then carries its type
// check itself, and a unique field has an index of its own), in any order of columns. The
// program's own tables are compared with their declarations as the program makes them,
// columns an older format lacks being allowed to be missing. An index on a user table is
// on plain fields only; one of the program's own is as the program makes it.
//
// Bounded: a catalog with more rows than the program keeps for the tables there, or a value
// in it larger than any it writes, is named as such and read no further; the file's list of
// objects is bounded before it is opened (see storage/schema_size.hpp).

#include <vector>

#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/integrity.hpp"

namespace orvan::core {

class Database;

// One "schema" violation per difference found, each naming the table and the column or
// check, with its Said; none for a file the program made.
DbResult<std::vector<Violation>> audit_tables(Database& db);

}  // namespace orvan::core
