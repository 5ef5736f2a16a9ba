#pragma once

// One database file and the one SQLite connection through which the program reaches it.
//
// The file: SQLite 3 in WAL mode, application id 0x43525600 ("CRV" and a zero byte), the
// format number in the user version (20 now), the catalog and design tables `_sys_*`
// beside the user's own tables. Five ways make a `Database`:
//
//   create         a new file (placement judged; refuses anything already at the path)
//   open_as_found  the file a window works in (judged, migrated; id and views left to it)
//   open           background work (judged, migrated, id ensured, views healed)
//   open_wherever  `open`'s body without the placement check (fresh backup copies)
//   peek           read-only inspection that sees the write-ahead log: nothing is written
//   peek_alone     `peek` of the file by itself, as a byte copy of it holds it: a log
//                  beside it is not read (a backup about to be copied is judged so)
//
// A `Database` is used by one thread at a time; dropping it checkpoints passively and
// closes the connection. Methods of other concerns are defined in their own modules
// (meta.cpp, catalog.cpp, description.cpp, …) but declared here, on the one type.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/value.hpp"

struct sqlite3;

namespace orvan::core {

inline constexpr std::int32_t APPLICATION_ID = 0x43525600;
inline constexpr std::int32_t CURRENT_FORMAT = 20;

struct TableSummary;
struct Fingerprint;
struct ColumnShape;
struct Violation;
struct BackupInfo;
struct BackupError;
struct SourcePrint;
struct TableDef;
struct FieldDefault;
struct Remembered;

// The catalog of `_sys_field_meta`: table identifier to (field identifier, type tag) pairs.
using CatalogShape = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

class Database {
 public:
  // A new database holding an empty catalog and `display_name`. Nothing of a failed
  // create stays on disk.
  static DbResult<Database> create(const std::filesystem::path& path,
                                   std::string_view display_name);
  static DbResult<Database> open_as_found(const std::filesystem::path& path);
  static DbResult<Database> open(const std::filesystem::path& path);
  static DbResult<Database> open_wherever(const std::filesystem::path& path);
  static DbResult<Database> peek(const std::filesystem::path& path);
  static DbResult<Database> peek_alone(const std::filesystem::path& path);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // The path as the caller gave it.
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // A cached prepared statement; it goes back to the cache when dropped.
  DbResult<Statement> statement(std::string_view sql);
  // SQL text of any number of statements without parameters.
  DbResult<void> execute(std::string_view sql);
  // PRAGMA user_version.
  DbResult<std::int32_t> format_version();
  // Whether the main database of the connection is read-only.
  bool read_only() const;

  // ---- meta values (`_sys_meta`) ----
  DbResult<std::optional<std::string>> meta(std::string_view key);
  // Inserts the key or replaces its value, inside the caller's transaction if any.
  DbResult<void> set_meta(std::string_view key, std::string_view value);
  DbResult<std::optional<std::string>> database_id();
  // Gives the file an id when it has none; never reports anything.
  void ensure_database_id();
  // Gives the file a new id, as a copy of another database's file needs, and stamps when.
  DbResult<void> renew_database_id();

  // ---- table list and catalog queries ----
  // User tables (neither "sqlite_" nor "_sys_"), in byte order.
  DbResult<std::vector<std::string>> table_names();
  DbResult<std::vector<TableSummary>> list_tables();
  DbResult<std::uint64_t> count_tables();
  DbResult<std::int64_t> total_user_rows();
  DbResult<std::vector<std::string>> retired_tables();
  DbResult<std::vector<std::string>> column_names(const Identifier& table);
  // What to put after FROM to read the table's records: its view when it has one.
  DbResult<std::string> read_from(const Identifier& table);

  // ---- table description ----
  // Read from the catalog once, then kept until the file changes (see remembered.hpp).
  DbResult<TableDef> describe_table(const Identifier& table);
  // The description as the catalog holds it now, never kept.
  DbResult<TableDef> read_description(const Identifier& table);
  DbResult<bool> table_exists(std::string_view name);
  DbResult<std::vector<std::pair<std::string, bool>>> index_list(const Identifier& table);
  DbResult<std::vector<std::optional<std::string>>> index_columns(std::string_view index);

