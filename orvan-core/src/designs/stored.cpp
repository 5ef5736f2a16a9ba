/*
 * Loads macro rows into memory and writes changed definitions back as JSON. stored_macros collects
 * the rows through each_row, and rewrite_macros works on that finished list, so no update runs
 * while the select is still being stepped. The first storage error ends either call.
 */
#include "designs/stored.hpp"

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

namespace {

using json::Content;

// `sql` must select an integer id and then `columns` text columns, and take the table as ?1. The
// cells are built anew for each row, so `each` may move the strings out.
template <class Each>
DbResult<void> each_row(Database& db, std::string_view sql, const std::optional<Identifier>& table,
                        int columns, Each&& each) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  // Without a table, ?1 is NULL and the query's own `?1 IS NULL` test lets every row through.
  if (table)
    st->bind(1, table->text());
  else
    st->bind_null(1);
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return {};
    auto id = st->integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    std::vector<std::string> cells;
    for (int i = 1; i <= columns; ++i) {
      auto t = st->text(i);
      if (!t) return std::unexpected(DbError(t.error()));
      cells.push_back(std::move(*t));
    }
    each(*id, cells);
  }
}

DbResult<void> write_back(Database& db, std::string_view sql, std::int64_t id,
                          const std::string& definition) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, definition);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

DbResult<std::vector<StoredMacro>> stored_macros(Database& db,
                                                 const std::optional<Identifier>& table) {
  std::vector<StoredMacro> out;
  auto r = each_row(
      db,
      "SELECT id, name, definition, created_at, updated_at FROM _sys_macros\n"
      "WHERE ?1 IS NULL OR table_ident = ?1 ORDER BY name COLLATE NOCASE, name, id",
      table, 4, [&](std::int64_t id, std::vector<std::string>& cells) {
        // Cells lag the select list by one because the id is passed apart: name is cells[0],
        // definition cells[1], created_at cells[2].
        StoredMacro m{id, std::move(cells[0]), std::move(cells[2]), std::move(cells[3]), {}, {}};
        if (auto macro = json::from_text<Macro>(cells[1]))
          m.macro = std::move(*macro);
        else
          m.refusal = macro.error().message;
        out.push_back(std::move(m));
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

DbResult<void> rewrite_macros(Database& db, const std::optional<Identifier>& table,
                              const std::function<bool(Macro&)>& change) {
  auto macros = stored_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (auto& m : *macros) {
    // A false from `change` skips the write, so a change that alters the macro yet returns false
    // is lost.
    if (!m.macro || !change(*m.macro)) continue;
    if (auto r = write_back(db,
                            "UPDATE _sys_macros SET definition = ?2, updated_at = datetime('now') "
                            "WHERE id = ?1",
                            m.id, json::to_text(*m.macro));
        !r) {
      // Rows already written stay written unless the caller rolls back.
      return r;
    }
  }
  return {};
}

}  // namespace orvan::core
