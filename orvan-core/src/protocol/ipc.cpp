/*
 * Translates between the JSON of the `execute` IPC call and the core types: the argument into a
 * Command, and commands and errors back into JSON trees.
 */
#include "orvan/core/protocol/ipc.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "orvan/core/json/tree.hpp"

namespace orvan::core {

namespace {

constexpr std::string_view command_name = "execute";
constexpr std::string_view argument_name = "command";

// A missing key, for example, reads "invalid args `command` for command `execute`: command execute
// missing required key command".
std::string wrapped(std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", argument_name, command_name, reason);
}

}  // namespace

std::expected<Command, std::string> execute_argument(const nlohmann::json& arguments) {
  // at() below throws on a missing key or a value that is no object, so both are turned away here.
  // A null under the key passes and is left to from_tree.
  if (!arguments.is_object() || !arguments.contains(argument_name)) {
    return std::unexpected(
        wrapped(fmt::format("command {} missing required key {}", command_name, argument_name)));
  }
  auto command = json::from_tree<Command>(arguments.at(std::string(argument_name)));
  if (!command) return std::unexpected(wrapped(command.error().message));
  return std::move(*command);
}

std::string execute_bytes_refusal() {
  return wrapped(
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                  command_name, argument_name));
}

nlohmann::json command_value(const Command& command) { return json::to_tree(command); }

nlohmann::json ipc_error_value(const CommandError& error) {
  nlohmann::json value = json::to_tree(error);
  // Our writer copies text bytes as they are; only bytes that are not UTF-8 fail here.
  if (value.is_discarded()) {
    // The result is then a plain JSON string instead of an object.
    return nlohmann::json(
        "the error could not be written as JSON: it holds text that is not UTF-8");
  }
  return value;
}

}  // namespace orvan::core
