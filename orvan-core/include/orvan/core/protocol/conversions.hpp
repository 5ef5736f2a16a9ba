#pragma once

// Every other area's error turned into the `CommandError` a command answers with. The
// conversions take the error by value, never fail and touch no state.
//
// A `Said` survives only into the kinds that carry one (NotFound, Conflict, Invalid,
// Denied); an edit's position only into Conflict and Invalid. Nested Said and At layers
// apply from the innermost outwards, so the outermost message and position win.

#include "orvan/core/protocol/app_error.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/protocol/import_error.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

// The storage conversion: the engine's for every failing storage call, the LAN host's,
// and the application conversion's for its storage errors.
CommandError to_command_error(DbError error);

// For the IPC commands "open_database", "create_database" and "open_in_new_window".
CommandError to_command_error(app::AppError error);
// What the user is told of a backup or restore failure: the words of a full or read-only
// disk, of a file the program cannot open, or the backup's own sentence; never bare.
Said backup_said(const BackupError& error);

// For "pair_with_host" and "connect_to_host": always Invalid.
CommandError to_command_error(app::SharingError error);

// For the import IPC commands: always Invalid without a message, except a refused
// command met while importing, which passes unchanged.
CommandError to_command_error(app::ImportError error);
CommandError to_command_error(import::ImportError error);

}  // namespace orvan::core
