#pragma once

// Indexes the schema changes make on a user table: a field's sort index, made on request
// ("idx_{table}_{field}_sort"), and the unique index of a field added in place
// ("idx_{table}_{field}_unique").
//
// Those names alone can collide between tables: table "order" with field "lines_qty" and
// table "order_lines" with field "qty" both give "idx_order_lines_qty_sort", and SQLite
// compares index names without regard to ASCII case. So the plain name is used unless an
// index of that name already stands on other columns or another table; then "_2", "_3", …
// is appended to it until the name is free or is already this very index. The suffixes
// end in a digit, so they never meet a plain name, which ends in "_sort" or "_unique".

#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// The name for an index of `table` on `columns` (in order) with the given suffix word.
DbResult<Identifier> index_name(Database& db, const Identifier& table,
                                const std::vector<Identifier>& columns, std::string_view suffix);

// Makes the field's sort index unless it exists already; a text or long text field's index
// is in the text collation. Refuses a missing table or field.
DbResult<void> create_sort_index(Database& db, const Identifier& table, const Identifier& field);

}  // namespace orvan::core::schema_changes
