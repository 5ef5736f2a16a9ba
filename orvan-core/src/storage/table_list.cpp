/*
 * Answers questions about a database's tables from SQLite's catalog and a stored list of retired
 * ones. column_names and read_from look first in the maps under kept_, by the table's text, but
 * only while keeping allows it; otherwise they ask the database. An answer is put in the maps only
 * when the query succeeded, so a failure is asked again next time.
 */
#include "orvan/core/storage/table_list.hpp"

#include <fmt/core.h>

#include "orvan/core/storage/database.hpp"
#include "storage/remembered.hpp"

namespace orvan::core {

namespace {

DbResult<std::vector<std::string>> column_texts(Database& db, std::string_view sql, int column,
                                                std::optional<std::string_view> param = {}) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (param) st->bind(1, *param);
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return out;
    auto t = st->text(column);
    if (!t) return std::unexpected(DbError(t.error()));
    out.push_back(std::move(*t));
  }
}

DbResult<std::string> read_from_catalog(Database& db, const Identifier& table);

}  // namespace

// substr compares the prefixes literally, where LIKE would let an underscore match any character.
DbResult<std::vector<std::string>> Database::table_names() {
  return column_texts(*this,
                      "SELECT name FROM sqlite_schema\n"
                      "WHERE type = 'table'\n"
                      "AND substr(name, 1, 7) <> 'sqlite_'\n"
                      "AND substr(name, 1, 5) <> '_sys_'\n"
                      "ORDER BY name",
                      0);
}

DbResult<std::uint64_t> Database::count_tables() {
  auto names = table_names();
  if (!names) return std::unexpected(names.error());
  return static_cast<std::uint64_t>(names->size());
}

DbResult<std::vector<std::string>> Database::retired_tables() {
  auto value = meta("retired_tables");
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::vector<std::string>{};
  auto list = json::from_text<std::vector<std::string>>(**value);
  // A list that doesn't parse counts as no retired tables, like an absent one; only a failed read
  // of the value is an error.
  if (!list) return std::vector<std::string>{};
  return std::move(*list);
}

DbResult<std::vector<std::string>> Database::column_names(const Identifier& table) {
  const bool keep = keeping(*this, *kept_);
  if (keep) {
    if (auto it = kept_->columns.find(table.text()); it != kept_->columns.end()) return it->second;
  }
  auto names = column_texts(*this, fmt::format("PRAGMA table_xinfo({})", table.quoted()), 1);
  if (names && keep) kept_->columns.emplace(table.text(), *names);
  return names;
}

DbResult<std::string> Database::read_from(const Identifier& table) {
  const bool keep = keeping(*this, *kept_);
  if (keep) {
    if (auto it = kept_->targets.find(table.text()); it != kept_->targets.end()) return it->second;
  }
  auto target = read_from_catalog(*this, table);
  if (target && keep) kept_->targets.emplace(table.text(), *target);
  return target;
}

namespace {

DbResult<std::string> read_from_catalog(Database& db, const Identifier& table) {
  // For a table orders this looks for a view _view_orders and answers with it when it exists, else
  // with the table, quoted for use in SQL text.
  std::string view = "_view_" + table.text();
  auto st = db.statement("SELECT count(*) FROM sqlite_schema WHERE type = 'view' AND name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, view);
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto count = st->integer(0);
  if (!count) return std::unexpected(DbError(count.error()));
  return *count > 0 ? Identifier(view).quoted() : table.quoted();
}

}  // namespace

}  // namespace orvan::core
