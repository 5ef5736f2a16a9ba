#include "orvan/shell/ipc/dispatch.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "orvan/app/base/fault.hpp"
#include "orvan/core/json/writer.hpp"
#include "ipc/commands_internal.hpp"

namespace orvan::shell {

namespace {

using namespace commands;

// One line per command, from the command table.
constexpr std::array table{
#define ORVAN_SHELL_TYPES(module, names)
#define ORVAN_SHELL_COMMAND(name, runs, args, answer) CommandEntry{#name, Runs::runs, &name},
#include "ipc/commands.def"
#undef ORVAN_SHELL_TYPES
#undef ORVAN_SHELL_COMMAND
};

}  // namespace

std::span<const CommandEntry> command_table() { return table; }

JsonText json_null() { return {"null"}; }
JsonText json_string(std::string_view text) { return {json::string_json(text)}; }
JsonText json_bool(bool value) { return {value ? "true" : "false"}; }
JsonText json_number(double value) {
  std::string out;
  json::Writer(&out).number(value);
  return {std::move(out)};
}

std::string envelope(const Answer& answer) {
  return (answer ? "{\"ok\":" + answer->text : "{\"err\":" + answer.error().text) + "}";
}

const CommandEntry* find_command(std::string_view name) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::string unknown_command(std::string_view name) { return fmt::format("command {} not found", name); }

std::string task_failed(std::string_view name) {
  return fmt::format("the command {} stopped before it could answer", name);
}

namespace {

// The line of a window's commands on the task runtime.
std::string window_line(const std::string& label) { return "window " + label; }

bool off_the_window(Shell& shell, const Call& call) {
  if (shell.tasks.line_busy(window_line(call.label))) return true;
  auto state = shell.windows.state(call.label);
  return state && state->works_remotely();
}

}  // namespace

bool dispatch(Shell& shell, Call call, Reply reply) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->runs == Runs::main || (entry->runs == Runs::window && !off_the_window(shell, call))) {
    reply(entry->body(shell, call));
    return true;
  }
  const std::string line = entry->runs == Runs::window ? window_line(call.label) : std::string();
  auto job = [&shell, entry, call = std::make_shared<Call>(std::move(call)),
              reply = std::make_shared<Reply>(std::move(reply))] {
    std::optional<Answer> answer;
    // A fault inside a body is journaled by the guard; the page still gets its answer.
    if (!app::run_guarded([&] { answer = entry->body(shell, *call); }) || !answer) {
      answer = std::unexpected(json_string(task_failed(entry->name)));
    }
    (*reply)(std::move(*answer));
  };
  if (entry->runs == Runs::window) shell.tasks.post_in_line(line, std::move(job));
  else (entry->runs == Runs::task ? shell.tasks : shell.blocking).post(std::move(job));
  return true;
}

void answer_posted(Shell& shell, std::string label, std::string name, std::string_view body, Reply reply) {
  nlohmann::json args = nlohmann::json::parse(body.empty() ? std::string_view("{}") : body, nullptr, false);
  if (args.is_discarded()) args = nlohmann::json::object();
  auto shared = std::make_shared<Reply>(std::move(reply));
  const std::string wanted = name;
  if (!dispatch(shell, Call{std::move(name), std::move(label), std::move(args)}, [shared](Answer a) { (*shared)(std::move(a)); })) {
    (*shared)(std::unexpected(json_string(unknown_command(wanted))));
  }
}

}  // namespace orvan::shell
