#pragma once

// Small statement helpers shared by the users module's own sources; not for other
// modules.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core::users_detail {

using core::each_row;

// The single integer of a one-row statement (a count).
inline DbResult<std::int64_t> single_integer(Statement& st) {
  if (auto r = st.row(); !r) return std::unexpected(DbError(r.error()));
  auto n = st.integer(0);
  if (!n) return std::unexpected(DbError(n.error()));
  return *n;
}

// A column read, its failure made a storage error.
template <class T>
DbResult<T> column(SqlResult<T> read) {
  if (!read) return std::unexpected(DbError(read.error()));
  return std::move(*read);
}

// A savepoint, so that several writes land together whether or not the caller has a
// transaction open; rolled back when dropped without `commit`. Outside a transaction it
// takes the write lock at once: a read first would keep the busy timeout from waiting
// for another connection's edit when the first write comes.
class Savepoint {
 public:
  static DbResult<Savepoint> begin(Database& db) {
    const bool outermost = sqlite3_get_autocommit(db.handle()) != 0;
    if (auto r = db.execute(outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT users_write"); !r)
      return std::unexpected(r.error());
    return Savepoint(db, outermost);
  }
  Savepoint(Savepoint&& o) noexcept : db_(o.db_), outermost_(o.outermost_) { o.db_ = nullptr; }
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint() {
    if (db_ == nullptr) return;
    if (!outermost_) (void)db_->execute("ROLLBACK TO users_write; RELEASE users_write");
    // A failed statement may already have ended the transaction.
    else if (sqlite3_get_autocommit(db_->handle()) == 0)
      (void)db_->execute("ROLLBACK");
  }
  DbResult<void> commit() {
    auto r = db_->execute(outermost_ ? "COMMIT" : "RELEASE users_write");
    if (r) db_ = nullptr;
    return r;
  }

 private:
  Savepoint(Database& db, bool outermost) : db_(&db), outermost_(outermost) {}
  Database* db_;
  bool outermost_;
};

}  // namespace orvan::core::users_detail
