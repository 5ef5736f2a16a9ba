#pragma once

// The bodies of the IPC commands, one function each, declared from the command table
// (commands.def) that dispatch.cpp makes its table from.

#include "ipc/arguments.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/shell/ipc/dispatch.hpp"
#include "orvan/shell/shell.hpp"

namespace orvan::shell::commands {

// An argument failure or a body's plain-string failure, as the page's error value.
inline std::unexpected<JsonText> refuse(std::string_view text) { return std::unexpected(json_string(text)); }

// A record through its JSON description.
template <class T>
JsonText record(const T& value) {
  return {json::to_text(value)};
}

// The calling window's state, or the failure every such command answers when it is gone:
// "this window has closed".
std::expected<std::shared_ptr<app::AppState>, JsonText> desk(Shell& shell, const Call& call);

// A command error as the page's error value; should it hold text that is not UTF-8, its
// display text instead, made safe.
JsonText error_value(const core::CommandError& error);

// One body per line of the command table, grouped by concern in commands_*.cpp.
#define ORVAN_SHELL_TYPES(module, names)
#define ORVAN_SHELL_COMMAND(name, runs, args, answer) Answer name(Shell&, const Call&);
#include "ipc/commands.def"
#undef ORVAN_SHELL_TYPES
#undef ORVAN_SHELL_COMMAND

}  // namespace orvan::shell::commands
