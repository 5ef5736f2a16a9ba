/*
 * Runs SQL on a SQLite connection through a handle that owns one prepared statement at a time. A
 * statement comes from prepare or from the cache, takes its bindings, is stepped by step, run or
 * row, and then gives up the current row's columns. Bind calls report nothing themselves; the
 * first failure waits for the next step. On destruction a cached statement goes back to the
 * cache's idle map and any other is finalized, so the cache has to outlive the statements it hands
 * out.
 */
#include "orvan/core/storage/statement.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

namespace {

std::string_view class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

SqlResult<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::engine(db, rc));
  // SQLite answers OK with no statement for text that is empty or holds only blanks and comments,
  // so this case needs its own error.
  if (stmt == nullptr)
    return std::unexpected(SqliteError::access("the SQL text holds no statement"));
  // SQLite compiles just the first statement and leaves tail after it. `SELECT 1; ` passes with
  // one blank left over, while `SELECT 1; SELECT 2` stops at the second S; a comment after the
  // semicolon is refused too.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  for (char c : rest) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') {
      sqlite3_finalize(stmt);
      return std::unexpected(SqliteError::access("multiple statements provided"));
    }
  }
  return Statement(stmt, nullptr);
}

Statement::Statement(sqlite3_stmt* stmt, StatementCache* home, std::string key)
    : stmt_(stmt), home_(home), key_(std::move(key)) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_),
      home_(other.home_),
      key_(std::move(other.key_)),
      bind_failure_(other.bind_failure_) {
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    stmt_ = other.stmt_;
    home_ = other.home_;
    key_ = std::move(other.key_);
    bind_failure_ = other.bind_failure_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr) {
    home_->give_back(stmt_, std::move(key_));
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_failure_ == 0) bind_failure_ = rc;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the text may go away before the
// statement runs.
Statement& Statement::bind(int index, std::string_view text) {
  note_bind(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  // The explicit string_view picks the text overload; a plain string would convert equally well to
  // either one and not compile.
  if (text) return bind(index, std::string_view(*text));
  return bind_null(index);
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_blob(int index, const void* bytes, std::size_t size) {
  note_bind(sqlite3_bind_blob64(stmt_, index, bytes, size, SQLITE_TRANSIENT));
  return *this;
}

// The engine's message is attached only while the connection's last error still equals rc. A bind
// failure reported by a later step may thus carry its code alone.
SqliteError Statement::failure(int rc) const {
  return SqliteError::engine(sqlite3_db_handle(stmt_), rc);
}

SqlResult<bool> Statement::step() {
  // A failed bind stops the statement before it runs with a parameter missing. The failure is
  // cleared as it is reported, so a second step would run.
  if (bind_failure_ != 0) {
    int rc = bind_failure_;
    bind_failure_ = 0;
    return std::unexpected(failure(rc));
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  SqliteError e = failure(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

SqlResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

// Leaves the statement on its first row for the column readers; further rows are neither fetched
// nor reported.
SqlResult<void> Statement::row() {
  auto r = step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(SqliteError::no_rows());
  return {};
}

// sqlite3_reset keeps the bindings, so they are cleared separately; a parameter not bound again is
// then NULL rather than the last run's value.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_failure_ = 0;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }
bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::string Statement::column_name(int column) const {
  const char* n = sqlite3_column_name(stmt_, column);
  return n != nullptr ? std::string(n) : std::string();
}

SqliteError Statement::wrong_type(int column, std::string_view wanted) const {
  return SqliteError::access(fmt::format("invalid column type {} at index {}, name {} (wanted {})",
                                         class_name(column_type(column)), column,
                                         column_name(column), wanted));
}

// Takes the stored type strictly: text '5' or real 5.0 is an error, where SQLite by itself would
// convert either to 5.
SqlResult<std::int64_t> Statement::integer(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(SqliteError::access(fmt::format("invalid column index {}", column)));
  }
  if (column_type(column) != SQLITE_INTEGER) return std::unexpected(wrong_type(column, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

SqlResult<std::string> Statement::text(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(SqliteError::access(fmt::format("invalid column index {}", column)));
  }
  if (column_type(column) != SQLITE_TEXT) return std::unexpected(wrong_type(column, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

SqlResult<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (column >= 0 && column < column_count() && is_null(column))
    return std::optional<std::int64_t>{};
  auto v = integer(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

SqlResult<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column >= 0 && column < column_count() && is_null(column))
    return std::optional<std::string>{};
  auto v = text(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

SqlResult<std::vector<std::uint8_t>> Statement::blob(int column) const {
  if (column < 0 || column >= column_count()) {
    return std::unexpected(SqliteError::access(fmt::format("invalid column index {}", column)));
  }
  int type = column_type(column);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT)
    return std::unexpected(wrong_type(column, "Blob"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a blob of length zero, which is an empty value and not a
  // failure.
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

std::int64_t Statement::changes() const { return sqlite3_changes64(sqlite3_db_handle(stmt_)); }

StatementCache::~StatementCache() { clear(); }

void StatementCache::clear() {
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
}

SqlResult<Statement> StatementCache::take(std::string_view sql) {
  std::string key(sql);
  if (auto it = idle_.find(key); it != idle_.end()) {
    sqlite3_stmt* stmt = it->second;
    // Taken out of the map while in use, so a second take of the same text prepares its own
    // statement instead of sharing bindings and position.
    idle_.erase(it);
    return Statement(stmt, this, std::move(key));
  }
  auto fresh = Statement::prepare(db_, sql);
  if (!fresh) return std::unexpected(fresh.error());
  sqlite3_stmt* stmt = fresh->stmt_;
  // Ownership moves to the cached Statement below; left set, fresh would finalize the handle on
  // return.
  fresh->stmt_ = nullptr;
  return Statement(stmt, this, std::move(key));
}

void StatementCache::give_back(sqlite3_stmt* stmt, std::string key) {
  // An unfinished SELECT would hold its read lock while idle, and old bindings would reach the
  // next user.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (idle_.size() >= capacity_) {
    sqlite3_finalize(stmt);
    return;
  }
  auto [it, inserted] = idle_.try_emplace(std::move(key), stmt);
  // When two statements of the same text were out at once, the first back stays and the second is
  // finalized.
  if (!inserted) sqlite3_finalize(stmt);
}

SqlResult<void> execute_batch(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view doesn't promise. It stops at the first
  // failing statement, and what earlier ones did is not undone here.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  SqliteError e = SqliteError::engine(db, sqlite3_extended_errcode(db));
  if (message != nullptr) {
    e.message = message;
    sqlite3_free(message);
  }
  return std::unexpected(std::move(e));
}

std::string sql_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    // Doubling the quote keeps it inside the literal: O'Brien becomes 'O''Brien'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

DbResult<void> run_statement(Statement& st) {
  if (auto r = st.run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core
