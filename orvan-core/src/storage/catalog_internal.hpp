#pragma once

// The SQL of the catalog and design tables, shared by the bootstrap of a new file and the
// format migrations that bring an old file to the same catalog. Storage-internal.

#include <array>
#include <string_view>

namespace orvan::core::catalog_sql {

inline constexpr std::string_view meta =
    "CREATE TABLE IF NOT EXISTS _sys_meta (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ") STRICT;\n";

inline constexpr std::string_view table_meta =
    "CREATE TABLE IF NOT EXISTS _sys_table_meta (\n"
    "  table_ident TEXT PRIMARY KEY,\n"
    "  display_name TEXT NOT NULL,\n"
    "  description TEXT,\n"
    "  folder TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  last_id INTEGER NOT NULL DEFAULT 0\n"
    ") STRICT;\n";

inline constexpr std::string_view field_meta =
    "CREATE TABLE IF NOT EXISTS _sys_field_meta (\n"
    "  table_ident TEXT NOT NULL REFERENCES _sys_table_meta(table_ident) ON DELETE CASCADE,\n"
    "  field_ident TEXT NOT NULL,\n"
    "  display_name TEXT NOT NULL,\n"
    "  type_tag TEXT NOT NULL,\n"
    "  type_json TEXT NOT NULL,\n"
    "  display_order INTEGER NOT NULL DEFAULT 0,\n"
    "  description TEXT,\n"
    "  formula TEXT,\n"
    "  rules TEXT,\n"
    "  formatting TEXT,\n"
    "  PRIMARY KEY (table_ident, field_ident)\n"
    ") STRICT;\n";

inline constexpr std::string_view roles =
    "CREATE TABLE IF NOT EXISTS _sys_roles (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  is_admin INTEGER NOT NULL DEFAULT 0 CHECK (is_admin IN (0, 1))\n"
    ") STRICT;\n";

// Ids are never reused: a session signed in as a deleted account must not wake up as a
// newer one.
inline constexpr std::string_view users =
    "CREATE TABLE IF NOT EXISTS _sys_users (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  login TEXT NOT NULL UNIQUE,\n"
    "  display_name TEXT NOT NULL,\n"
    "  password_hash TEXT,\n"
    "  is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ") STRICT;\n";

inline constexpr std::string_view user_roles =
    "CREATE TABLE IF NOT EXISTS _sys_user_roles (\n"
    "  user_id INTEGER NOT NULL REFERENCES _sys_users(id) ON DELETE CASCADE,\n"
    "  role_id INTEGER NOT NULL REFERENCES _sys_roles(id) ON DELETE CASCADE,\n"
    "  PRIMARY KEY (user_id, role_id)\n"
    ") STRICT;\n";

inline constexpr std::string_view permissions =
    "CREATE TABLE IF NOT EXISTS _sys_permissions (\n"
    "  role_id INTEGER NOT NULL REFERENCES _sys_roles(id) ON DELETE CASCADE,\n"
    "  table_ident TEXT NOT NULL,\n"
    "  can_read INTEGER NOT NULL DEFAULT 0 CHECK (can_read IN (0, 1)),\n"
    "  can_create INTEGER NOT NULL DEFAULT 0 CHECK (can_create IN (0, 1)),\n"
    "  can_update INTEGER NOT NULL DEFAULT 0 CHECK (can_update IN (0, 1)),\n"
    "  can_delete INTEGER NOT NULL DEFAULT 0 CHECK (can_delete IN (0, 1)),\n"
    "  row_filter TEXT,\n"
    "  field_access TEXT,\n"
    "  PRIMARY KEY (role_id, table_ident)\n"
    ") STRICT;\n";

// Only the SHA-256 of a device token is kept, so a stolen file hands over no credential.
inline constexpr std::string_view devices =
    "CREATE TABLE IF NOT EXISTS _sys_devices (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  name TEXT NOT NULL,\n"
    "  token_hash TEXT NOT NULL UNIQUE,\n"
    "  paired_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  last_seen TEXT,\n"
    "  revoked INTEGER NOT NULL DEFAULT 0 CHECK (revoked IN (0, 1))\n"
    ") STRICT;\n";

inline constexpr std::string_view finds =
    "CREATE TABLE IF NOT EXISTS _sys_finds (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  table_ident TEXT NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  definition TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  UNIQUE (table_ident, name)\n"
    ") STRICT;\n";

inline constexpr std::string_view relationships =
    "CREATE TABLE IF NOT EXISTS _sys_relationships (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  from_table TEXT NOT NULL,\n"
    "  to_table TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ") STRICT;\n";

// One row per field pair, so a search for a field finds the second of a pair as surely
// as the first.
inline constexpr std::string_view relationship_fields =
    "CREATE TABLE IF NOT EXISTS _sys_relationship_fields (\n"
    "  relationship INTEGER NOT NULL REFERENCES _sys_relationships(id) ON DELETE CASCADE,\n"
    "  position INTEGER NOT NULL,\n"
    "  from_field TEXT NOT NULL,\n"
    "  to_field TEXT NOT NULL,\n"
    "  PRIMARY KEY (relationship, position)\n"
    ") STRICT;\n";

