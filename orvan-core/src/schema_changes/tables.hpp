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

#include "schema/table_def.hpp"
#include "storage/db_error.hpp"
#include "storage/statement.hpp"

namespace orvan::core {
class Database;
namespace formula {
struct FormulaError;
}
}  // namespace orvan::core

namespace orvan::core::schema_changes {

// A formula the compiler refuses, as a refusal with the compiler's sentence and message.
DbError formula_refusal(const formula::FormulaError& e);

// The field of `table` with exactly this identifier, or the refusal "no field '{}' in '{}'"
// (field and table identifiers) with "schema.noSuchField". The pointer lives as long as
// the table's fields are unchanged.
DbResult<const FieldDef*> field_in(const TableDef& table, const Identifier& field);

// `parts` with `with` between them.
std::string joined(const std::vector<std::string>& parts, std::string_view with);

// The integer in the first column of the one row `sql` gives.
DbResult<std::int64_t> one_integer(Database& db, std::string_view sql);

// The texts in the first column of every row of `sql`, run with ?1, ?2, … bound to
// `params` in order.
DbResult<std::vector<std::string>> first_texts(Database& db, std::string_view sql,
                                               std::initializer_list<std::string_view> params = {});

// Every row `st` still gives, its first columns read as `Columns` (std::int64_t,
// std::string or std::optional<std::string>, strict about the storage class). The first
// failure of a step or of a column is the result.
template <class... Columns>
DbResult<std::vector<std::tuple<Columns...>>> all_rows(Statement& st);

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

namespace rows_detail {
inline SqlResult<void> cell(const Statement& st, int i, std::int64_t& out) {
  auto v = st.integer(i);
  if (!v) return std::unexpected(v.error());
  out = *v;
  return {};
}
inline SqlResult<void> cell(const Statement& st, int i, std::string& out) {
  auto v = st.text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
inline SqlResult<void> cell(const Statement& st, int i, std::optional<std::string>& out) {
  auto v = st.optional_text(i);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}
}  // namespace rows_detail

template <class... Columns>
DbResult<std::vector<std::tuple<Columns...>>> all_rows(Statement& st) {
  std::vector<std::tuple<Columns...>> out;
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) return out;
    std::tuple<Columns...> row;
    SqlResult<void> read;
    int i = 0;
    std::apply([&](auto&... c) { ((read = read ? rows_detail::cell(st, i++, c) : read), ...); },
               row);
    if (!read) return std::unexpected(DbError(read.error()));
    out.push_back(std::move(row));
  }
}

}  // namespace orvan::core::schema_changes
