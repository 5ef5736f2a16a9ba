#include "orvan/core/storage/database.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/migration.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/placement.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "storage/exact_sum.hpp"
#include "storage/file_watch.hpp"
#include "storage/remembered.hpp"

namespace orvan::core {

namespace {

namespace fs = std::filesystem;

constexpr int busy_timeout_ms = 5000;

// A set of changes runs each command as a savepoint, and SQLite copies every page a
// savepoint changes into its sub-journal first. Past 64 KiB SQLite spills that journal to a
// temporary file and keeps writing it there for the rest of the transaction, so an import
// wrote every page of every command twice. Up to 4 MiB it stays in memory and is emptied at
// each release. Set before the process's first connection, as SQLite asks.
[[maybe_unused]] const bool sub_journal_in_memory = [] {
  return sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 << 20) == SQLITE_OK;
}();

// Before any connection: every later one to a file the process holds is checked.
[[maybe_unused]] const bool checked_opens = held_opens();

constexpr std::string_view took_its_place =
    "another file took its place while it was open here, so it is not opened beside it";

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A pipe, a device or a socket, through links too: opening one can wait for a writer for
// ever, and none is a database.
bool is_special(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
}

// Opens a connection; on failure the half-made handle is closed and the engine's error
// returned, its "cannot open" message naming the path as well.
SqlResult<sqlite3*> open_connection(const std::string& name, int flags, const fs::path& shown) {
  sqlite3* db = nullptr;
  (void)took_another_file();
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError e = SqliteError::engine(db, rc);
    if (took_another_file())
      e.message = std::string(took_its_place);
    else if ((rc & 0xFF) == SQLITE_CANTOPEN && e.message)
      *e.message += ": " + path_text(shown);
    sqlite3_close(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return db;
}

// A connection that never became a `Database`: closed without a checkpoint.
struct Unformed {
  sqlite3* db;
  ~Unformed() {
    if (db != nullptr) sqlite3_close(db);
  }
  sqlite3* release() {
    sqlite3* d = db;
    db = nullptr;
    return d;
  }
};

SqlResult<std::int64_t> pragma_integer(sqlite3* db, std::string_view sql) {
  auto st = Statement::prepare(db, sql);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->row(); !r) return std::unexpected(r.error());
  return st->integer(0);
}

// Reads the application id; refuses a file that is not one of ours.
DbResult<void> recognise(sqlite3* db, const fs::path& path) {
  auto id = pragma_integer(db, "PRAGMA application_id");
  if (!id) {
    if (id.error().source == SqliteError::Source::Engine && id.error().code == SQLITE_NOTADB) {
      return std::unexpected(DbError(db_error::NotOurs{path}));
    }
    return std::unexpected(DbError(db_error::CannotOpen{path, sqlite_reason(id.error())}));
  }
  if (*id != APPLICATION_ID) return std::unexpected(DbError(db_error::NotOurs{path}));
  return {};
}

DbResult<std::int32_t> user_version(sqlite3* db) {
  auto v = pragma_integer(db, "PRAGMA user_version");
  if (!v) return std::unexpected(DbError(v.error()));
  return static_cast<std::int32_t>(*v);
}

DbResult<void> config(sqlite3* db, int option, int value) {
  int rc = sqlite3_db_config(db, option, value, static_cast<int*>(nullptr));
  if (rc != SQLITE_OK) return std::unexpected(DbError(SqliteError::engine(db, rc)));
  return {};
}

DbResult<void> batch(sqlite3* db, std::string_view sql) {
  if (auto r = execute_batch(db, sql); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// The refusal of a connection that could not be opened, in the words of the file it found
// in the held one's place when that was why.
DbError cannot_open(const fs::path& path, const SqliteError& e) {
  DbError error(db_error::CannotOpen{path, sqlite_reason(e)});
  if (e.message == took_its_place)
    return std::move(error).said(Said("file.replacedWhileOpen", {{"path", path_text(path)}}));
  return error;
}

// Files only: a folder that happens to carry the name is none of ours.
void remove_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

}  // namespace

DbResult<void> harden_reading(sqlite3* db) {
  if (auto r = config(db, SQLITE_DBCONFIG_DEFENSIVE, 1); !r) return r;
  if (auto r = config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0); !r) return r;
  if (auto r = config(db, SQLITE_DBCONFIG_DQS_DML, 0); !r) return r;
  if (auto r = config(db, SQLITE_DBCONFIG_DQS_DDL, 0); !r) return r;
  if (auto r = config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1); !r) return r;
  if (auto r = batch(db, "PRAGMA foreign_keys = ON"); !r) return r;
  if (auto r = register_collation(db); !r) return std::unexpected(DbError(r.error()));
  if (auto r = register_exact_sum(db); !r) return std::unexpected(DbError(r.error()));
  return {};
}

