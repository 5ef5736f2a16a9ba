#pragma once

// A role's record filter: a yes-or-no formula asked of one record at a time, compiled
// into an SQL test over the table's own columns. Compiled afresh at every use.

#include <string>
#include <string_view>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

struct TableDef;

// Against a description alone (it may be only planned): no relationships, worked-out
// fields readable, summaries refused. Any kind is given back.
DbResult<formula::Compiled> filter_compiled(const TableDef& table, std::string_view filter);

// The SQL test of `filter` on the table as it stands; refuses what is not yes or no, and
// ("filter.wontDo") a test SQLite cannot run on the table.
DbResult<std::string> compile_filter(Database& db, const Identifier& table,
                                     std::string_view filter);

}  // namespace orvan::core
