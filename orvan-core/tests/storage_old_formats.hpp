/*
 * Builds an SQLite file through the raw C interface, so that tests can start from a database in an
 * earlier format. The catalog text, two meta rows and the caller's own SQL go in first, then the
 * file is stamped as format 1. From there the library's own migration::step_sql supplies the SQL
 * of each later step, run on the same connection. Failures surface as fatal gtest assertions,
 * which is why the helpers return void.
 */
#pragma once

// Database files of every older format, made the way the program's history made them: the
// format-1 catalog (the tables no migration step creates, in their first shape) followed
// by the migration steps up to the wanted format, each stamped as it goes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "orvan/core/storage/database.hpp"
#include "storage/migration_internal.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core::testing {

// Adjacent literals are joined with nothing between them, so a break in the middle of a clause
// needs its space inside the quotes. The roles get the fixed ids 1 and 2, which SQL run later can
// refer to.
inline constexpr std::string_view format_1_catalog =
    "CREATE TABLE _sys_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT;\n"
    "CREATE TABLE _sys_table_meta (table_ident TEXT PRIMARY KEY, display_name TEXT NOT NULL, "
    "description TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT "
    "(datetime('now'))) "
    "STRICT;\n"
    "CREATE TABLE _sys_field_meta (\n"
    "  table_ident TEXT NOT NULL REFERENCES _sys_table_meta(table_ident) ON DELETE CASCADE,\n"
    "  field_ident TEXT NOT NULL, display_name TEXT NOT NULL, type_tag TEXT NOT NULL, type_json "
    "TEXT NOT NULL,\n"
    "  display_order INTEGER NOT NULL DEFAULT 0, description TEXT, PRIMARY KEY (table_ident, "
    "field_ident)) STRICT;\n"
    "CREATE TABLE _sys_roles (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,\n"
    "  is_admin INTEGER NOT NULL DEFAULT 0 CHECK (is_admin IN (0, 1))) STRICT;\n"
    "CREATE TABLE _sys_users (id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE, display_name "
    "TEXT NOT NULL,\n"
    "  password_hash TEXT, is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))) STRICT;\n"
    "CREATE TABLE _sys_user_roles (user_id INTEGER NOT NULL REFERENCES _sys_users(id) ON DELETE "
    "CASCADE,\n"
    "  role_id INTEGER NOT NULL REFERENCES _sys_roles(id) ON DELETE CASCADE, PRIMARY KEY (user_id, "
    "role_id)) "
    "STRICT;\n"
    "CREATE TABLE _sys_permissions (role_id INTEGER NOT NULL REFERENCES _sys_roles(id) ON DELETE "
    "CASCADE,\n"
    "  table_ident TEXT NOT NULL, can_read INTEGER NOT NULL DEFAULT 0 CHECK (can_read IN (0, 1)),\n"
    "  can_create INTEGER NOT NULL DEFAULT 0 CHECK (can_create IN (0, 1)),\n"
    "  can_update INTEGER NOT NULL DEFAULT 0 CHECK (can_update IN (0, 1)),\n"
    "  can_delete INTEGER NOT NULL DEFAULT 0 CHECK (can_delete IN (0, 1)), PRIMARY KEY (role_id, "
    "table_ident)) "
    "STRICT;\n"
    "CREATE TABLE _sys_finds (id INTEGER PRIMARY KEY, table_ident TEXT NOT NULL, name TEXT NOT "
    "NULL,\n"
    "  definition TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE "
    "(table_ident, name)) "
    "STRICT;\n"
    "CREATE TABLE _sys_reports (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, folder TEXT,\n"
    "  definition TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))) STRICT;\n"
    "INSERT INTO _sys_roles (id, name, is_admin) VALUES (1, 'Administrator', 1), (2, 'User', 0);\n";

// Runs SQL on the open fixture connection; the test fails on an error.
inline void fixture_sql(sqlite3* db, const std::string& sql) {
  // SQLite allocates the message and leaves it to the caller to free. It is copied and freed
  // before the assertion, because a failing ASSERT_EQ returns at once and would leak it.
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message stays null on success, and a std::string must not be built from a null pointer.
  std::string why = message != nullptr ? message : "";
  sqlite3_free(message);
  ASSERT_EQ(rc, SQLITE_OK) << why << "\n" << sql;
}

// A file at `format` whose format-1 catalog was followed by `before_steps` (SQL run at
// format 1: user tables, rows), then every step up to `format`.
inline void make_old_database(const std::filesystem::path& path, int format,
                              const std::string& before_steps = "",
                              const std::string& database_id = "0123456789abcdef0123456789abcdef") {
  sqlite3* db = nullptr;
  // An existing file is opened too, so the path must not already hold these tables, or the CREATE
  // TABLE statements fail.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Foreign keys are a setting of the connection and cannot be switched inside a transaction, so
  // this comes first.
  fixture_sql(db, "PRAGMA foreign_keys = ON; PRAGMA application_id = 1129469440;");
  fixture_sql(db, std::string(format_1_catalog));
  // The id is pasted between single quotes as it is, so it must not contain one.
  fixture_sql(db, "INSERT INTO _sys_meta VALUES ('display_name', 'Old Shop'), ('database_id', '" +
                      database_id + "');");
  // Foreign keys are enforced here: a _sys_field_meta row needs its _sys_table_meta row inserted
  // before it.
  fixture_sql(db, before_steps);
  fixture_sql(db, "PRAGMA user_version = 1");
  // With format 3 this runs targets 2 and 3; with format 1 it does not run at all. Each step is
  // asked for after the previous one is committed, since step_sql is handed the live connection.
  for (int target = 2; target <= format; ++target) {
    auto step = migration::step_sql(db, target);
    ASSERT_TRUE(step.has_value()) << target << ": " << step.error().description();
    // The step and its stamp share one transaction, so the file never carries a number whose step
    // did not finish. SQLite does not nest transactions, so the step's SQL must not begin one
    // itself.
    fixture_sql(
        db, "BEGIN; " + *step + " PRAGMA user_version = " + std::to_string(target) + "; COMMIT;");
  }
  sqlite3_close(db);
}

}  // namespace orvan::core::testing
