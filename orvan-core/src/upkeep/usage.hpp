#pragma once

// Where a saved find or a saved query is named: the reports, forms and macros that would
// lose it. Only reads; designs whose JSON no longer reads are passed over.

#include <set>
#include <string_view>

#include "orvan/core/finds/query_run.hpp"
#include "orvan/core/finds/saved_find.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

// The reports, forms and macros of `table` that use the find `name` (trimmed).
DbResult<FindUsage> find_usage(Database& db, const Identifier& table, std::string_view name);

// The forms of the `readable` tables with a button that opens the query `name` (trimmed).
DbResult<QueryUsage> query_usage(Database& db, std::string_view name,
                                 const std::set<Identifier>& readable);

}  // namespace orvan::core