DbResult<void> harden(sqlite3* db) {
  if (auto r = harden_reading(db); !r) return r;
  if (auto r = batch(db, "PRAGMA journal_mode = WAL"); !r) return r;
  if (auto r = batch(db, "PRAGMA synchronous = NORMAL"); !r) return r;
  if (auto r = batch(db, "PRAGMA journal_size_limit = 16777216"); !r) return r;
  // SQLite folds the log back into the file once a commit leaves 200 pages (800 KiB) in
  // it: the log stays short without a checkpoint, and its syncs, after every change.
  if (auto r = batch(db, fmt::format("PRAGMA wal_autocheckpoint = {}", checkpoint_pages)); !r)
    return r;
  int rc = sqlite3_busy_timeout(db, busy_timeout_ms);
  if (rc != SQLITE_OK) return std::unexpected(DbError(SqliteError::engine(db, rc)));
  return {};
}

std::string file_uri(const fs::path& path) {
  std::string text = lossy_text(path.native());
  std::string out = "file:";
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Database::Database(fs::path path, sqlite3* db)
    : path_(std::move(path)),
      db_(db),
      cache_(std::make_unique<StatementCache>(db)),
      kept_(std::make_unique<Remembered>()) {
  watch_own_commits(db_, *kept_);
  if (!read_only()) watch(db_);
}

Database::Database(Database&& other) noexcept
    : path_(std::move(other.path_)),
      db_(other.db_),
      cache_(std::move(other.cache_)),
      kept_(std::move(other.kept_)) {
  other.db_ = nullptr;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    kept_ = std::move(other.kept_);
    other.db_ = nullptr;
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  if (db_ == nullptr) return;
  // A file that is not the one opened here has its log let go as it is looked at, which
  // waits for no transaction to be open.
  FileState state = watched_state(db_);
  if (state != FileState::own && sqlite3_get_autocommit(db_) == 0) {
    (void)batch(db_, "ROLLBACK");
    state = watched_state(db_);
  }
  // Closing would fold the log into the file, and delete the log and index beside the path
  // by name: another file's, once its own were let go.
  if (state != FileState::own)
    (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  else
    checkpoint();
  cache_->clear();
  (void)unwatch(db_);
  sqlite3_close(db_);
  db_ = nullptr;
}

DbResult<Statement> Database::statement(std::string_view sql) {
  auto st = cache_->take(sql);
  if (!st) return std::unexpected(DbError(st.error()));
  return std::move(*st);
}

DbResult<void> Database::execute(std::string_view sql) { return batch(db_, sql); }

DbResult<std::int32_t> Database::format_version() { return user_version(db_); }

bool Database::read_only() const { return sqlite3_db_readonly(db_, "main") != 0; }

DbResult<Database> Database::create(const fs::path& path, std::string_view display_name) {
  if (auto h = assess(path)) return std::unexpected(DbError(db_error::Misplaced{path, *h}));
  auto exists = [&] { return DbError::invalid(fmt::format("{} already exists", path_text(path))); };
  if (anything_at(path)) return std::unexpected(exists());

  // The file is made exclusively, so it is ours to remove if anything below fails; a
  // half-made file must never open later as a healthy, empty database.
  std::string name = engine_path(path);
  bool made = false;
  if (UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)).valid()) {
    made = true;
  } else if (errno == EEXIST) {
    return std::unexpected(exists());
  }
  auto discard = [&](DbError e) -> DbResult<Database> {
    if (made) {
      remove_quietly(name);
      remove_quietly(name + "-wal");
      remove_quietly(name + "-shm");
    }
    return std::unexpected(std::move(e));
  };

  // Without our own file the engine is not allowed to create one either; it then fails
  // with its own words.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (made ? SQLITE_OPEN_CREATE : 0);
  auto opened = open_connection(name, flags, path);
  if (!opened) return discard(DbError(opened.error()));
  Unformed conn{*opened};
  if (auto r = harden(conn.db); !r) return discard(r.error());
  opened_again(conn.db);

  Database db(path, conn.release());
  auto tx = Transaction::begin(db.db_, Transaction::Mode::Immediate);
  if (!tx) {
    db.close();
    return discard(DbError(tx.error()));
  }
  auto fill = [&]() -> DbResult<void> {
    if (auto r = db.execute(fmt::format("PRAGMA application_id = {}", APPLICATION_ID)); !r)
      return r;
    if (auto r = db.bootstrap(display_name); !r) return r;
    if (auto r = db.execute(fmt::format("PRAGMA user_version = {}", CURRENT_FORMAT)); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
    return {};
  }();
  if (!fill) {
    tx->rollback();
    db.close();
    return discard(fill.error());
  }
  return db;
}

DbResult<Database> Database::open_wherever(const fs::path& path) {
  if (is_folder(path))
    return std::unexpected(DbError(db_error::CannotOpen{path, "it is a folder, not a file"}));
  auto opened =
      open_connection(engine_path(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, path);
  if (!opened) return std::unexpected(cannot_open(path, opened.error()));
  Unformed conn{*opened};
  if (auto r = recognise(conn.db, path); !r) return std::unexpected(r.error());

  // The format is judged before `harden`, which would switch the file to WAL: a file we
  // refuse is left exactly as it was.
  auto found = user_version(conn.db);
  if (!found) return std::unexpected(found.error());
  if (*found > CURRENT_FORMAT) {
    return std::unexpected(DbError(db_error::TooNew{path, *found, CURRENT_FORMAT}));
  }
  if (*found < 1) return std::unexpected(DbError(db_error::TooOld{path, *found}));

  if (auto r = harden(conn.db); !r) return std::unexpected(r.error());
  if (*found < CURRENT_FORMAT) {
    if (auto r = migrate(conn.db, path, *found); !r) return std::unexpected(r.error());
  }
  // A file that cannot take the table now (a full disk, another writer's long lock) still
  // opens: only the commands applied once need it, and they say why they fail.
  (void)complete_catalog(conn.db);
  return Database(path, conn.release());
}

DbResult<Database> Database::open_as_found(const fs::path& path) {
  if (auto h = assess(path)) return std::unexpected(DbError(db_error::Misplaced{path, *h}));
  auto db = open_wherever(path);
  if (db) opened_again(db->handle());
  return db;
}

DbResult<Database> Database::open(const fs::path& path) {
  if (auto h = assess(path)) return std::unexpected(DbError(db_error::Misplaced{path, *h}));
  auto db = open_wherever(path);
  if (!db) return db;
  db->ensure_database_id();
  return db;
}

SqlResult<sqlite3*> open_peeking(const fs::path& path, bool with_log) {
  const std::string name = engine_path(path);
  if (is_special(name)) {
    SqliteError e = SqliteError::code_only(SQLITE_CANTOPEN);
    e.message = "it is not a plain file";
    return std::unexpected(std::move(e));
  }
  struct stat file {};
  struct stat log {};
  // A file that is empty is no database whatever lies beside it, and SQLite would delete
  // the log of an empty file on opening it.
  const bool logged = with_log && ::stat((name + "-wal").c_str(), &log) == 0 &&
                      ::stat(name.c_str(), &file) == 0 && file.st_size > 0;
  // Without a log the file holds everything, and the immutable URI keeps SQLite from
  // locking it or leaving a log and an index beside it. With one, the latest pages may be
  // only in the log (a file open elsewhere, or left by a writer that was killed): SQLite
  // reads it through its index, which it rebuilds or makes when missing; a read-only
  // connection writes neither the file nor the log, and closes without a checkpoint.
  const std::string uri = file_uri(name) + (logged ? "?mode=ro" : "?immutable=1");
  auto opened =
      open_connection(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, path);
  if (opened && logged) {
    int rc = sqlite3_db_config(*opened, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (rc != SQLITE_OK) {
      SqliteError e = SqliteError::engine(*opened, rc);
      sqlite3_close(*opened);
      return std::unexpected(std::move(e));
    }
  }
  return opened;
}

DbResult<Database> Database::peek(const fs::path& path) { return peeked(path, true); }
DbResult<Database> Database::peek_alone(const fs::path& path) { return peeked(path, false); }

DbResult<Database> Database::peeked(const fs::path& path, bool with_log) {
  if (is_folder(path))
    return std::unexpected(DbError(db_error::CannotOpen{path, "it is a folder, not a file"}));
  if (!anything_at(path))
    return std::unexpected(DbError(db_error::CannotOpen{path, "there is no such file"}));
  auto opened = open_peeking(path, with_log);
  if (!opened) return std::unexpected(cannot_open(path, opened.error()));
  Unformed conn{*opened};
  if (auto r = recognise(conn.db, path); !r) return std::unexpected(r.error());
  if (auto r = harden_reading(conn.db); !r) return std::unexpected(r.error());
  auto found = user_version(conn.db);
  if (!found) return std::unexpected(found.error());
  if (*found > CURRENT_FORMAT) {
    return std::unexpected(DbError(db_error::TooNew{path, *found, CURRENT_FORMAT}));
  }
  if (*found < 1) return std::unexpected(DbError(db_error::TooOld{path, *found}));
  if (*found <= 15) {
    return std::unexpected(DbError(db_error::NeedsMigrating{path, *found, CURRENT_FORMAT}));
  }
  return Database(path, conn.release());
}

}  // namespace orvan::core
