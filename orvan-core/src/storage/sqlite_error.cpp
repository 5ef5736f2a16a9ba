#include "orvan/core/storage/sqlite_error.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

namespace orvan::core {

SqliteError SqliteError::engine(sqlite3* db, int rc) {
  SqliteError e;
  e.code = rc & 0xFF;
  e.extended = rc;
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    if (const char* m = sqlite3_errmsg(db); m != nullptr) e.message = m;
  }
  return e;
}

SqliteError SqliteError::code_only(int rc) {
  SqliteError e;
  e.code = rc & 0xFF;
  e.extended = rc;
  return e;
}

SqliteError SqliteError::access(std::string description) {
  SqliteError e;
  e.source = Source::Access;
  e.message = std::move(description);
  return e;
}

SqliteError SqliteError::no_rows() { return access("query returned no rows"); }

std::string SqliteError::description() const {
  if (source == Source::Access) return message.value_or("sqlite access failed");
  if (message) return *message;
  return fmt::format("{} (code {})", sqlite3_errstr(extended), extended);
}

}  // namespace orvan::core
