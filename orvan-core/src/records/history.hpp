#pragma once

// The change history rows of one writing operation on one table, written inside its
// transaction into `_sys_history` and buffered in chunks. All rows of one operation carry
// one time, read once from SQLite. Values are kept as their JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identifier.hpp"
#include "storage/db_error.hpp"
#include "value.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::records {

// Who makes a change: the name the stamps and history show, and the user when known.
struct Author {
  std::string name;
  std::optional<std::int64_t> user_id;
};

// Whether the file has the history table.
DbResult<bool> carries_history(Database& db);

class Recorder {
 public:
  static DbResult<Recorder> begin(Database& db, const Identifier& table, Author by);

  void write(std::int64_t row, const std::optional<Identifier>& field,
             const std::optional<Value>& old_value, const std::optional<Value>& new_value,
             std::string_view kind);
  // One row per field with a value (old for "deleted", new otherwise), or one row
  // without a field when none has a value.
  void whole(std::int64_t row, const std::vector<std::pair<Identifier, Value>>& fields,
             std::string_view kind);
  DbResult<void> finish(Database& db);

 private:
  struct Pending {
    std::int64_t row;
    std::optional<std::string> field;
    std::optional<std::string> old_text;
    std::optional<std::string> new_text;
    std::string kind;
  };
  DbResult<void> flush(Database& db);

  std::string table_;
  Author by_;
  std::string at_;
  std::vector<Pending> pending_;
  Database* db_ = nullptr;
};

}  // namespace orvan::core::records
