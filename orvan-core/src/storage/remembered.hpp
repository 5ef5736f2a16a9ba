#pragma once

// What a connection keeps between commands while the file stays as it was: table
// descriptions and the counts of found sets.
//
// The file is as it was while two numbers stand still: SQLite's data version (it moves
// when another connection commits) and the number of transactions this connection has
// committed, its schema changes among them (SQLite's commit hook counts them). Nothing is
// kept or used inside a transaction, so what a rollback undoes is never taken for the
// file's state.
//
// Asking SQLite for its data version opens a read transaction, which costs more than most
// of what is kept. Inside a `Database::Steady` scope (one command of the engine) it is
// asked once; after that only this connection's own commits are counted, so another
// connection's commit is seen by the next command.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

struct DataMark {
  std::int64_t data_version = -1;
  std::uint64_t own_commits = 0;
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
  // Open `Database::Steady` scopes, and whether the mark was taken inside them.
  int steady = 0;
  bool checked = false;
  // Transactions this connection has committed so far.
  std::uint64_t own_commits = 0;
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

}  // namespace orvan::core

struct sqlite3;

namespace orvan::core {

// Counts the commits of `db` into `kept`, which must outlive the connection.
void watch_own_commits(sqlite3* db, Remembered& kept);

// Whether what `kept` holds may be used now; when the file has changed since, it is
// forgotten and what is kept from now on belongs to the new state.
bool keeping(Database& db, Remembered& kept);

}  // namespace orvan::core
