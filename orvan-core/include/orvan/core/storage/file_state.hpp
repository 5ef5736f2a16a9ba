#pragma once

// Whether the path of an open database still names the file its connection holds, as
// SQLite left it (see storage/file_watch.hpp), and the whole-file work that must not go
// into a file that is not.

#include <filesystem>
#include <optional>

struct sqlite3;

namespace orvan::core {

class Database;

enum class FileState {
  own,
  replaced,   // the path names another file, or none: another program renamed or moved it
  rewritten,  // the same file, written by another program
};

// Asked before each command: a stat and two small reads. A connection that cannot write is
// always `own`. A file found replaced or rewritten no longer has the log beside its path.
FileState file_state(Database& db);

// SQLite found the file of `db`, a connection of the process, damaged (SQLITE_CORRUPT):
// until it is opened again for a window (`Database::open_as_found`, `create`), nothing
// more is written into it. By the file's name, which every connection to it shares.
void note_damaged(sqlite3* db);
bool found_damaged(Database& db);

// Moves the log into the file and empties it; false when it could not (a reader holds
// part of it, or another program rewrote the file, which no checkpoint writes into).
bool empty_log(Database& db);

// Copies what the log of `held`'s file holds into the file (a passive checkpoint) on a
// short connection of its own at its path, which neither takes the writer's lock nor waits
// for readers: a long copy holds up no one. Nothing when another file is at the path now.
// Reports nothing; `held` itself is not used.
void copy_log_beside(Database& held);

// Removes the "-shm" beside `database`; a "-wal" there is renamed aside as "-wal.kept-N",
// never deleted: it would be replayed into whatever file takes the database's place.
void discard_journals(const std::filesystem::path& database);
// Renames the log `log` aside as "{log}.kept-N" (the first free N), or removes it when it
// is empty; the name it was kept under, none when it was removed or could not be moved.
std::optional<std::filesystem::path> set_log_aside(const std::filesystem::path& log);

}  // namespace orvan::core
