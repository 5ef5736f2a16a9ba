/*
 * Reads and writes the key-value pairs of `_sys_meta`, above all the id that identifies a database
 * and the time it was given. The `Database` methods work on an open database, while `peek_meta`
 * opens a file by path, reads one value and closes it again. Giving a new id and stamping its time
 * go together, because `carry_database_id` later compares that time with a backup's.
 */
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "orvan/core/base/random.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::core {

namespace {

constexpr std::string_view select_meta = "SELECT value FROM _sys_meta WHERE key = ?1";

}  // namespace

std::string new_database_id() { return random_hex(16); }

// Two levels of result: an error means the query failed, an empty optional means the key is not
// there.
DbResult<std::optional<std::string>> Database::meta(std::string_view key) {
  auto st = statement(select_meta);
  if (!st) return std::unexpected(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return std::unexpected(DbError(row.error()));
  if (!*row) return std::optional<std::string>{};
  auto value = st->text(0);
  if (!value) return std::unexpected(DbError(value.error()));
  return std::optional<std::string>(std::move(*value));
}

DbResult<void> Database::set_meta(std::string_view key, std::string_view value) {
  auto st = statement(
      "INSERT INTO _sys_meta (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key).bind(2, value);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

DbResult<std::optional<std::string>> Database::database_id() { return meta("database_id"); }

// Returns without reporting when it cannot write, so opening does not fail for want of an id. DO
// NOTHING keeps an id that another opener stored between the look above and this insert.
void Database::ensure_database_id() {
  auto present = meta("database_id");
  if (present && *present) return;
  if (read_only()) return;
  std::string id = new_database_id();
  auto insert =
      statement("INSERT INTO _sys_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING");
  if (!insert) return;
  insert->bind(1, "database_id").bind(2, id);
  if (!insert->run()) return;
  // Only the opener whose insert took effect stamps the time; a racing one did nothing.
  if (insert->changes() != 1) return;
  (void)stamp_id_given();
}

DbResult<void> Database::renew_database_id() {
  if (auto r = set_meta("database_id", new_database_id()); !r) return r;
  return stamp_id_given();
}

// Stored as local time in the form YYYY-MM-DD HH:MM:SS, so comparing two such texts also compares
// the times.
DbResult<void> Database::stamp_id_given() {
  auto stamp = statement(
      "INSERT INTO _sys_meta (key, value) VALUES (?1, datetime('now', 'localtime')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stamp) return std::unexpected(stamp.error());
  stamp->bind(1, "database_id_given_at");
  if (auto r = stamp->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

std::optional<std::string> peek_meta(const std::filesystem::path& path, std::string_view key) {
  auto opened = open_peeking(path);
  if (!opened) return std::nullopt;
  sqlite3* db = *opened;
  std::optional<std::string> value;
  {
    // A file whose `_sys_meta` is anything but a table is not read as if it were one.
    auto kind = Statement::prepare(db, "SELECT type FROM sqlite_schema WHERE name = '_sys_meta'");
    const bool table = kind && kind->step().value_or(false) && kind->text(0).value_or("") == "table";
    // Prepared in any case but stepped only when `table` holds.
    auto st = Statement::prepare(db, select_meta);
    if (table && st) {
      st->bind(1, key);
      if (st->step().value_or(false)) {
        if (auto v = st->text(0)) value = std::move(*v);
      }
    }
  }
  // Stands after the inner block because SQLite refuses to close a connection that still has open
  // statements; both are finalized at the brace.
  sqlite3_close(db);
  return value;
}

std::optional<std::string> peek_database_id(const std::filesystem::path& path) {
  return peek_meta(path, "database_id");
}

}  // namespace orvan::core
