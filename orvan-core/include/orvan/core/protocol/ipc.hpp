#pragma once

// The protocol as the pages meet it through the IPC command "execute": the command read
// from the call's argument "command" (already parsed, so members come by name and a
// repeated member keeps its last value), and the error value a failed call rejects with.
// Only this module's source brings in the parsed-document library.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/command_error.hpp"

namespace orvan::core {

// The command in `arguments`, the JSON object of an "execute" call. Every failure is the
// call's failure text: "invalid args `command` for command `execute`: {reason}", where
// the reason is "command execute missing required key command" or the reader's message.
std::expected<Command, std::string> execute_argument(const nlohmann::json& arguments);

// The failure of an "execute" call that carried raw bytes instead of a JSON object.
std::string execute_bytes_refusal();

// The command as a JSON value: "command" and, for kinds with arguments, "args".
nlohmann::json command_value(const Command& command);

// What a failed IPC call rejects with: the error's JSON object; should the error hold
// text that cannot be a JSON value, a JSON string saying so instead.
nlohmann::json ipc_error_value(const CommandError& error);

}  // namespace orvan::core
