/*
 * Shortcuts for small queries that run a statement, copy out its first column and turn a failure
 * into a storage error.
 */
#include "orvan/core/storage/each_row.hpp"

#include "orvan/core/storage/database.hpp"

namespace orvan::core {

// The query is expected to give a row with an integer first, as a count does; only that row is
// read.
DbResult<std::int64_t> one_integer(Database& db, std::string_view sql) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto n = st->integer(0);
  if (!n) return std::unexpected(DbError(n.error()));
  return *n;
}

DbResult<std::vector<std::string>> first_texts(Database& db, std::string_view sql,
                                               std::initializer_list<std::string_view> params) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  int at = 0;
  // Parameters are numbered from 1 in SQLite, hence the increment before use: the first text goes
  // to ?1.
  for (std::string_view p : params) st->bind(++at, p);
  auto rows = all_rows<std::string>(*st);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (auto& [text] : *rows) out.push_back(std::move(text));
  return out;
}

}  // namespace orvan::core
