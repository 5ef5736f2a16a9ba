#pragma once

// The failed answer to a command, in six kinds. Four of them may carry the `Said` the
// pages word in the user's language beside the English text; Conflict and Invalid may
// name the 0-based position of the failing edit of a batch.
//
// JSON: {"error":"<kind>","data":{fields in order}}: "said" always written (null when
// none), "at" left out when none. Read from either member order, unknown members
// skipped, or from ["<kind>",{…}]; "data" must be an object.

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"

namespace orvan::core {

namespace command_error {
struct NotFound {
  std::string what;
  std::optional<Said> said;
  bool operator==(const NotFound&) const = default;
};
struct Conflict {
  std::string what;
  std::optional<Said> said;
  std::optional<std::uint64_t> at;
  bool operator==(const Conflict&) const = default;
};
struct Stale {
  std::string table;
  std::vector<std::int64_t> rows;  // the `_id`s that changed since the caller read them
  bool operator==(const Stale&) const = default;
};
struct Invalid {
  std::string message;
  std::optional<Said> said;
  std::optional<std::uint64_t> at;
  bool operator==(const Invalid&) const = default;
};
struct Denied {
  std::string action;  // what the caller may not do: "change the database schema"
  std::optional<Said> said;
  bool operator==(const Denied&) const = default;
};
struct Internal {
  std::string message;
  bool operator==(const Internal&) const = default;
};
}  // namespace command_error

// The kinds in their fixed order; the index is the kind's number (0 to 5).
struct CommandError
    : std::variant<command_error::NotFound, command_error::Conflict, command_error::Stale,
                   command_error::Invalid, command_error::Denied, command_error::Internal> {
  using variant::variant;

  static CommandError not_found(std::string what, std::optional<Said> said = std::nullopt) {
    return command_error::NotFound{std::move(what), std::move(said)};
  }
  static CommandError conflict(std::string what, std::optional<Said> said = std::nullopt) {
    return command_error::Conflict{std::move(what), std::move(said), std::nullopt};
  }
  static CommandError invalid(std::string message, std::optional<Said> said = std::nullopt) {
    return command_error::Invalid{std::move(message), std::move(said), std::nullopt};
  }
  static CommandError denied(std::string action, std::optional<Said> said = std::nullopt) {
    return command_error::Denied{std::move(action), std::move(said)};
  }
  static CommandError internal(std::string message) {
    return command_error::Internal{std::move(message)};
  }

  // The English line: "not found: {}", "conflict: {}", "{n} row(s) in '{table}' changed
  // since you read them", "invalid request: {}", "not permitted: {}", "internal error: {}".
  // Never shows `said` or `at`.
  std::string text() const;

  // The kind's JSON name: "not_found", "conflict", "stale", "invalid", "denied", "internal".
  std::string_view kind_name() const;

  // The message carried, if the kind carries one and it was given.
  const Said* said() const;

  bool operator==(const CommandError&) const = default;
};

// The error with `said` attached in place of any earlier one; a Stale or Internal error
// comes back unchanged and the message is dropped.
CommandError with_said(CommandError error, Said said);

}  // namespace orvan::core

// Formats as the English line; takes no format options.
template <>
struct fmt::formatter<orvan::core::CommandError> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const orvan::core::CommandError& e, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", e.text());
  }
};

namespace orvan::json {

template <>
struct Codec<core::CommandError> {
  static Read read(Input& in, const Token& t, core::CommandError& out);
  static void write(Writer& w, const core::CommandError& v);
};

}  // namespace orvan::json
