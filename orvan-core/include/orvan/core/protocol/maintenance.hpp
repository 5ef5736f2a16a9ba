#pragma once

// Closing a database for maintenance: while one person holds it closed, everyone else may
// read but not change records, the schema or the text styles. The holder lives in the
// engine; this module gives the answer of enter_maintenance and leave_maintenance, the
// two refusals the engine words, and which commands the closed database stops.
//
// JSON: {"on":true,"holder":"Ann","blocking":[]}, holder null when none; read with holder
// absent or null, or from an array of the three values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/command_error.hpp"

namespace orvan::core {

class Command;

struct MaintenanceState {
  bool on = false;                    // the database is closed after the command
  std::optional<std::string> holder;  // who holds it closed; none when not `on`
  // When closing was refused: the other people holding records open, each once, sorted
  // by their bytes. Empty otherwise.
  std::vector<std::string> blocking;

  // Open: on false, no holder, nobody blocking.
  static MaintenanceState open() { return {}; }
  // Closed by `holder`.
  static MaintenanceState closed_by(std::string holder) { return {true, std::move(holder), {}}; }
  // Closing refused because of these lease holders' names (sorted and made unique here).
  static MaintenanceState refused(std::vector<std::string> names);

  bool operator==(const MaintenanceState&) const = default;
};

// Whether a closed database holds `command` back from anyone but the holder: every
// command whose need changes the database (Change, Schema, Styles) except entering and
// leaving maintenance themselves.
bool stopped_by_maintenance(const Command& command);

// The gate's refusal: Invalid "the database is closed for maintenance by {holder} — you
// can look, but changes must wait until it reopens", "maintenance.closed" {holder}.
CommandError closed_for_maintenance(std::string_view holder);

// enter_maintenance while another person holds it: Conflict "the database is already
// closed for maintenance by {holder}", "maintenance.alreadyClosed" {holder}.
CommandError already_closed(std::string_view holder);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::MaintenanceState> {
  static constexpr std::string_view expecting = "struct MaintenanceState";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("on", &core::MaintenanceState::on),
                      optional("holder", &core::MaintenanceState::holder),
                      required("blocking", &core::MaintenanceState::blocking));
};

}  // namespace orvan::json
