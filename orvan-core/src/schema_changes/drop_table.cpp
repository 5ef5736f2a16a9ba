/*
 * Drops a user table and clears away what the catalog, the history and the saved designs hold
 * about it. drop_table checks that the table exists, then runs drop_inside between the begin and
 * commit of one immediate transaction, so the helpers here open none of their own. Relationships
 * are read and reports detached before their rows are deleted, and the views are taken down first
 * and remade once the catalog no longer mentions the table. Reports and queries built on the table
 * go last.
 */
#include "schema_changes/drop_table.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/json/codec.hpp"
#include "reports/saved_reports.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/report_joins.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/logs.hpp"

namespace orvan::core::schema_changes {

namespace {

// Binds the table's identifier to ?1; a statement may use that parameter twice, as the one for
// relationships does for its two sides.
DbResult<void> delete_rows(Database& db, std::string_view sql, const Identifier& table) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

DbResult<void> retire(Database& db, const Identifier& table) {
  auto retired = db.retired_tables();
  if (!retired) return std::unexpected(retired.error());
  // Compared without regard to ASCII case, as SQLite compares table names: with `orders` on the
  // list, `Orders` is not added again.
  if (std::ranges::none_of(*retired, [&](const std::string& r) {
        return same_ignoring_ascii_case(r, table.text());
      }))
    retired->push_back(table.text());
  return db.set_meta("retired_tables", json::to_text(*retired));
}

// The saved reports and queries built on the table, read or not, deleted and unpinned.
DbResult<void> forget_built_on(Database& db, const Identifier& table) {
  // The names are read into a list before the loop, so deleting reports does not disturb a query
  // that is still walking them.
  auto reports = first_texts(db, "SELECT name FROM _sys_reports ORDER BY id");
  if (!reports) return std::unexpected(reports.error());
  for (const std::string& name : *reports) {
    auto on = saved_report_table(db, name);
    if (!on) return std::unexpected(on.error());
    // A report for which no table comes back is left alone; it can't be told to belong to this
    // one.
    if (!*on || **on != table) continue;
    if (auto r = delete_report(db, name); !r) return r;
  }
  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (const SavedQuery& q : *queries) {
    if (q.query.table != table) continue;
    if (auto r = delete_query(db, q.name); !r) return r;
  }
  return {};
}

DbResult<void> drop_inside(Database& db, const Identifier& table) {
  if (auto r = drop_all_views(db); !r) return r;
  auto joins = list_relationships(db);
  if (!joins) return std::unexpected(joins.error());
  // Has to run while the relationship rows exist, because they give the names to detach by. A join
  // counts whichever side the table is on, and one from the table to itself is handled once.
  for (const auto& j : *joins) {
    if (j.from.table != table && j.to.table != table) continue;
    if (auto r = schema_ops::detach_reports_from(db, j.name); !r) return r;
  }
  // SQLite takes no bound parameter for a table name, so the quoted identifier goes into the text.
  if (auto r = db.execute(fmt::format("DROP TABLE {}", table.quoted())); !r) return r;
  for (const char* sql : {"DELETE FROM _sys_table_meta WHERE table_ident = ?1",
                          "DELETE FROM _sys_finds WHERE table_ident = ?1",
                          "DELETE FROM _sys_forms WHERE table_ident = ?1",
                          "DELETE FROM _sys_macros WHERE table_ident = ?1",
                          "DELETE FROM _sys_relationships WHERE from_table = ?1 OR to_table = ?1",
                          "DELETE FROM _sys_permissions WHERE table_ident = ?1"}) {
    if (auto r = delete_rows(db, sql, table); !r) return r;
  }
  if (auto r = forget_history_in(db, table); !r) return std::unexpected(r.error());
  // In the same transaction as the DROP, so the identifier is retired exactly when the table is
  // gone.
  if (auto r = retire(db, table); !r) return r;
  if (auto r = rebuild_views(db); !r) return r;
  return forget_built_on(db, table);
}

}  // namespace

// A missing table is refused before the transaction begins, so that refusal takes no write lock.
DbResult<void> drop_table(Database& db, const Identifier& table) {
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(table.text()));
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  if (auto r = drop_inside(db, table); !r) return r;
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
