/*
 * Tests whether a design name is taken, within one table's designs or across the whole kind.
 * Names::has lets SQL compare exactly, while Names::clashes reads the names and compares their
 * folded forms here. Both add the table filter, and bind ?1, only for a per-table kind.
 */
#include "designs/stored_names.hpp"

#include <fmt/core.h>

#include "storage/collation.hpp"
#include "storage/database.hpp"

namespace orvan::core::stored_names {

DbResult<std::vector<std::string>> row_texts(const Statement& st, int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) {
    auto t = st.text(i);
    if (!t) return std::unexpected(DbError(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

DbResult<bool> Names::has(Database& db, std::string_view name) const {
  auto st = db.statement(fmt::format("SELECT count(*) FROM {} WHERE name = ?2{}", kind.design_table,
                                     kind.per_table ? " AND table_ident = ?1" : ""));
  if (!st) return std::unexpected(st.error());
  if (kind.per_table) st->bind(1, table);
  // The name stays ?2 even when ?1 is absent from the SQL: SQLite goes by the written number, so
  // index 2 is still valid.
  st->bind(2, name);
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto n = st->integer(0);
  if (!n) return std::unexpected(DbError(n.error()));
  return *n > 0;
}

DbResult<bool> Names::clashes(Database& db, std::string_view name,
                              const std::optional<std::string_view>& kept) const {
  auto st = db.statement(fmt::format("SELECT name FROM {}{}", kind.design_table,
                                     kind.per_table ? " WHERE table_ident = ?1" : ""));
  if (!st) return std::unexpected(st.error());
  if (kind.per_table) st->bind(1, table);
  const std::string wanted = fold(name);
  bool clash = false;
  auto r = each_row_texts(*st, 0, 1, [&](std::vector<std::string>& other) -> DbResult<void> {
    // `kept` is matched exactly: with "Title" kept, a change to "title" passes, but another row
    // named "TITLE" still clashes.
    if (!(kept && other[0] == *kept) && fold(other[0]) == wanted) clash = true;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return clash;
}

}  // namespace orvan::core::stored_names
