/*
 * Builds the system tables of a new database file and writes single catalog rows for schema
 * changes. The bootstrap creates the tables first, then stores the entries that need _sys_meta to
 * exist, and stops at the first error. The row functions each hand a fixed statement and its
 * values to one helper, which returns the number of changed rows.
 */
#include <initializer_list>
#include <string>

#include "release.hpp"
#include "storage/catalog.hpp"
#include "storage/catalog_internal.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

// Lays the catalog into the empty file `create` has just opened. The caller holds the
// transaction, so a failure here leaves nothing half made.
DbResult<void> Database::bootstrap(std::string_view display_name) {
  namespace sql = catalog_sql;
  std::string first;
  // Each part ends in a semicolon, so they join into one script. default_roles must stay after
  // roles, as it inserts into that table.
  for (std::string_view part :
       {sql::meta, sql::table_meta, sql::field_meta, sql::roles, sql::users, sql::user_roles,
        sql::permissions, sql::devices, sql::finds, sql::relationships, sql::relationship_fields,
        sql::forms, sql::macros, sql::reports, sql::queries, sql::styles, sql::apps,
        sql::app_tables, sql::default_roles}) {
    first += part;
  }
  if (auto r = execute(first); !r) return r;
  if (auto r = execute(sql::history); !r) return r;
  // Alters _sys_signins, which history has just created; unlike the IF NOT EXISTS parts, this
  // would fail if run twice on one file.
  if (auto r = execute(sql::sign_in_counts); !r) return r;
  if (auto r = execute(sql::applied); !r) return r;
  if (auto r = set_meta("display_name", display_name); !r) return r;
  if (auto r = set_meta("created_by", release_text()); !r) return r;
  if (auto r = set_meta("database_id", new_database_id()); !r) return r;
  return execute(sql::created_at);
}

namespace catalog {

namespace {

DbResult<std::int64_t> run_bound(Database& db, std::string_view sql,
                                 std::initializer_list<std::string_view> values) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  // SQLite numbers parameters from 1, so the order of the list decides: {table, field,
  // display_name} fills ?1, ?2 and ?3.
  int i = 1;
  for (std::string_view v : values) st->bind(i++, v);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return st->changes();
}

}  // namespace

DbResult<std::int64_t> insert_table_row(Database& db, std::string_view table,
                                        std::string_view display_name) {
  return run_bound(db, table_row_sql, {table, display_name});
}

DbResult<std::int64_t> set_field_display_name(Database& db, std::string_view table,
                                              std::string_view field,
                                              std::string_view display_name) {
  return run_bound(db, field_display_name_sql, {table, field, display_name});
}

DbResult<std::int64_t> delete_field_row(Database& db, std::string_view table,
                                        std::string_view field) {
  return run_bound(db, field_row_deleted_sql, {table, field});
}

// The field pairs refer to this row's id, which exists only after this insert. A name already
// present breaks the UNIQUE rule and comes back as an error.
DbResult<std::int64_t> insert_relationship_row(Database& db, std::string_view name,
                                               std::string_view from_table,
                                               std::string_view to_table) {
  return run_bound(db, relationship_row_sql, {name, from_table, to_table});
}

}  // namespace catalog

}  // namespace orvan::core
