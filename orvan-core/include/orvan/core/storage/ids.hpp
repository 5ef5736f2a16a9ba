#pragma once

// Record ids are never handed out twice in a file, not even after the record holding one
// was deleted: the change history is keyed by table and id, and a deleted record's history
// must not read as the next record's. The highest id a table ever gave is `last_id` of its
// `_sys_table_meta` row.
//
// An `IdWell` serves one writing operation on one table, inside that operation's
// transaction: open it, take and note ids while inserting, close it before the commit.
// A rolled-back operation leaves the mark as it was.

#include <cstdint>
#include <string>

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

class IdWell {
 public:
  // The larger of the stored mark (0 without a catalog row) and the table's largest id.
  static DbResult<IdWell> open(Database& db, const Identifier& table);

  // The next id; the caller writes the record with it.
  std::int64_t take();
  // A record put back under its old id: raises the mark when the id lies above it.
  void note(std::int64_t id);
  // Writes the raised mark back, never lowering a higher stored one; nothing when unmoved.
  DbResult<void> close(Database& db) &&;

  std::int64_t high_mark() const { return high_mark_; }
  bool moved() const { return moved_; }
  const std::string& table() const { return table_; }

 private:
  IdWell(std::string table, std::int64_t high) : table_(std::move(table)), high_mark_(high) {}
  std::string table_;
  std::int64_t high_mark_ = 0;
  bool moved_ = false;
};

}  // namespace orvan::core
