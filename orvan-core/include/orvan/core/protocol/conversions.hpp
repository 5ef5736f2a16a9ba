#pragma once

// The storage errors turned into the `CommandError` a command answers with; the upper
// packages convert their own errors at their edges, through these for what they carry of
// storage. The conversions take the error by value, never fail and touch no state.
//
// A `Said` survives only into the kinds that carry one (NotFound, Conflict, Invalid,
// Denied); an edit's position only into Conflict and Invalid. Nested Said and At layers
// apply from the innermost outwards, so the outermost message and position win.

#include <filesystem>
#include <optional>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

// The storage conversion: the engine's for every failing storage call, the LAN host's,
// and the application conversion's for its storage errors.
CommandError to_command_error(DbError error);

// A backup or restore failure: a full or read-only disk, or a file the program may not
// write, as those refusals; else Invalid with its `backup_said`.
CommandError to_command_error(BackupError error);
// What the user is told of a backup or restore failure: the words of a full or read-only
// disk, of a file the program cannot open, or the backup's own sentence; never bare.
Said backup_said(const BackupError& error);

// SQLite found the database file damaged: nothing more is saved into it until it is
// opened again.
CommandError file_damaged();

// A failure met outside SQLite on `path`, by its errno, when the user can do something about
// it: a full disk or quota, a read-only disk, no permission. None for any other code.
std::optional<CommandError> io_refusal(int code, const std::filesystem::path& path);

}  // namespace orvan::core
