#include "storage/transaction.hpp"

#include <sqlite3.h>

#include "storage/statement.hpp"

namespace orvan::core {

std::expected<Transaction, SqliteError> Transaction::begin(sqlite3* db, Mode mode) {
  auto r = execute_batch(db, mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!r) return std::unexpected(r.error());
  return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

std::expected<void, SqliteError> Transaction::commit() {
  if (db_ == nullptr)
    return std::unexpected(SqliteError::access("the transaction has already ended"));
  auto r = execute_batch(db_, "COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  // A failed statement may already have ended the transaction.
  if (sqlite3_get_autocommit(db_) == 0) (void)execute_batch(db_, "ROLLBACK");
  db_ = nullptr;
}

}  // namespace orvan::core
