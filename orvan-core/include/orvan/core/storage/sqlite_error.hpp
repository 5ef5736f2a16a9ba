#pragma once

// A failure of the SQLite engine, or of our access layer over it (a query that gave no
// row, a column of an unexpected type). Kept apart from `DbError` so that code needing
// only a connection (the collation, tests of other areas) does not pull in the rest.

#include <optional>
#include <string>

struct sqlite3;

namespace orvan::core {

struct SqliteError {
  enum class Source : unsigned char { Engine, Access };

  Source source = Source::Engine;
  int code = 0;      // primary result code (engine failures)
  int extended = 0;  // extended result code (engine failures)
  // The engine's own message, when it gave one; for access failures, the description.
  std::optional<std::string> message;
  // Of a failure of the file (I/O, a full or read-only disk, damage): the system's errno
  // SQLite met, and the connection's database file.
  int system_errno = 0;
  std::optional<std::string> file{};

  // The engine failure `rc` on `db`, with the connection's message when it has one that
  // belongs to this failure.
  static SqliteError engine(sqlite3* db, int rc);
  // An engine failure without a connection to ask (open failed before one existed).
  static SqliteError code_only(int rc);
  static SqliteError access(std::string description);
  static SqliteError no_rows();

  // What went wrong, in the engine's words where it gave some.
  std::string description() const;

  bool operator==(const SqliteError&) const = default;
};

}  // namespace orvan::core