inline constexpr std::string_view forms =
    "CREATE TABLE IF NOT EXISTS _sys_forms (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  table_ident TEXT NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  definition TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  UNIQUE (table_ident, name)\n"
    ") STRICT;\n";

// One macro name per table whatever its letter case.
inline constexpr std::string_view macros =
    "CREATE TABLE IF NOT EXISTS _sys_macros (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  table_ident TEXT NOT NULL,\n"
    "  name TEXT NOT NULL COLLATE NOCASE,\n"
    "  definition TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  UNIQUE (table_ident, name)\n"
    ") STRICT;\n";

inline constexpr std::string_view reports =
    "CREATE TABLE IF NOT EXISTS _sys_reports (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  folder TEXT,\n"
    "  definition TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ") STRICT;\n";

inline constexpr std::string_view queries =
    "CREATE TABLE IF NOT EXISTS _sys_queries (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  definition TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ") STRICT;\n";

inline constexpr std::string_view styles =
    "CREATE TABLE IF NOT EXISTS _sys_styles (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  definition TEXT NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ") STRICT;\n";

inline constexpr std::string_view apps =
    "CREATE TABLE IF NOT EXISTS _sys_apps (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
    "  position INTEGER NOT NULL,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ") STRICT;\n";

inline constexpr std::string_view app_tables =
    "CREATE TABLE IF NOT EXISTS _sys_app_tables (\n"
    "  app_id INTEGER NOT NULL REFERENCES _sys_apps(id) ON DELETE CASCADE,\n"
    "  table_ident TEXT NOT NULL REFERENCES _sys_table_meta(table_ident) ON DELETE CASCADE,\n"
    "  position INTEGER NOT NULL,\n"
    "  PRIMARY KEY (app_id, table_ident)\n"
    ") STRICT;\n";

// The keys of the commands applied once (see engine/applied.hpp): what each answered, for
// its retry. Bounded by age and per person, so the table stays small.
inline constexpr std::string_view applied =
    "CREATE TABLE IF NOT EXISTS _sys_applied (\n"
    "  at_host INTEGER NOT NULL CHECK (at_host IN (0, 1)),\n"
    "  user_id INTEGER NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  command TEXT NOT NULL,\n"
    "  answer TEXT NOT NULL,\n"
    "  at INTEGER NOT NULL,\n"
    "  PRIMARY KEY (at_host, user_id, key)\n"
    ") STRICT;\n"
    "CREATE INDEX IF NOT EXISTS idx_sys_applied_at ON _sys_applied (at);\n"
    "CREATE INDEX IF NOT EXISTS idx_sys_applied_person ON _sys_applied (at_host, user_id, at);\n";

inline constexpr std::string_view default_roles =
    "INSERT INTO _sys_roles (id, name, is_admin) VALUES (1, 'Administrator', 1), (2, 'User', 0);\n";

// Run by the bootstrap and again, unchanged, by the migration to format 17: every
// statement is IF NOT EXISTS so meeting it twice is harmless.
inline constexpr std::string_view history =
    "CREATE TABLE IF NOT EXISTS _sys_history (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  table_ident TEXT NOT NULL,\n"
    "  row_id INTEGER NOT NULL,\n"
    "  field_ident TEXT,\n"
    "  at TEXT NOT NULL,\n"
    "  by TEXT NOT NULL,\n"
    "  by_user_id INTEGER,\n"
    "  old TEXT,\n"
    "  new TEXT,\n"
    "  kind TEXT NOT NULL CHECK (kind IN ('added', 'changed', 'deleted', 'restored'))\n"
    ") STRICT;\n"
    "CREATE INDEX IF NOT EXISTS idx_sys_history_row ON _sys_history (table_ident, row_id, at);\n"
    "CREATE TABLE IF NOT EXISTS _sys_signins (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  login TEXT NOT NULL,\n"
    "  user_id INTEGER,\n"
    "  device_id INTEGER,\n"
    "  device_name TEXT,\n"
    "  outcome TEXT NOT NULL CHECK (outcome IN ('ok', 'wrong_password', 'unknown_login', "
    "'suspended', 'device_revoked', 'throttled')),\n"
    "  address TEXT\n"
    ") STRICT;\n"
    "CREATE INDEX IF NOT EXISTS idx_sys_signins_at ON _sys_signins (at);\n";

// The number of refusals one row of the sign-in log stands for: repeats from one address
// within a minute are folded into the first row. Added by the migration to format 20 and
// by the bootstrap after `history`, so that old and new files end with the same column.
inline constexpr std::string_view sign_in_counts =
    "ALTER TABLE _sys_signins ADD COLUMN count INTEGER NOT NULL DEFAULT 1 CHECK (count >= 1);\n";

inline constexpr std::string_view created_at =
    "INSERT INTO _sys_meta (key, value) VALUES ('created_at', datetime('now')) "
    "ON CONFLICT(key) DO NOTHING";

// Every statement above that makes the program's own tables and their indexes.
inline constexpr std::array<std::string_view, 20> own_objects{
    meta,   table_meta, field_meta, roles,  users,  user_roles, permissions,
    devices, finds,     relationships, relationship_fields, forms, macros, reports,
    queries, styles,    apps,       app_tables, applied, history};

}  // namespace orvan::core::catalog_sql
