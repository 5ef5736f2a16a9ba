#pragma once

// Telling a byte copy of a database file from the file itself. A copy made outside the
// program (cp, a file manager) carries the original's `database_id`, and with it the
// original's folder in an offsite bucket: its pruning would delete the original's copies
// and its restore points would list them. So the file keeps, in its `_sys_meta` under
// "file_identity", where it was opened last: "{device}:{inode}:{path}". A file opened at
// another inode while the recorded path still holds the recorded inode with the same
// database id is a copy, and is given a new id of its own. A file moved, renamed or
// restored in place (the recorded file is gone or is no longer the same database) keeps
// its id.

#include <filesystem>
#include <optional>

namespace orvan::core {
class Database;
}

namespace orvan::app::backup {

// Run on the window's open, after the id was ensured: records where the file is and, when
// it finds itself a copy, gives it a new database id. Answers the original's path when it
// did. Every failure to read or write counts as nothing found: the file keeps its id.
std::optional<std::filesystem::path> claim_file(core::Database& db,
                                                const std::filesystem::path& path);

// Whether the closed file at `path` records itself, at its own device and inode, as where
// it was opened last: a backup records the database it was taken of.
bool opened_here_before(const std::filesystem::path& path);

// A database the program opens to work on is no longer a backup, whatever it was made
// from: it drops the stamps a copy of the program's own carries ("backup_taken_at",
// "backup_source", "backup_source_fingerprint"), so that only backups carry them and a
// copy of it, made anywhere, opens as a database. Run on the window's open, after a staged
// restore was applied. A failure to write leaves the stamps: nothing is reported.
void shed_backup_stamps(core::Database& db);

// Whether the closed file at `path`, which carries a backup's stamps, is a byte copy of a
// database restored before those stamps were shed: the file it records as where it was
// opened last is still there, with its identity and the very same stamps. A backup
// records the database it was taken of, which never carries the backup's own stamps.
bool copy_of_restored(const std::filesystem::path& path);

}  // namespace orvan::app::backup
