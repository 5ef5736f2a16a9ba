#pragma once

// A prepared statement over one connection: bind parameters (1-based), step, read columns
// (0-based). Column readers are strict about the storage class and name what they met, so
// a damaged catalog row fails with a reason instead of reading as an empty text.
//
// A statement taken from a `StatementCache` goes back to it, reset and unbound, when it
// is dropped; one made with `prepare` is finalised. Neither may outlive its connection.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvan/core/storage/sqlite_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvan::core {

class StatementCache;

template <class T>
using SqlResult = std::expected<T, SqliteError>;

class Statement {
 public:
  // Prepares one statement; text after the first statement is refused.
  static SqlResult<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding never fails on its own: the first refused bind is reported by the next step.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);
  Statement& bind_blob(int index, const void* bytes, std::size_t size);

  // True while a row is ready, false once the statement is done.
  SqlResult<bool> step();
  // Steps to the end, ignoring rows.
  SqlResult<void> run();
  // Steps once and requires a row (else the "query returned no rows" failure).
  SqlResult<void> row();
  // Resets for another run with new bindings.
  void reset();

  int column_count() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const;
  bool is_null(int column) const;
  std::string column_name(int column) const;

  // Strict readers: an integer reads only from INTEGER, a text only from TEXT.
  SqlResult<std::int64_t> integer(int column) const;
  SqlResult<std::string> text(int column) const;
  SqlResult<std::optional<std::int64_t>> optional_integer(int column) const;
  SqlResult<std::optional<std::string>> optional_text(int column) const;
  // The bytes of a TEXT or BLOB cell; other classes are refused.
  SqlResult<std::vector<std::uint8_t>> blob(int column) const;

  // Rows changed by the last completed INSERT, UPDATE or DELETE on the connection.
  std::int64_t changes() const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class StatementCache;
  Statement(sqlite3_stmt* stmt, StatementCache* home, std::string key = {});
  SqliteError failure(int rc) const;
  SqliteError wrong_type(int column, std::string_view wanted) const;
  void note_bind(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* home_ = nullptr;
  std::string key_;  // the cache's key, for a statement that goes back to it
  int bind_failure_ = 0;
};

// Prepared statements of one connection, kept by their SQL text for reuse. A statement in
// use is out of the cache, so the same text may be prepared twice while nested.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db, std::size_t capacity = 64) : db_(db), capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  SqlResult<Statement> take(std::string_view sql);
  // Finalises every idle statement.
  void clear();
  std::size_t idle() const { return idle_.size(); }

 private:
  friend class Statement;
  void give_back(sqlite3_stmt* stmt, std::string key);

  sqlite3* db_;
  std::size_t capacity_;
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

// Runs SQL text of any number of statements, none with parameters.
SqlResult<void> execute_batch(sqlite3* db, std::string_view sql);

// Text as a SQL string literal: single quotes, inner single quotes doubled.
std::string sql_literal(std::string_view text);

}  // namespace orvan::core
