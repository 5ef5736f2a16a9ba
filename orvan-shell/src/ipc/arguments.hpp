#pragma once

// Reading the named arguments of one IPC call. A missing or ill-typed argument is the
// call's argument error, a plain string naming the argument and the command:
//   invalid args `path` for command `open_database`: command open_database missing required key path
//   invalid args `factor` for command `set_zoom`: invalid type: string, expected a number
// The reason never quotes the value that was sent (it may be a password).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvan/core/json/codec.hpp"

namespace orvan::shell {

class Arguments {
 public:
  // `args` is the call's JSON object; anything else counts as an object without members.
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> text(std::string_view name) const;
  // Left out or null: none.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view name) const;
  // Any JSON number, integer or not.
  std::expected<double, std::string> number(std::string_view name) const;

  // A record read through its JSON description (the tree road).
  template <class T>
  std::expected<T, std::string> record(std::string_view name) const {
    const nlohmann::json* value = find(name);
    if (!value) return std::unexpected(missing(name));
    auto read = json::from_tree<T>(*value);
    if (!read) return std::unexpected(refused(name, read.error().message));
    return std::move(*read);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> optional_record(std::string_view name) const {
    const nlohmann::json* value = find(name);
    if (!value || value->is_null()) return std::optional<T>{};
    auto read = json::from_tree<T>(*value);
    if (!read) return std::unexpected(refused(name, read.error().message));
    return std::optional<T>(std::move(*read));
  }

  std::string_view command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view name) const;
  std::string missing(std::string_view name) const;
  std::string mismatch(std::string_view name, const nlohmann::json& found, std::string_view expected) const;
  std::string refused(std::string_view name, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

// The kind of a JSON value as a reason names it: "string", "integer", "floating point",
// "boolean", "map", "sequence", "null".
std::string_view kind_of(const nlohmann::json& value);

// A reader's refusal with the values it quoted taken out: "invalid type: string \"x\",
// expected u64" becomes "invalid type: string, expected u64", "unknown variant `X`,
// expected ..." becomes "unknown variant, expected ...".
std::string without_values(std::string_view reason);

}  // namespace orvan::shell