  // ---- table folder and display name ----
  DbResult<void> set_table_folder(const Identifier& table,
                                  const std::optional<std::string>& folder);
  DbResult<void> set_table_display_name(const Identifier& table, std::string_view name);
  // The test a rename runs first: refuses a name another table already shows.
  DbResult<void> check_table_name_free(const Identifier& table, std::string_view name);

  // ---- field defaults ----
  // The DEFAULT SQL of a field's default once the column's own type check holds for it
  // (see field_catalog.hpp).
  DbResult<std::string> default_sql(const FieldDefault& value, const Identifier& field,
                                    const FieldType& type, std::string_view display_name);

  // ---- fingerprint and integrity ----
  // Every table of the file (the `_sys_` ones included), by name.
  DbResult<std::vector<std::string>> all_tables();
  DbResult<std::vector<ColumnShape>> column_shapes(const Identifier& table);
  DbResult<CatalogShape> catalog_shape();
  DbResult<Fingerprint> fingerprint();
  // SQLite's data version of this connection: it stays the same while no other connection
  // commits to the file.
  DbResult<std::int64_t> data_version();
  // `quick`: SQLite's page walk alone ("quick_check"), without reading every table again
  // against its indexes: enough for a copy SQLite has just built, whose indexes it made
  // from the copied records themselves.
  DbResult<std::vector<Violation>> check_integrity(bool quick = false);

  // ---- kept while the file is unchanged ----
  // While one is alive, whether another connection changed the file is asked once (see
  // remembered.hpp); the engine holds one for each command. Scopes may nest.
  class Steady {
   public:
    ~Steady();
    Steady(const Steady&) = delete;
    Steady& operator=(const Steady&) = delete;

   private:
    friend class Database;
    explicit Steady(Database& db);
    Remembered* kept_;
  };
  [[nodiscard]] Steady steady();
  // `count(*)` statement `sql` with `params` bound: its answer, counted once and then
  // kept until the file changes.
  DbResult<std::uint64_t> kept_count(const std::string& sql, const std::vector<SqlValue>& params);
  // Whether an index of `table` orders it by `field` alone in the text collation.
  DbResult<bool> collated_index_on(const Identifier& table, const Identifier& field);

  // ---- the file as a whole ----
  // Moves the write-ahead log into the file; reports nothing.
  void checkpoint();
  // A compacted, stamped copy at `target`, which must not exist yet. With `source`, the
  // fingerprint taken of this connection's file just before, the copy is not read again
  // for its fingerprint unless the file changed in between.
  std::expected<BackupInfo, BackupError> backup_to(const std::filesystem::path& target,
                                                   const SourcePrint* source = nullptr);

  // The tables whose read view is missing or no longer compiles.
  DbResult<std::vector<std::string>> tables_needing_views();

 private:
  Database(std::filesystem::path path, sqlite3* db);
  static DbResult<Database> peeked(const std::filesystem::path& path, bool with_log);
  DbResult<void> bootstrap(std::string_view display_name);
  // Stamps "database_id_given_at" with the local time.
  DbResult<void> stamp_id_given();
  void close();

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  std::unique_ptr<Remembered> kept_;
};

// Settings of every connection: defensive, schema untrusted, no double-quoted strings,
// foreign keys on, the collation and functions.
DbResult<void> harden_reading(sqlite3* db);
// Those of a writing connection besides: WAL, synchronous NORMAL, a 16 MiB log limit, a
// checkpoint whenever a commit leaves 200 pages or more in the log, a 5 second busy timeout.
DbResult<void> harden(sqlite3* db);
// The "file:" URI of a path, every byte but letters, digits and "-._~/" %-escaped.
std::string file_uri(const std::filesystem::path& path);

// 32 lower-case hex digits from 16 bytes of the operating system's random source.
std::string new_database_id();
// A read-only connection to the file at `path` that sees what its write-ahead log holds
// and writes neither the file nor the log: no checkpoint, and the log is never removed,
// also of a file open elsewhere. The caller closes it.
SqlResult<sqlite3*> open_peeking(const std::filesystem::path& path, bool with_log = true);
// One meta value of a closed file through a short read-only connection of its own;
// none on any failure.
std::optional<std::string> peek_meta(const std::filesystem::path& path, std::string_view key);
std::optional<std::string> peek_database_id(const std::filesystem::path& path);

}  // namespace orvan::core
