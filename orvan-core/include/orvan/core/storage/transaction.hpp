#pragma once

// One SQLite transaction on a connection: begun deferred (or immediate), committed once,
// rolled back when dropped without a commit. Begun while the connection already has a
// transaction open (a set of changes the engine holds together), it is a savepoint inside
// that one: its commit releases the savepoint and its rollback undoes only its own work.

#include <expected>

#include "orvan/core/storage/sqlite_error.hpp"

struct sqlite3;

namespace orvan::core {

class Transaction {
 public:
  enum class Mode : unsigned char { Deferred, Immediate };

  static std::expected<Transaction, SqliteError> begin(sqlite3* db, Mode mode = Mode::Deferred);

  Transaction(Transaction&& other) noexcept : db_(other.db_), nested_(other.nested_) {
    other.db_ = nullptr;
  }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, SqliteError> commit();
  // Rolls back now; dropping does the same.
  void rollback();

 private:
  Transaction(sqlite3* db, bool nested) : db_(db), nested_(nested) {}
  sqlite3* db_;
  bool nested_;
};

}  // namespace orvan::core
