#pragma once

// Creating user tables. Every user table is one plain SQLite table: six system columns,
// then one column per stored or generated field, then the fields' type checks and rule
// checks as named constraints. Summary fields have no column (see views.hpp).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core {
class Database;
namespace formula {
struct FormulaError;
}
}  // namespace orvan::core

namespace orvan::core::schema_changes {

// "'{table}' would have {count} fields, more than the 1,994 a table can hold."
// ("schema.tooManyFields", table, count, limit): an invalid error.
DbError too_many_fields(std::string_view table, std::size_t count);

// A formula the compiler refuses, as a refusal with the compiler's sentence and message.
DbError formula_refusal(const formula::FormulaError& e);

// The field of `table` with exactly this identifier, or the refusal "no field '{}' in '{}'"
// (field and table identifiers) with "schema.noSuchField". The pointer lives as long as
// the table's fields are unchanged.
DbResult<const FieldDef*> field_in(const TableDef& table, const Identifier& field);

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
