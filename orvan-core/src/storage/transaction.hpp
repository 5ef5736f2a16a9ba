#pragma once

// One SQLite transaction on a connection: begun deferred (or immediate), committed once,
// rolled back when dropped without a commit.

#include <expected>

#include "storage/sqlite_error.hpp"

struct sqlite3;

namespace orvan::core {

class Transaction {
 public:
  enum class Mode : unsigned char { Deferred, Immediate };

  static std::expected<Transaction, SqliteError> begin(sqlite3* db, Mode mode = Mode::Deferred);

  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, SqliteError> commit();
  // Rolls back now; dropping does the same.
  void rollback();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace orvan::core
