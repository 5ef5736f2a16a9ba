/*
 * Decides which commands must wait while the database is closed for maintenance, and builds the
 * errors that name who is holding it closed.
 */
#include "orvan/core/protocol/maintenance.hpp"

#include <algorithm>

#include "orvan/core/protocol/command.hpp"

namespace orvan::core {

// Sorts first because std::unique drops only neighbouring repeats: b, a, b becomes a, b.
MaintenanceState MaintenanceState::refused(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {false, std::nullopt, std::move(names)};
}

bool stopped_by_maintenance(const Command& command) {
  // Entering and leaving pass before the write check, so a closed database can still be reopened
  // by a command.
  if (command.is<command::EnterMaintenance>() || command.is<command::LeaveMaintenance>())
    return false;
  return command.facts().writes;
}

CommandError closed_for_maintenance(std::string_view holder) {
  return CommandError::invalid(
      fmt::format(
          "the database is closed for maintenance by {} — you can look, but changes must wait "
          "until it reopens",
          holder),
      Said("maintenance.closed", {{"holder", std::string(holder)}}));
}

CommandError already_closed(std::string_view holder) {
  return CommandError::conflict(
      fmt::format("the database is already closed for maintenance by {}", holder),
      Said("maintenance.alreadyClosed", {{"holder", std::string(holder)}}));
}

}  // namespace orvan::core
