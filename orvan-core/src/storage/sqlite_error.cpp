#include "orvan/core/storage/sqlite_error.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "orvan/core/storage/file_state.hpp"

namespace orvan::core {

namespace {

// The errno a failing call of the connection met. SQLite notes it for the connection only
// when a statement fails, not when a commit writing its log does; each of its files keeps
// its own last one.
int errno_of(sqlite3* db) {
  if (const int e = sqlite3_system_errno(db); e != 0) return e;
  for (int which : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
    sqlite3_file* file = nullptr;
    int e = 0;
    if (sqlite3_file_control(db, "main", which, &file) == SQLITE_OK && file != nullptr &&
        file->pMethods != nullptr &&
        file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK && e != 0)
      return e;
  }
  return 0;
}

}  // namespace

SqliteError SqliteError::engine(sqlite3* db, int rc) {
  SqliteError e;
  e.code = rc & 0xFF;
  e.extended = rc;
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    if (const char* m = sqlite3_errmsg(db); m != nullptr) e.message = m;
  }
  if (db != nullptr && (e.code == SQLITE_IOERR || e.code == SQLITE_FULL ||
                        e.code == SQLITE_READONLY || e.code == SQLITE_CORRUPT)) {
    e.system_errno = errno_of(db);
    if (const char* f = sqlite3_db_filename(db, "main"); f != nullptr && *f != '\0') e.file = f;
  }
  // Whichever road met it: the file takes nothing more until it is opened again.
  if (db != nullptr && e.code == SQLITE_CORRUPT) note_damaged(db);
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
