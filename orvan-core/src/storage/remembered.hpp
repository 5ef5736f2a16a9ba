#pragma once

// What a connection keeps between commands while the file stays as it was: table
// descriptions and the counts of found sets.
//
// The file is as it was while three numbers stand still: SQLite's data version (it moves
// when another connection commits), its schema version (any schema change), and the
// number of rows this connection has inserted, changed or deleted (it never goes back,
// not even on a rollback). Nothing is kept or used inside a transaction, so what a
// rollback undoes is never taken for the file's state.
//
// Asking SQLite for the first two opens a read transaction, which costs more than most
// of what is kept. Inside a `Database::Steady` scope (one command of the engine) they are
// asked once; after that only this connection's own changes are looked for (its pager's
// data version and change count, read from memory), so another connection's commit is
// seen by the next command.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "schema/table_def.hpp"
#include "value.hpp"

namespace orvan::core {

struct DataMark {
  std::int64_t data_version = -1;
  std::int64_t schema_version = -1;
  std::int64_t own_changes = -1;
  bool operator==(const DataMark&) const = default;
};

struct Remembered {
  struct Count {
    std::string sql;
    std::vector<SqlValue> params;
    std::uint64_t n = 0;
  };
  // More finds than this between two changes start the list afresh.
  static constexpr std::size_t most_counts = 32;

  DataMark mark;
  // Open `Database::Steady` scopes, and whether the mark was taken inside them; the
  // pager's own data version when it was.
  int steady = 0;
  bool checked = false;
  unsigned own_version = 0;
  std::unordered_map<std::string, TableDef> descriptions;
  std::vector<Count> counts;
  // Per table, the fields that have an index in the text collation.
  std::unordered_map<std::string, std::set<std::string>> collated;
  // Per table, its columns and what to read its records from.
  std::unordered_map<std::string, std::vector<std::string>> columns;
  std::unordered_map<std::string, std::string> targets;

  void forget() {
    descriptions.clear();
    counts.clear();
    collated.clear();
    columns.clear();
    targets.clear();
  }
};

class Database;

// Whether what `kept` holds may be used now; when the file has changed since, it is
// forgotten and what is kept from now on belongs to the new state.
bool keeping(Database& db, Remembered& kept);

}  // namespace orvan::core
