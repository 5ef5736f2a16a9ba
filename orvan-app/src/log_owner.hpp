#pragma once

// Which file the log beside a database belongs to, kept in the database's lock file while
// it is open: one line, "log {device} {inode} of {device} {inode}\n", the log's and the
// database file's. SQLite's log names no file, and a window killed after another file took
// the database's place leaves its log beside the path, where the next opening would apply
// it to the file there now. The next opening, holding the lock, reads the line first: a
// log that is the one noted, beside a file that is not the one noted, is set aside.

#include <filesystem>
#include <optional>

namespace orvan::app {

// Before the database at `database` is opened, with its lock file `lock` held: the log
// beside it, when the line in `lock` says it belongs to another file, is renamed aside
// (its index removed). The name it was kept under; none when nothing was set aside.
std::optional<std::filesystem::path> set_aside_log_of_another(const std::filesystem::path& database,
                                                              int lock);

// Once the database at `database` is open and its log beside it: writes the line into
// `lock`. Reports nothing: without the line, a log is applied as SQLite would.
void note_log_owner(const std::filesystem::path& database, int lock);
// Once the log is let go of (the database closed, or its file found replaced): removes the
// line, so a log another program makes there later, whatever its inode, is never taken
// for it.
void forget_log_owner(int lock);

}  // namespace orvan::app
