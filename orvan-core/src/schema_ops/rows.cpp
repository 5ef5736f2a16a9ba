/*
 * Writes single rows of the design and permission tables, each function preparing one statement,
 * binding its values and running it. The setters are plain UPDATEs, so they never insert a row
 * that is missing. Deleting a report takes more: the DELETE hands back the stored name, which is
 * then used to clear the pins.
 */
#include "schema_ops/rows.hpp"

#include "orvan/core/finds/pins.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core::schema_ops {

DbResult<void> set_highlights(Database& db, const Identifier& table, const Identifier& field,
                              const std::vector<Highlight>& kept) {
  auto st = db.statement(
      "UPDATE _sys_field_meta SET formatting = ?3\n"
      "WHERE table_ident = ?1 AND field_ident = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, field.text());
  if (kept.empty())
    st->bind_null(3);
  else
    st->bind(3, json::to_text(kept));
  return run_statement(*st);
}

// Overwrites whatever filter the row had; can_read and the other flags stay as they are.
DbResult<void> filter_to_false(Database& db, std::int64_t role_id, const Identifier& table) {
  auto st = db.statement(
      "UPDATE _sys_permissions SET row_filter = 'false'\n"
      "WHERE role_id = ?1 AND table_ident = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, role_id).bind(2, table.text());
  return run_statement(*st);
}

DbResult<void> set_field_access(Database& db, std::int64_t role_id, const Identifier& table,
                                const FieldAccessMap& map) {
  auto st = db.statement(
      "UPDATE _sys_permissions SET field_access = ?3\n"
      "WHERE role_id = ?1 AND table_ident = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, role_id).bind(2, table.text()).bind(3, field_access_column(map));
  return run_statement(*st);
}

// The name column is not written, so a different name inside the report's JSON does not rename the
// row.
DbResult<void> write_report(Database& db, std::int64_t id, const Report& report) {
  auto st = db.statement(
      "UPDATE _sys_reports SET definition = ?2, updated_at = datetime('now')\n"
      "WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, json::to_text(report));
  return run_statement(*st);
}

DbResult<void> delete_report_row(Database& db, std::int64_t id) {
  auto st = db.statement("DELETE FROM _sys_reports WHERE id = ?1 RETURNING name");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(DbError(row.error()));
  // No row had this id: nothing was deleted, so there is no name to unpin and the call succeeds.
  if (!*row) return {};
  auto name = st->text(0);
  if (!name) return std::unexpected(DbError(name.error()));
  // The id is the primary key, so at most one row comes back; this second step runs the DELETE to
  // its end before the pins are changed.
  if (auto done = st->step(); !done) return std::unexpected(DbError(done.error()));
  if (auto board = unpin_report(db, *name); !board) return std::unexpected(board.error());
  return {};
}

// Names are unique in _sys_queries, so at most one row changes.
DbResult<void> write_query(Database& db, std::string_view name, const Query& query) {
  auto st = db.statement(
      "UPDATE _sys_queries SET definition = ?2, updated_at = datetime('now')\n"
      "WHERE name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name).bind(2, json::to_text(query));
  return run_statement(*st);
}

}  // namespace orvan::core::schema_ops
