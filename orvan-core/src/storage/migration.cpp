/*
 * Brings a database file from an older format up to `CURRENT_FORMAT`, one format at a time, and
 * carries ids over when a file is replaced by a backup. `migrate` first has `keep_copy` put a copy
 * beside the file, then asks `migration::step_sql` for each step's SQL and runs it in a
 * transaction together with the new format number. Steps that depend on the present tables read
 * them while the text is built, so a step's SQL must not be prepared before the previous step has
 * committed. `carry_database_id` and `carry_id_marks` work on closed files by path and open their
 * own connections.
 */
#include "orvan/core/storage/migration.hpp"

#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/text/utf8.hpp"
#include "storage/catalog_internal.hpp"
#include "storage/migration_internal.hpp"

namespace orvan::core {

namespace {

namespace fs = std::filesystem;

// Replaces the name only where the table is created, so `EXISTS _sys_users (` becomes `EXISTS
// _sys_users_v16 (` and other mentions stay. Text without that phrase comes back unchanged.
std::string renamed(std::string_view create, std::string_view from, std::string_view to) {
  std::string out(create);
  std::string needle = fmt::format("EXISTS {} (", from);
  if (auto at = out.find(needle); at != std::string::npos) {
    out.replace(at, needle.size(), fmt::format("EXISTS {} (", to));
  }
  return out;
}

// `_sys_field_meta` as it stood at a format: the columns up to `last` of the current table.
std::string field_meta_as_of(std::string_view name, std::string_view last) {
  // Written out here instead of taken from the current catalog, so that an old step keeps
  // producing its own format's table. With `last` as "formula" the first eight columns are used;
  // `rules` and `formatting` come with later steps.
  static constexpr std::array<std::string_view, 10> columns{{
      "  table_ident TEXT NOT NULL REFERENCES _sys_table_meta(table_ident) ON DELETE CASCADE,\n",
      "  field_ident TEXT NOT NULL,\n",
      "  display_name TEXT NOT NULL,\n",
      "  type_tag TEXT NOT NULL,\n",
      "  type_json TEXT NOT NULL,\n",
      "  display_order INTEGER NOT NULL DEFAULT 0,\n",
      "  description TEXT,\n",
      "  formula TEXT,\n",
      "  rules TEXT,\n",
      "  formatting TEXT,\n",
  }};
  std::string sql = fmt::format("CREATE TABLE IF NOT EXISTS {} (\n", name);
  for (auto c : columns) {
    sql += c;
    // The spaces on both sides make the whole column name match, not just its beginning.
    if (c.starts_with(fmt::format("  {} ", last))) break;
  }
  return sql + "  PRIMARY KEY (table_ident, field_ident)\n) STRICT;\n";
}

// Format 10 uses this without `field_access` and format 11 with it; `row_filter` is in both.
std::string permissions_as_of(std::string_view name, bool field_access) {
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "  role_id INTEGER NOT NULL REFERENCES _sys_roles(id) ON DELETE CASCADE,\n"
      "  table_ident TEXT NOT NULL,\n"
      "  can_read INTEGER NOT NULL DEFAULT 0 CHECK (can_read IN (0, 1)),\n"
      "  can_create INTEGER NOT NULL DEFAULT 0 CHECK (can_create IN (0, 1)),\n"
      "  can_update INTEGER NOT NULL DEFAULT 0 CHECK (can_update IN (0, 1)),\n"
      "  can_delete INTEGER NOT NULL DEFAULT 0 CHECK (can_delete IN (0, 1)),\n"
      "  row_filter TEXT,\n",
      name);
  if (field_access) sql += "  field_access TEXT,\n";
  return sql + "  PRIMARY KEY (role_id, table_ident)\n) STRICT;\n";
}

// A rebuild: the new table, the rows copied by name, the old table dropped and the new one
// renamed into its place.
std::string rebuild(std::string_view create, std::string_view table, std::string_view temp,
                    std::string_view copied) {
  // `create` must create the table named by `temp`. Columns missing from `copied` get their
  // default in the new table, so a column just introduced starts out NULL. The old table has to go
  // before the rename, since its name must be free.
  return fmt::format(
      "{}INSERT INTO {} ({}) SELECT {} FROM {};\nDROP TABLE {};\nALTER TABLE {} RENAME TO {};\n",
      create, temp, copied, copied, table, table, temp, table);
}

// The columns present before format 5. Later rebuilds append what has been added since, such as
// `formula` at format 6; leaving one out would lose its values in the copy.
constexpr std::string_view field_columns_6 =
    "table_ident, field_ident, display_name, type_tag, type_json, display_order, description";
constexpr std::string_view permission_columns =
    "role_id, table_ident, can_read, can_create, can_update, can_delete";

SqlResult<bool> any_row(sqlite3* db, std::string_view sql,
                        std::optional<std::string_view> param = {}) {
  auto st = Statement::prepare(db, sql);
  if (!st) return std::unexpected(st.error());
  if (param) st->bind(1, *param);
  return st->step();
}

SqlResult<std::vector<std::string>> texts(sqlite3* db, std::string_view sql,
                                          std::optional<std::string_view> param = {}) {
  auto st = Statement::prepare(db, sql);
  if (!st) return std::unexpected(st.error());
  if (param) st->bind(1, *param);
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto t = st->text(0);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
}

// Format 12: the audit columns on every user table.
SqlResult<std::string> add_system_columns(sqlite3* db) {
  // Takes the users' tables: names starting with an underscore are left out, and so are SQLite's
  // own. The backslash makes `_` a plain character, as it would otherwise match any.
  auto tables = texts(db,
                      "SELECT name FROM sqlite_schema WHERE type = 'table' "
                      "AND name NOT LIKE '\\_%' ESCAPE '\\' AND name NOT LIKE 'sqlite%'");
  if (!tables) return std::unexpected(tables.error());
  std::string sql;
  for (const auto& table : *tables) {
    auto columns = texts(db, "SELECT name FROM pragma_table_info(?1)", table);
    if (!columns) return std::unexpected(columns.error());
    for (std::string_view column : {"_created_at", "_created_by", "_updated_at", "_updated_by"}) {
      // Adding a column that exists is an error and would undo the whole step. If all four are
      // there, the table adds no SQL.
      if (std::find(columns->begin(), columns->end(), column) != columns->end()) continue;
      sql += fmt::format("ALTER TABLE {} ADD COLUMN {} TEXT;\n", Identifier(table).quoted(),
                         Identifier(std::string(column)).quoted());
    }
  }
  return sql;
}

// Format 14: the folder a table is filed under.
SqlResult<std::string> add_folder(sqlite3* db) {
  auto has =
      any_row(db, "SELECT 1 FROM pragma_table_info('_sys_table_meta') WHERE name = 'folder'");
  if (!has) return std::unexpected(has.error());
  return *has ? std::string() : std::string("ALTER TABLE _sys_table_meta ADD COLUMN folder TEXT;");
}

// SQLite keeps the CREATE statement as it was written, so the keyword is searched for in upper
// case. A table that does not exist gives false.
SqlResult<bool> has_autoincrement(sqlite3* db, std::string_view table) {
  auto st =
      Statement::prepare(db, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  auto sql = st->text(0);
  if (!sql) return std::unexpected(sql.error());
  std::string upper = *sql;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("AUTOINCREMENT") != std::string::npos;
}

// Format 16: account and device ids that are never reused.
SqlResult<std::string> never_reused_ids(sqlite3* db) {
  std::string sql;
  auto users = has_autoincrement(db, "_sys_users");
  if (!users) return std::unexpected(users.error());
  if (!*users) {
    // Ids are copied as they are, so references to them still hold, and AUTOINCREMENT goes on from
    // the highest one copied.
    sql += renamed(catalog_sql::users, "_sys_users", "_sys_users_v16");
    sql +=
        "INSERT INTO _sys_users_v16 (id, login, display_name, password_hash, is_active, "
        "created_at) "
        "SELECT id, login, display_name, password_hash, is_active, created_at FROM _sys_users;\n"
        // The links would go with the table they point at; they are kept aside meanwhile.
        "CREATE TEMP TABLE _roles_kept_v16 AS SELECT user_id, role_id FROM _sys_user_roles;\n"
        "DROP TABLE _sys_user_roles;\n"
        "DROP TABLE _sys_users;\n"
        "ALTER TABLE _sys_users_v16 RENAME TO _sys_users;\n";
    // Created again only once the new users table has its final name, so that its reference points
    // there; the kept links are then put back.
    sql += catalog_sql::user_roles;
    sql +=
        "INSERT INTO _sys_user_roles (user_id, role_id) SELECT user_id, role_id FROM "
        "_roles_kept_v16;\n"
        "DROP TABLE _roles_kept_v16;\n";
  }
  auto devices = has_autoincrement(db, "_sys_devices");
  if (!devices) return std::unexpected(devices.error());
  if (!*devices) {
    sql += renamed(catalog_sql::devices, "_sys_devices", "_sys_devices_v16");
    sql +=
        "INSERT INTO _sys_devices_v16 (id, name, token_hash, paired_at, last_seen, revoked) "
        "SELECT id, name, token_hash, paired_at, last_seen, revoked FROM _sys_devices;\n"
        "DROP TABLE _sys_devices;\n"
        "ALTER TABLE _sys_devices_v16 RENAME TO _sys_devices;\n";
  }
  return sql;
}

// Format 18: each table's highest id ever handed out, seeded from its records and from the
// history of deleted ones.
SqlResult<std::string> seed_last_ids(sqlite3* db) {
  std::string sql;
  auto has =
      any_row(db, "SELECT 1 FROM pragma_table_info('_sys_table_meta') WHERE name = 'last_id'");
  if (!has) return std::unexpected(has.error());
  // This runs first in the batch, so the updates appended below can already name `last_id`
  // although it may not exist while the text is being built.
  if (!*has) sql += "ALTER TABLE _sys_table_meta ADD COLUMN last_id INTEGER NOT NULL DEFAULT 0;\n";
  auto history =
      any_row(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '_sys_history'");
  if (!history) return std::unexpected(history.error());
  auto tables =
      texts(db,
            "SELECT name FROM sqlite_schema WHERE type = 'table' "
            "AND substr(name, 1, 7) <> 'sqlite_' AND substr(name, 1, 5) <> '_sys_' ORDER BY name");
  if (!tables) return std::unexpected(tables.error());
  std::string id = Identifier("_id").quoted();
  for (const auto& table : *tables) {
    std::string literal = sql_literal(table);
    // Takes the largest of three numbers: with a stored mark of 0, records up to 7 and a deleted
    // record 9 in the history, `last_id` becomes 9 and 9 is not handed out again. The inner
    // coalesce turns an empty table's NULL into 0, as `max` with a NULL argument would be NULL.
    sql += fmt::format(
        "UPDATE _sys_table_meta SET last_id = max(last_id, coalesce((SELECT max({}) FROM {}), 0)",
        id, Identifier(table).quoted());
    // Naming a table that does not exist would make the whole batch fail, so this part is added
    // only when there is a history.
    if (*history) {
      sql += fmt::format(
          ", coalesce((SELECT max(row_id) FROM _sys_history WHERE table_ident = {}), 0)", literal);
    }
    sql += fmt::format(") WHERE table_ident = {};\n", literal);
  }
  return sql;
}

// Format 2 had plain ids for devices. Step 16 finds the keyword missing from this table and
// rebuilds it.
std::string devices_without_autoincrement() {
  std::string sql(catalog_sql::devices);
  auto at = sql.find(" AUTOINCREMENT");
  if (at != std::string::npos) sql.erase(at, std::string_view(" AUTOINCREMENT").size());
  return sql;
}

std::optional<std::string> own_database_id(sqlite3* db) {
  auto st = Statement::prepare(db, "SELECT value FROM _sys_meta WHERE key = 'database_id'");
  if (!st || !st->step().value_or(false)) return std::nullopt;
  auto v = st->text(0);
  if (!v) return std::nullopt;
  return *v;
}

// Whether the file at `candidate` is this database's upgrade copy at format `from`: ours,
// of that format and carrying the same database id. Anything else is left alone.
bool is_copy_of(const fs::path& candidate, const std::optional<std::string>& id,
                std::int32_t from) {
  // Without an id there is nothing to recognize the copy by, so an existing file is not taken for
  // ours.
  if (!id) return false;
  sqlite3* db = nullptr;
  bool same = false;
  int rc =
      sqlite3_open_v2(engine_path(candidate).c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc == SQLITE_OK) {
    auto number = [&](std::string_view sql) -> std::optional<std::int64_t> {
      auto st = Statement::prepare(db, sql);
      if (!st || !st->step().value_or(false)) return std::nullopt;
      auto v = st->integer(0);
      return v ? std::optional<std::int64_t>(*v) : std::nullopt;
    };
    // The copy made by VACUUM INTO keeps both header numbers and the contents of `_sys_meta`,
    // which is why these three can be compared.
    same = number("PRAGMA application_id") == APPLICATION_ID &&
           number("PRAGMA user_version") == from && own_database_id(db) == id;
  }
  // Needed after a failed open too, since SQLite usually hands back a handle even then.
  sqlite3_close(db);
  return same;
}

// The n-th name tried for the copy: shop.v7.backup.crv, then shop-2.v7.backup.crv, ….
fs::path copy_candidate(const fs::path& database, std::int32_t from, int n) {
  if (n == 1) return upgrade_copy_path(database, from);
  fs::path numbered = database;
  numbered.replace_filename(
      fmt::format("{}-{}{}", database.stem().native(), n, database.extension().native()));
  return upgrade_copy_path(numbered, from);
}

// Returns the path of a copy at format `from`, new or already there. When a failed migration is
// tried again from the same format, the first attempt's copy is recognized and used instead of
// piling up another. A name taken by something else is passed over for the next number, up to
// 1000.
DbResult<fs::path> keep_copy(sqlite3* db, const fs::path& path, std::int32_t from) {
  auto id = own_database_id(db);
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = copy_candidate(path, from, n);
    if (anything_at(candidate)) {
      if (is_copy_of(candidate, id, from)) return candidate;
      continue;
    }
    // VACUUM cannot run inside a transaction, so the copy has to be made before the first step
    // begins.
    auto st = Statement::prepare(db, "VACUUM INTO ?1");
    SqlResult<void> done = st ? (st->bind(1, lossy_text(engine_path(candidate))), st->run())
                              : SqlResult<void>(std::unexpected(st.error()));
    if (!done) {
      return std::unexpected(
          DbError::invalid(fmt::format("could not back up {} before migrating: {}", path_text(path),
                                       done.error().description())));
    }
    return candidate;
  }
  return std::unexpected(DbError::invalid(fmt::format(
      "could not back up {} before migrating: every name for the copy beside it is taken",
      path_text(path))));
}

}  // namespace

namespace migration {

// `migrate` checks this first, so that a gap is reported before any SQL is built for it.
bool has_step(std::int32_t target) {
  return target >= migration::first_target && target <= CURRENT_FORMAT;
}

// Returns the SQL that takes a database from format `target - 1` to `target`, without running it.
// Some steps only return fixed text, others read the schema through `db` first. The text holds no
// BEGIN or COMMIT, as the caller wraps it in a transaction.
SqlResult<std::string> step_sql(sqlite3* db, std::int32_t target) {
  using namespace catalog_sql;
  switch (target) {
    case 2:
      return devices_without_autoincrement();
    case 3:
      return std::string(forms);
    case 4:
      return std::string(relationships) + std::string(relationship_fields);
    // The seven older columns are copied and the new `formula` is NULL in every row.
    case 5:
      return rebuild(field_meta_as_of("_sys_field_meta_v5", "formula"), "_sys_field_meta",
                     "_sys_field_meta_v5", field_columns_6);
    case 6:
      return rebuild(field_meta_as_of("_sys_field_meta_v6", "rules"), "_sys_field_meta",
                     "_sys_field_meta_v6", fmt::format("{}, formula", field_columns_6));
    case 7:
      return std::string(styles);
    case 8:
      return rebuild(field_meta_as_of("_sys_field_meta_v8", "formatting"), "_sys_field_meta",
                     "_sys_field_meta_v8", fmt::format("{}, formula, rules", field_columns_6));
    case 9:
      return std::string(queries);
    case 10:
      return rebuild(permissions_as_of("_sys_permissions_v10", false), "_sys_permissions",
                     "_sys_permissions_v10", permission_columns);
    // Unlike step 10, this one copies `row_filter`, which exists by now; `field_access` is the new
    // column.
    case 11:
      return rebuild(permissions_as_of("_sys_permissions_v11", true), "_sys_permissions",
                     "_sys_permissions_v11", fmt::format("{}, row_filter", permission_columns));
    case 12:
      return add_system_columns(db);
    case 13:
      // Nothing in the tables changes here; the caller still raises the format number.
      return std::string();
    case 14:
      return add_folder(db);
    case 15:
      return std::string(apps) + std::string(app_tables);
    case 16:
      return never_reused_ids(db);
    case 17:
      // DO NOTHING keeps an earlier start date if one is already recorded. The time is in UTC.
      return std::string(history) +
             "INSERT INTO _sys_meta (key, value) VALUES ('history_since', datetime('now')) "
             "ON CONFLICT(key) DO NOTHING;";
    case 18:
      return seed_last_ids(db);
    case 19:
      return std::string(macros);
    case 20:
      return std::string(sign_in_counts);
    default:
      return std::unexpected(
          SqliteError::access(fmt::format("no migration defined for format {}", target)));
  }
}

}  // namespace migration

// No step runs unless a copy exists. Each step commits on its own, so a failure leaves the
// database at the last format reached: going from 7, if the step to 9 fails, the file stays at 8
// and the copy still holds format 7.
DbResult<void> migrate(sqlite3* db, const fs::path& path, std::int32_t from) {
  auto copy = keep_copy(db, path, from);
  if (!copy) return std::unexpected(copy.error());
  for (std::int32_t target = from + 1; target <= CURRENT_FORMAT; ++target) {
    if (!migration::has_step(target)) {
      return std::unexpected(
          DbError::invalid(fmt::format("no migration defined for format {}", target)));
    }
    auto step = migration::step_sql(db, target);
    if (!step) return std::unexpected(DbError(step.error()));
    // `user_version` is set inside the same transaction, so the number and the tables change
    // together or not at all.
    auto done = execute_batch(
        db, fmt::format("BEGIN; {} PRAGMA user_version = {}; COMMIT;", *step, target));
    if (done) continue;
    // Some errors make SQLite roll back by itself. Autocommit is 0 only while the transaction is
    // still open, and only then is there something to undo.
    if (sqlite3_get_autocommit(db) == 0) (void)execute_batch(db, "ROLLBACK");
    std::string reason = done.error().description();
    if (target == from + 1) {
      return std::unexpected(DbError::invalid(fmt::format(
          "migrating {} to format {} failed: {}. The database is unchanged and a backup is at {}",
          path_text(path), target, reason, path_text(*copy))));
    }
    // Earlier steps have committed: saying "unchanged" here would be untrue.
    return std::unexpected(DbError::invalid(
        fmt::format("migrating {} to format {} failed: {}. The database was left at format {}, and "
                    "a backup of it as it "
                    "was before migrating is at {}",
                    path_text(path), target, reason, target - 1, path_text(*copy))));
  }
  return {};
}

// Adds `_sys_applied` when it is missing, without changing the format number. A read-only database
// is left as it is and counts as success.
DbResult<void> complete_catalog(sqlite3* db) {
  if (sqlite3_db_readonly(db, "main") == 1) return {};
  // Looked for first: creating, even IF NOT EXISTS, would wait for another writer's lock.
  auto has =
      any_row(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '_sys_applied'");
  if (!has) return std::unexpected(DbError(has.error()));
  if (*has) return {};
  auto done = execute_batch(db, fmt::format("BEGIN IMMEDIATE; {} COMMIT;", catalog_sql::applied));
  if (done) return {};
  if (sqlite3_get_autocommit(db) == 0) (void)execute_batch(db, "ROLLBACK");
  return std::unexpected(DbError(done.error()));
}

// Replaces the extension and keeps the folder: `shop.crv` at format 7 gives `shop.v7.backup.crv`.
fs::path upgrade_copy_path(const fs::path& database, std::int32_t format) {
  fs::path out = database;
  out.replace_extension(fmt::format("v{}.backup.crv", format));
  return out;
}

// Takes the name apart, builds the copy's name again with `upgrade_copy_path` and compares.
// `shop.v7.backup.crv` gives `shop` and 7 and comes out the same; `shop.v07.backup.crv` comes out
// as `shop.v7.backup.crv` and is refused.
bool is_upgrade_copy(const fs::path& path) {
  if (!path.has_filename()) return false;
  std::string name = path.filename().native();
  if (!is_utf8(name)) return false;
  constexpr std::string_view ending = ".backup.crv";
  if (name.size() < 11 || !name.ends_with(ending)) return false;
  std::string_view prefix = std::string_view(name).substr(0, name.size() - ending.size());
  auto mark = prefix.rfind(".v");
  if (mark == std::string_view::npos) return false;
  std::string_view digits = prefix.substr(mark + 2);
  // Ten digits are enough for the largest 32-bit number, 2147483647, and cannot overflow the
  // 64-bit `format`; the range is checked after the loop.
  if (digits.empty() || digits.size() > 10) return false;
  std::int64_t format = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    format = format * 10 + (c - '0');
  }
  if (format > std::numeric_limits<std::int32_t>::max()) return false;
  fs::path database = path;
  database.replace_filename(std::string(prefix.substr(0, mark)) + ".crv");
  return upgrade_copy_path(database, static_cast<std::int32_t>(format)) == path;
}

namespace {

// Returns null when the file cannot be opened; otherwise the caller must close the handle. A
// locked file is waited for up to 5 seconds.
sqlite3* open_plain(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(engine_path(path).c_str(), &db,
                      flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void write_meta(sqlite3* db, std::string_view key, std::string_view value) {
  auto st = Statement::prepare(db,
                               "INSERT INTO _sys_meta (key, value) VALUES (?1, ?2) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return;
  st->bind(1, key).bind(2, value);
  (void)st->run();
}

}  // namespace

// Gives the restored file the id of the file it replaces, along with that id's time. The result is
// true when the restored file had a different id of its own, unless that id was given after the
// backup was taken: given at 10:00 and taken at 12:00 is true, given at 13:00 is false. A missing
// time counts as true.
bool carry_database_id(const fs::path& replaced, const fs::path& restored) {
  auto old_id = peek_database_id(replaced);
  if (!old_id) return false;
  auto own_id = peek_database_id(restored);
  if (own_id == old_id) return false;
  // Both times must be read before the writes below, which replace or delete
  // `database_id_given_at`.
  auto given_at = peek_meta(restored, "database_id_given_at");
  auto taken_at = peek_meta(restored, "backup_taken_at");
  bool answer = own_id.has_value() && (!given_at || !taken_at || !(*given_at > *taken_at));

  if (sqlite3* db = open_plain(restored, SQLITE_OPEN_READWRITE)) {
    write_meta(db, "database_id", *old_id);
    if (auto old_given = peek_meta(replaced, "database_id_given_at")) {
      // The old id came without a time, so the restored file's own is removed; it belonged to the
      // id just overwritten.
      write_meta(db, "database_id_given_at", *old_given);
    } else if (auto st = Statement::prepare(db, "DELETE FROM _sys_meta WHERE key = ?1")) {
      st->bind(1, "database_id_given_at");
      (void)st->run();
    }
    sqlite3_close(db);
  }
  return answer;
}

// Raises each table's `last_id` in the restored file to what the replaced file had reached, so ids
// handed out since the backup are not given to new records. With a mark of 20 and records up to 22
// in the replaced file and a mark of 15 in the restored one, the result is 22.
void carry_id_marks(const fs::path& replaced, const fs::path& restored) {
  std::vector<std::pair<std::string, std::int64_t>> marks;
  if (sqlite3* db = open_plain(replaced, SQLITE_OPEN_READONLY)) {
    if (auto st = Statement::prepare(db, "SELECT table_ident, last_id FROM _sys_table_meta")) {
      bool ok = true;
      while (ok) {
        auto row = st->step();
        if (!row) {
          ok = false;
          break;
        }
        if (!*row) break;
        auto table = st->text(0);
        auto last = st->integer(1);
        if (!table || !last) {
          ok = false;
          break;
        }
        marks.emplace_back(std::move(*table), *last);
      }
      // A list cut short by an error is dropped whole, and the restored file is then not touched.
      if (!ok) marks.clear();
    }
    for (auto& [table, mark] : marks) {
      auto st = Statement::prepare(
          db, fmt::format("SELECT coalesce(max({}), 0) FROM {}", Identifier("_id").quoted(),
                          Identifier(table).quoted()));
      // If the table cannot be read, the mark from the catalog stands.
      if (st && st->step().value_or(false)) {
        if (auto high = st->integer(0)) mark = std::max(mark, *high);
      }
    }
    sqlite3_close(db);
  }
  if (marks.empty()) return;
  sqlite3* db = open_plain(restored, SQLITE_OPEN_READWRITE);
  if (db == nullptr) return;
  for (const auto& [table, mark] : marks) {
    // The `max` means a mark is never lowered. A table that the restored catalog does not have
    // matches no row.
    auto st = Statement::prepare(
        db, "UPDATE _sys_table_meta SET last_id = max(last_id, ?2) WHERE table_ident = ?1");
    if (!st) continue;
    st->bind(1, table).bind(2, mark);
    (void)st->run();
  }
  sqlite3_close(db);
}

}  // namespace orvan::core
