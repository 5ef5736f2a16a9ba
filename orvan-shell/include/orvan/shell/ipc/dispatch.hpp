#pragma once

// The table of IPC commands and the dispatcher over it. A call names a command exactly
// (byte for byte), carries one JSON object of named arguments, and comes from a window
// whose label the shell knows; the page never sends it. The answer is an ok value or an
// error value, each one JSON value: a plain message string, or an error object such as a
// `CommandError`.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvan::shell {

struct Shell;

// One JSON value as the JSON layer wrote it, so records keep their members' order.
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

JsonText json_null();
JsonText json_string(std::string_view text);
JsonText json_bool(bool value);
JsonText json_number(double value);

using Answer = std::expected<JsonText, JsonText>;

// The text the page's channel receives: {"ok":value} or {"err":value}.
std::string envelope(const Answer& answer);
using Reply = std::function<void(Answer)>;

struct Call {
  std::string command;
  std::string label;  // the calling window
  nlohmann::json args = nlohmann::json::object();
};

// main: on the GTK main thread before the call returns; task: on the task runtime;
// blocking: on the runtime's blocking pool (network, desktop tools); window: on the main
// thread while the window works in a database of its own, and in the window's line on the
// task runtime while it works in one another computer shares (or while that line still has
// work), so that a host which does not answer never holds the window's thread.
enum class Runs { main, task, blocking, window };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  Answer (*body)(Shell&, const Call&);
};

std::span<const CommandEntry> command_table();

// The command named exactly `name`, or none.
const CommandEntry* find_command(std::string_view name);

// Runs the call: a main command at once, the others on their pool; `reply` is called once,
// on whichever thread finished (the window host carries it where it must go). False, and
// no reply, when the name is no command of the table.
bool dispatch(Shell& shell, Call call, Reply reply);

// A call as a window posts it, named by its address and with its arguments as the body's
// JSON object (an empty or unreadable body counts as no arguments): dispatched, and a name
// that is no command answered with `unknown_command`. `reply` is called once.
void answer_posted(Shell& shell, std::string label, std::string name, std::string_view body, Reply reply);

// The framework's answer to a name that is no command: "command {name} not found".
std::string unknown_command(std::string_view name);

// The answer of an asynchronous command whose body failed inside the program.
std::string task_failed(std::string_view name);

}  // namespace orvan::shell
