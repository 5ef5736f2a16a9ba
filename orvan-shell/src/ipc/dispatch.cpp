/*
 * Finds the body for a page's command by name, runs it on the thread its table entry asks for and
 * hands the answer to a reply. answer_posted turns a posted body into arguments and calls
 * dispatch, which either runs the command before it returns or posts it as a job. Commands marked
 * Runs::window do either, depending on whether their window has queued work or works remotely.
 * dispatch leaves the reply for an unknown name to its caller. envelope wraps an answer as the
 * JSON object that tells success from failure.
 */
#include "orvan/shell/ipc/dispatch.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "orvan/app/fault.hpp"
#include "orvan/core/json/writer.hpp"
#include "ipc/commands_internal.hpp"

namespace orvan::shell {

namespace {

using namespace commands;

// One line per command: its exact name, where it runs, its body.
constexpr std::array table{
    CommandEntry{"execute", Runs::window, &execute},
    // it ends a wait on the host at once, from the window's thread
    CommandEntry{"stop_waiting", Runs::main, &stop_waiting},
    CommandEntry{"open_database", Runs::main, &open_database},
    CommandEntry{"create_database", Runs::main, &create_database},
    CommandEntry{"open_in_new_window", Runs::task, &open_in_new_window},
    CommandEntry{"open_report", Runs::main, &open_report},
    CommandEntry{"recent_databases", Runs::main, &recent_databases},
    CommandEntry{"recent_databases_for_links", Runs::main, &recent_databases_for_links},
    CommandEntry{"forget_recent_database", Runs::main, &forget_recent_database},
    CommandEntry{"show_in_file_manager", Runs::task, &show_in_file_manager},
    CommandEntry{"take_arrivals", Runs::main, &take_arrivals},
    CommandEntry{"hand_over_link", Runs::main, &hand_over_link},
    CommandEntry{"connection_status", Runs::main, &connection_status},
    CommandEntry{"disconnect_from_host", Runs::task, &disconnect_from_host},
    // They dial a host or wait on the desktop's secret store: never on the window's thread.
    CommandEntry{"connect_to_host", Runs::task, &connect_to_host},
    CommandEntry{"pair_with_host", Runs::task, &pair_with_host},
    CommandEntry{"known_hosts", Runs::task, &known_hosts},
    CommandEntry{"forget_known_host", Runs::task, &forget_known_host},
    CommandEntry{"diagnostics_report", Runs::main, &diagnostics_report},
    // They read and copy whole database files: never on the window's own thread.
    CommandEntry{"restore_points", Runs::task, &restore_points},
    CommandEntry{"examine_restore_point", Runs::task, &examine_restore_point},
    CommandEntry{"stage_restore", Runs::task, &stage_restore},
    CommandEntry{"cancel_restore", Runs::task, &cancel_restore},
    // it asks the window's examination or staging to stop, at once
    CommandEntry{"stop_restore", Runs::main, &stop_restore},
    CommandEntry{"backup_status", Runs::task, &backup_status},
    CommandEntry{"set_zoom", Runs::main, &set_zoom},
    CommandEntry{"set_window_title", Runs::main, &set_window_title},
    CommandEntry{"set_window_min_width", Runs::main, &set_window_min_width},
    CommandEntry{"close_window", Runs::main, &close_window},
    CommandEntry{"close_asking", Runs::main, &close_asking},
    CommandEntry{"close_cancelled", Runs::main, &close_cancelled},
    CommandEntry{"app_version", Runs::main, &app_version},
    CommandEntry{"set_shell_words", Runs::main, &set_shell_words},
    CommandEntry{"print_page", Runs::main, &print_page},
    CommandEntry{"choose_database_to_open", Runs::task, &choose_database_to_open},
    CommandEntry{"choose_database_to_create", Runs::task, &choose_database_to_create},
    CommandEntry{"choose_import_file", Runs::task, &choose_import_file},
    CommandEntry{"choose_import_folder", Runs::task, &choose_import_folder},
    CommandEntry{"confirm_typed_import", Runs::task, &confirm_typed_import},
    CommandEntry{"preview_import", Runs::task, &preview_import},
    CommandEntry{"check_import", Runs::task, &check_import},
    CommandEntry{"run_import", Runs::task, &run_import},
    CommandEntry{"stop_import", Runs::main, &stop_import},
    CommandEntry{"choose_export_file", Runs::task, &choose_export_file},
    CommandEntry{"choose_template_to_save", Runs::task, &choose_template_to_save},
    CommandEntry{"choose_template_to_open", Runs::task, &choose_template_to_open},
    CommandEntry{"read_text_file", Runs::main, &read_text_file},
    CommandEntry{"write_text_file", Runs::main, &write_text_file},
    CommandEntry{"save_diagnostics", Runs::task, &save_diagnostics},
    CommandEntry{"open_link", Runs::main, &open_link},
    CommandEntry{"open_external", Runs::main, &open_external},
    CommandEntry{"link_kinds", Runs::main, &link_kinds},
    CommandEntry{"add_link_kind", Runs::main, &add_link_kind},
    CommandEntry{"remove_link_kind", Runs::main, &remove_link_kind},
    CommandEntry{"update_keeper", Runs::main, &update_keeper},
    CommandEntry{"check_for_update", Runs::blocking, &check_for_update},
    CommandEntry{"desktop_text_scale", Runs::blocking, &desktop_text_scale},
    // web pages: a long report is written off the window's thread
    CommandEntry{"choose_web_page", Runs::task, &choose_web_page},
    CommandEntry{"choose_web_template", Runs::task, &choose_web_template},
    CommandEntry{"save_web_page", Runs::task, &save_web_page},
    CommandEntry{"web_page_saved_to", Runs::main, &web_page_saved_to},
    // sharing: the network set-up and the wait for the server's threads stay off the window's thread
    CommandEntry{"sharing_status", Runs::task, &sharing_status},
    CommandEntry{"start_sharing", Runs::task, &start_sharing},
    CommandEntry{"stop_sharing", Runs::task, &stop_sharing},
    CommandEntry{"begin_pairing", Runs::task, &begin_pairing},
    CommandEntry{"cancel_pairing", Runs::task, &cancel_pairing},
    CommandEntry{"connected_desks", Runs::main, &connected_desks},
    // it listens on the network for seconds
    CommandEntry{"nearby_hosts", Runs::task, &nearby_hosts},
};

}  // namespace

// The span views a constant with static storage, so it and pointers to its entries stay valid for
// the whole run.
std::span<const CommandEntry> command_table() { return table; }

JsonText json_null() { return {"null"}; }
// The text is encoded as a JSON string here, so callers pass it raw; encoding it beforehand would
// do it twice.
JsonText json_string(std::string_view text) { return {json::string_json(text)}; }
JsonText json_bool(bool value) { return {value ? "true" : "false"}; }
JsonText json_number(double value) {
  std::string out;
  json::Writer(&out).number(value);
  return {std::move(out)};
}

// The text is spliced in as it is, so it must already be valid JSON: json_null() gives
// {"ok":null}, and a refusal with the text no gives {"err":"no"}.
std::string envelope(const Answer& answer) {
  return (answer ? "{\"ok\":" + answer->text : "{\"err\":" + answer.error().text) + "}";
}

// The name must match exactly, case included; nullptr means there is no such command. The pointer
// leads into the static table, so a posted job may keep it.
const CommandEntry* find_command(std::string_view name) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::string unknown_command(std::string_view name) { return fmt::format("command {} not found", name); }

// The answer dispatch gives when a body faulted or left no answer, so the page is not left
// waiting.
std::string task_failed(std::string_view name) {
  return fmt::format("the command {} stopped before it could answer", name);
}

namespace {

// The line of a window's commands on the task runtime.
std::string window_line(const std::string& label) { return "window " + label; }

// True when a Runs::window command has to be queued. A busy line comes first: while earlier
// commands of the window are still on it, running a new one directly would let it overtake them.
// Otherwise a window that works remotely goes off the thread, and a label with no state counts as
// local.
bool off_the_window(Shell& shell, const Call& call) {
  if (shell.tasks.line_busy(window_line(call.label))) return true;
  auto state = shell.windows.state(call.label);
  return state && state->works_remotely();
}

}  // namespace

// Returns false only for an unknown name, and then without calling the reply, so the caller must
// answer. True means the reply was called already or is left to a posted job.
bool dispatch(Shell& shell, Call call, Reply reply) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  // These run on the caller's thread and reply before dispatch returns, so a slow body here holds
  // that thread up.
  if (entry->runs == Runs::main || (entry->runs == Runs::window && !off_the_window(shell, call))) {
    reply(entry->body(shell, call));
    return true;
  }
  // Built before `call` is moved into the job below, which would leave the label empty or
  // unspecified. Other kinds have no line and leave it empty.
  const std::string line = entry->runs == Runs::window ? window_line(call.label) : std::string();
  // The call and the reply sit behind shared pointers, so the job can be copied even if they
  // cannot, and copies share the same ones. The shell is held by reference and must outlive the
  // job.
  auto job = [&shell, entry, call = std::make_shared<Call>(std::move(call)),
              reply = std::make_shared<Reply>(std::move(reply))] {
    // Empty until the body returns, which tells a body that never answered from one that answered
    // with an error.
    std::optional<Answer> answer;
    // A fault inside a body is journaled by the guard; the page still gets its answer.
    if (!app::run_guarded([&] { answer = entry->body(shell, *call); }) || !answer) {
      answer = std::unexpected(json_string(task_failed(entry->name)));
    }
    (*reply)(std::move(*answer));
  };
  // Jobs in one window's line keep their order, while different windows have different lines.
  // Runs::task and Runs::blocking go to their own runtimes with no line, so nothing here orders
  // them. Runs::main was answered above and does not get this far.
  if (entry->runs == Runs::window) shell.tasks.post_in_line(line, std::move(job));
  else (entry->runs == Runs::task ? shell.tasks : shell.blocking).post(std::move(job));
  return true;
}

// An empty body counts as an object without arguments. Parsing has exceptions turned off, so
// malformed JSON comes back as discarded and is replaced by an empty object; the command still
// runs and judges for itself what is absent.
void answer_posted(Shell& shell, std::string label, std::string name, std::string_view body, Reply reply) {
  nlohmann::json args = nlohmann::json::parse(body.empty() ? std::string_view("{}") : body, nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::object();
  // dispatch takes over the reply it is given, yet one is still needed here if the name is
  // unknown. Sharing it serves both paths, and only one of them uses it.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // Copied because `name` is moved into the call before the failure text needs it.
  const std::string wanted = name;
  if (!dispatch(shell, Call{std::move(name), std::move(label), std::move(args)}, [shared](Answer a) { (*shared)(std::move(a)); })) {
    (*shared)(std::unexpected(json_string(unknown_command(wanted))));
  }
}

}  // namespace orvan::shell
