/*
 * Tests and writes design rows by name; table and column names come from the kind and the save and
 * go into the SQL text, while values are bound. save opens its transaction first, asks has and
 * clashes inside it, and then builds one UPDATE or INSERT. A refusal or a failed step returns
 * before the commit.
 */
#include "storage/stored_names.hpp"

#include <fmt/core.h>

#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core::stored_names {

// A NULL or a value of another type fails the whole call, since text doesn't convert.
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
  st->bind(2, name);
  // count(*) gives one row even when nothing matches, so a missing row never stands for an absent
  // name.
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
  const bool exact = kind.clash == Clash::exact;
  const std::string wanted = exact ? std::string(name) : fold(name);
  bool clash = false;
  auto r = each_row_texts(*st, 0, 1, [&](std::vector<std::string>& other) -> DbResult<void> {
    // The kept name is matched byte for byte before any folding. Saving Sales as SALES therefore
    // skips its own row, while a separate row named sales still clashes when letter case is set
    // aside.
    if (!(kept && other[0] == *kept) && (exact ? other[0] : fold(other[0])) == wanted) clash = true;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return clash;
}

DbResult<void> save(Database& db, const Names& names, const Saving& saving,
                    const SaveRefusals& refusals, const std::function<DbResult<void>()>& renamed) {
  const Kind& kind = names.kind;
  const bool keeping = !saving.keep.empty();
  // Immediate takes the write lock at the start, so no other connection can add or rename a design
  // between the checks and the write.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  if (keeping) {
    // Without this test an UPDATE that matches no row would succeed and the save would look done.
    auto there = names.has(db, saving.keep);
    if (!there) return std::unexpected(there.error());
    if (!*there) return std::unexpected(refusals.not_kept());
  }
  auto clash = names.clashes(db, saving.name,
                             keeping ? std::optional<std::string_view>(saving.keep) : std::nullopt);
  if (!clash) return std::unexpected(clash.error());
  if (*clash) return std::unexpected(refusals.taken());

  // ?1 the table, ?2 the kept name, ?3 the name, ?4 the definition, ?5… the further columns.
  std::string sql;
  if (keeping) {
    sql = fmt::format("UPDATE {} SET name = ?3, definition = ?4", kind.design_table);
    for (std::size_t i = 0; i < saving.columns.size(); ++i)
      sql += fmt::format(", {} = ?{}", saving.columns[i].first, i + 5);
    if (kind.stamped) sql += ", updated_at = datetime('now')";
    sql += kind.per_table ? "\nWHERE table_ident = ?1 AND name = ?2" : "\nWHERE name = ?2";
  } else {
    std::string columns = kind.per_table ? "table_ident, name, definition" : "name, definition";
    std::string values = kind.per_table ? "?1, ?3, ?4" : "?3, ?4";
    for (std::size_t i = 0; i < saving.columns.size(); ++i) {
      columns += fmt::format(", {}", saving.columns[i].first);
      values += fmt::format(", ?{}", i + 5);
    }
    sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", kind.design_table, columns, values);
  }
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (kind.per_table) st->bind(1, names.table);
  if (keeping) st->bind(2, saving.keep);
  st->bind(3, saving.name).bind(4, saving.definition);
  // The offset has to match the one used in the SQL: the first further column is ?5, the second
  // ?6. An empty value is bound as NULL.
  for (std::size_t i = 0; i < saving.columns.size(); ++i)
    st->bind(static_cast<int>(i + 5), saving.columns[i].second);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  // Runs after the row has its new name and before the commit; its error leaves the save
  // uncommitted.
  if (keeping && saving.keep != saving.name) {
    if (auto r = renamed(); !r) return r;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::stored_names
