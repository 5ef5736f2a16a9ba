#include "orvan/core/storage/transaction.hpp"

#include <sqlite3.h>

#include "orvan/core/storage/statement.hpp"

namespace orvan::core {

std::expected<Transaction, SqliteError> Transaction::begin(sqlite3* db, Mode mode) {
  // The outer transaction already holds the write lock when it was begun immediate.
  const bool nested = sqlite3_get_autocommit(db) == 0;
  auto r = execute_batch(db, nested                    ? "SAVEPOINT orvan_step"
                             : mode == Mode::Immediate ? "BEGIN IMMEDIATE"
                                                       : "BEGIN");
  if (!r) return std::unexpected(r.error());
  return Transaction(db, nested);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, SqliteError> Transaction::commit() {
  if (db_ == nullptr)
    return std::unexpected(SqliteError::access("the transaction has already ended"));
  auto r = execute_batch(db_, nested_ ? "RELEASE orvan_step" : "COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  // A failed statement may already have ended the transaction (the outer one too).
  if (sqlite3_get_autocommit(db_) == 0)
    (void)execute_batch(db_, nested_ ? "ROLLBACK TO orvan_step; RELEASE orvan_step" : "ROLLBACK");
  db_ = nullptr;
}

}  // namespace orvan::core
