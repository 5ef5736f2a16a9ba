#pragma once

// The bodies of the IPC commands, one function each, grouped by concern in
// commands_*.cpp; the table in dispatch.cpp names them.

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

// windows, closing, version
Answer set_zoom(Shell&, const Call&);
Answer set_window_title(Shell&, const Call&);
Answer set_window_min_width(Shell&, const Call&);
Answer close_window(Shell&, const Call&);
Answer close_asking(Shell&, const Call&);
Answer close_cancelled(Shell&, const Call&);
Answer app_version(Shell&, const Call&);
Answer set_shell_words(Shell&, const Call&);
Answer print_page(Shell&, const Call&);

// dialogs and text files
Answer choose_database_to_open(Shell&, const Call&);
Answer choose_database_to_create(Shell&, const Call&);
Answer choose_import_file(Shell&, const Call&);
Answer choose_export_file(Shell&, const Call&);
Answer choose_template_to_save(Shell&, const Call&);
Answer choose_template_to_open(Shell&, const Call&);
Answer read_text_file(Shell&, const Call&);
Answer write_text_file(Shell&, const Call&);
Answer save_diagnostics(Shell&, const Call&);

// import: the choices that grant files, and the work on a granted file
Answer choose_import_folder(Shell&, const Call&);
Answer confirm_typed_import(Shell&, const Call&);
Answer preview_import(Shell&, const Call&);
Answer check_import(Shell&, const Call&);
Answer run_import(Shell&, const Call&);
Answer stop_import(Shell&, const Call&);

// the command channel and what a window works in
Answer execute(Shell&, const Call&);
Answer open_database(Shell&, const Call&);
Answer create_database(Shell&, const Call&);
Answer open_report(Shell&, const Call&);
Answer recent_databases(Shell&, const Call&);
Answer recent_databases_for_links(Shell&, const Call&);
Answer forget_recent_database(Shell&, const Call&);
Answer show_in_file_manager(Shell&, const Call&);
Answer take_arrivals(Shell&, const Call&);
Answer hand_over_link(Shell&, const Call&);
Answer connection_status(Shell&, const Call&);
Answer diagnostics_report(Shell&, const Call&);
Answer open_in_new_window(Shell&, const Call&);
Answer disconnect_from_host(Shell&, const Call&);

// the desk's side of sharing: pairing, the paired hosts, connecting
Answer pair_with_host(Shell&, const Call&);
Answer known_hosts(Shell&, const Call&);
Answer forget_known_host(Shell&, const Call&);
Answer connect_to_host(Shell&, const Call&);
// Ends the wait of the window's command to its host: true when one was waiting.
Answer stop_waiting(Shell&, const Call&);
// sharing the window's database on the LAN
Answer sharing_status(Shell&, const Call&);
Answer start_sharing(Shell&, const Call&);
Answer stop_sharing(Shell&, const Call&);
Answer begin_pairing(Shell&, const Call&);
Answer cancel_pairing(Shell&, const Call&);
Answer connected_desks(Shell&, const Call&);
Answer nearby_hosts(Shell&, const Call&);

// restore points of the window's database
Answer restore_points(Shell&, const Call&);
Answer examine_restore_point(Shell&, const Call&);
Answer stage_restore(Shell&, const Call&);
Answer cancel_restore(Shell&, const Call&);
Answer stop_restore(Shell&, const Call&);
// backups
Answer backup_status(Shell&, const Call&);

// links and link kinds
Answer open_link(Shell&, const Call&);
Answer open_external(Shell&, const Call&);
Answer link_kinds(Shell&, const Call&);
Answer add_link_kind(Shell&, const Call&);
Answer remove_link_kind(Shell&, const Call&);

// update check and text scale
Answer update_keeper(Shell&, const Call&);
Answer check_for_update(Shell&, const Call&);
Answer desktop_text_scale(Shell&, const Call&);

// web pages of reports
Answer choose_web_page(Shell&, const Call&);
Answer choose_web_template(Shell&, const Call&);
Answer save_web_page(Shell&, const Call&);
Answer web_page_saved_to(Shell&, const Call&);

}  // namespace orvan::shell::commands
