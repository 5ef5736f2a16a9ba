/*
 * Turns core refusals and import failures into text for people, and converts an import failure
 * back into a core command error. Both texts come from visiting a variant with a chain of type
 * tests. The import text hands a wrapped core refusal on to the core text, so that wording lives
 * in one place, and the conversion either unwraps that refusal or builds an invalid error from the
 * text.
 */
#include "orvan/import/import_error.hpp"

#include <fmt/core.h>

namespace orvan::import {

std::string refusal_text(const core::CommandError& error) {
  namespace ce = core::command_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // The chain ends in a plain else that reads `message`, so an alternative not named here
        // compiles only if it has that member.
        if constexpr (std::is_same_v<E, ce::NotFound>)
          return fmt::format("There is no {}", e.what);
        else if constexpr (std::is_same_v<E, ce::Denied>)
          return fmt::format("You are not allowed to {}", e.action);
        else if constexpr (std::is_same_v<E, ce::Stale>)
          return fmt::format("{} {} in '{}' changed since you read them", e.rows.size(),
                             e.rows.size() == 1 ? "record" : "records", e.table);
        else if constexpr (std::is_same_v<E, ce::Internal>)
          return fmt::format("Something went wrong inside the database: {}", e.message);
        else if constexpr (std::is_same_v<E, ce::Conflict>)
          return e.what;
        else
          return e.message;
      },
      error);
}

std::string ImportError::text() const {
  using namespace import_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // A refused command's sentence goes out without a prefix.
        if constexpr (std::is_same_v<E, Command>)
          return refusal_text(e.error);
        else if constexpr (std::is_same_v<E, Io>)
          return fmt::format("io: {}", e.message);
        else if constexpr (std::is_same_v<E, Dbase>)
          return fmt::format("dbase: {}", e.message);
        else if constexpr (std::is_same_v<E, Csv>)
          return fmt::format("csv: {}", e.message);
        else if constexpr (std::is_same_v<E, Spreadsheet>)
          return fmt::format("spreadsheet: {}", e.message);
        else if constexpr (std::is_same_v<E, Access>)
          return fmt::format("access: {}", e.message);
        else if constexpr (std::is_same_v<E, Storage>)
          return fmt::format("database: {}", e.error.text());
        else
          return e.text;
      },
      *this);
}

core::CommandError to_command_error(ImportError error) {
  // Unwrapping keeps the refusal's own kind and details, where other failures are reduced to their
  // text. `error` is this function's own copy, so it may be moved from.
  if (auto* refused = std::get_if<import_error::Command>(&error)) return std::move(refused->error);
  return core::CommandError::invalid(error.text());
}

}  // namespace orvan::import
