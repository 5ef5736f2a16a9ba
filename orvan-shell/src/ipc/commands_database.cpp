// The command channel, and what a window works in: opening, creating, the recent list,
// arrivals, new windows, the diagnostics report.

#include <fmt/core.h>

#include <filesystem>

#include "ipc/commands_internal.hpp"
#include "lifecycle.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/protocol/ipc.hpp"
#include "orvan/core/text/utf8.hpp"
#include "text_file.hpp"

namespace orvan::shell::commands {

// Looks the window up by its label on each call and gives back a shared pointer, so the state
// stays alive for the rest of the command even if the window closes meanwhile. Commands that use
// it return its error before they touch the state.
std::expected<std::shared_ptr<app::AppState>, JsonText> desk(Shell& shell, const Call& call) {
  auto state = shell.windows.state(call.label);
  if (!state) return std::unexpected(json_string("this window has closed"));
  return state;
}

JsonText error_value(const core::CommandError& error) {
  std::string text = json::to_text(error);
  // The answer must be UTF-8 to be JSON, and an error may carry a path with other bytes. In that
  // case the structured error is given up for a plain JSON string made from its text through
  // path_text.
  if (is_utf8(text)) return {std::move(text)};
  return json_string(path_text(error.text()));
}

namespace {

// A refusal may name the window that stands in the way. That window is brought forward as a side
// effect, and the calling page still gets the error.
std::unexpected<JsonText> refused(const app::WindowRefusal& refusal, Shell& shell) {
  if (refusal.holder) shell.host.bring_forward(*refusal.holder);
  return std::unexpected(error_value(app::to_command_error(refusal.error)));
}

Answer opened(Shell& shell, const std::expected<app::OpenReport, app::WindowRefusal>& report) {
  if (!report) return refused(report.error(), shell);
  return record(*report);
}

}  // namespace

// Runs in a fixed order: find the window's state, read the command, take the write grant if it is
// a CSV export, then execute. The grant has to be settled before execute, because the command is
// moved into that call.
Answer execute(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  auto command = core::execute_argument(call.args);
  if (!command) return refuse(command.error());
  // A CSV export writes a file the user chose: one choice in the dialog, one export.
  if (const auto* export_csv = command->get_if<core::command::ExportCsv>()) {
    // The grant is taken before the export runs and is not given back here if the export then
    // fails.
    if (!shell.grants.take_write(export_csv->path)) {
      return std::unexpected(error_value(core::CommandError::denied(app::not_chosen(export_csv->path))));
    }
  }
  const core::Answer answer = (*state)->execute(std::move(*command));
  if (!answer) return std::unexpected(error_value(answer.error()));
  return record(*answer);
}

Answer open_database(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  auto create_as = args.optional_text("createAs");
  if (!create_as) return refuse(create_as.error());
  app::OpenOptions options = app::OpenOptions::at(*path);
  // With createAs left out or null this assigns an empty optional, so the options name nothing to
  // create.
  options.create_as = *create_as;
  return opened(shell, shell.windows.open(call.label, options));
}

Answer create_database(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  auto name = args.text("displayName");
  if (!name) return refuse(name.error());
  return opened(shell, shell.windows.create(call.label, *path, *name));
}

Answer open_report(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const auto report = (*state)->report();
  // Having no report is an ordinary answer, sent as null, not an error.
  return report ? record(*report) : json_null();
}

Answer start_refusal(Shell& shell, const Call& call) {
  // Windows other than "main" get null even when the start failed. The stored refusal is not
  // cleared here, so asking again gives the same answer.
  if (call.label != "main" || !shell.start_refusal) return json_null();
  // An answer, not a refusal of this command: the journal has the open's failure already.
  return error_value(app::to_command_error(*shell.start_refusal));
}

Answer recent_databases(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  return record((*state)->recent_databases());
}

Answer recent_databases_for_links(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  return record((*state)->recent_databases_for_links());
}

Answer forget_recent_database(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  // The state comes before the arguments, so a closed window is answered as closed even when the
  // path is missing too.
  if (!state) return std::unexpected(state.error());
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  if (auto forgotten = (*state)->forget_recent(*path); !forgotten)
    return std::unexpected(error_value(app::to_command_error(forgotten.error())));
  return json_null();
}

// Off the main thread: the file manager's service may take a moment to answer.
Answer show_in_file_manager(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  const std::filesystem::path file(*path);
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined is answered like an
  // absent file. A folder is refused as well.
  if (!std::filesystem::is_regular_file(file, ec)) {
    return std::unexpected(error_value(core::CommandError::invalid(fmt::format("There is no database at {}.", *path),
                                                                   core::Said("file.noDatabaseAt", {{"path", *path}}))));
  }
  if (auto shown = shell.opener.show_item(file); !shown) {
    return std::unexpected(error_value(core::CommandError::invalid(
        fmt::format("The file manager could not show {}: {}", *path, shown.error()),
        core::Said("file.cannotShow", {{"path", *path}, {"why", shown.error()}}))));
  }
  return json_null();
}

Answer take_arrivals(Shell& shell, const Call& call) { return record(shell.windows.take_arrivals(call.label)); }

Answer hand_over_link(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto link = args.text("link");
  if (!link) return refuse(link.error());
  // The link goes to the window whose label comes back, and that window's page is told, not the
  // caller's. False tells the caller that no window took it.
  const auto holder = shell.windows.hand_over(call.label, *link);
  if (!holder) return json_bool(false);
  tell_page(shell, *holder);
  return json_bool(true);
}

Answer connection_status(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const auto connection = (*state)->connection();
  return connection ? record(*connection) : json_null();
}

Answer diagnostics_report(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const Arguments args(call.command, call.args);
  // The clock may be left out or null; the report is then made with an empty optional. A clock of
  // the wrong shape is still refused.
  auto clock = args.optional_record<app::WindowClock>("clock");
  if (!clock) return refuse(clock.error());
  return json_string((*state)->diagnostics_with_clock(shell.version, app::platform_text(), *clock));
}

// Ends in one of four ways: a refusal, null when there is no new window to make, an internal error
// when the native window fails, or the report of the database in its new window.
Answer open_in_new_window(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  auto made = shell.windows.open_new(call.label, app::OpenOptions::at(*path));
  if (!made) return refused(made.error(), shell);
  // The outer result holds an optional. An empty one means open_new succeeded without a label to
  // build a window for, so it must be checked before the double dereference below.
  if (!*made) return json_null();
  const auto& [label, report] = **made;
  if (auto window = shell.host.make_window(label, fmt::format("Orvanta | {}", report.display_name)); !window) {
    // open_new has already given out the label, so it is released here; otherwise it would be left
    // behind with no native window.
    release_window(shell, label);
    return std::unexpected(
        error_value(core::CommandError::internal(fmt::format("a new window could not be opened: {}", window.error()))));
  }
  // Comes after make_window has succeeded, so news is not started for a label that was just
  // released.
  start_news(shell, label);
  return record(report);
}

Answer disconnect_from_host(Shell& shell, const Call& call) {
  auto back = shell.windows.disconnect(call.label);
  if (!back) {
    if (back.error().holder) shell.host.bring_forward(*back.error().holder);
    // Unlike refused above, this sends the error's plain text and not the structured error value,
    // though the holder is brought forward in the same way.
    return refuse(back.error().error.text());
  }
  return json_null();
}

}  // namespace orvan::shell::commands
