// The backups of what a window works in: how its automatic snapshots stand.

#include "ipc/commands_internal.hpp"

namespace orvan::shell::commands {

// Off the main thread: the window's session lock may be held by a long restore command.
Answer backup_status(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const auto status = (*state)->backup_status();
  if (!status) return refuse(status.error().text());
  return *status ? record(**status) : json_null();
}

}  // namespace orvan::shell::commands
