/*
 * Words refused commands and failed imports for the person importing. The layers build on each
 * other: the app's error passes on the text of the importer's error, which in turn hands a refused
 * command to refusal_text. A refusal thus reaches the outermost text() without a prefix from
 * either layer.
 */
#include "orvan/core/protocol/import_error.hpp"

#include <fmt/core.h>

namespace orvan::import {

// Unlike CommandError::text(), this puts no "conflict: " or "invalid request: " before the
// message, and it counts properly: one stale row gives "1 record in 'orders' changed since you
// read them", two give "2 records". The last branch is for Invalid.
std::string refusal_text(const core::CommandError& error) {
  namespace ce = core::command_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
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
        // Command is the import_error kind that holds a CommandError, not core::Command. The kinds
        // after it get a prefix naming the source, as in "csv: ", except the last branch, which
        // returns its `text` as it is.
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

}  // namespace orvan::import

namespace orvan::app {

// The final branch serves the kind for a file without an extension and needs a `path`, so a new
// kind should get its own branch before it.
std::string ImportError::text() const {
  using namespace import_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Importer>)
          return e.error.text();
        else if constexpr (std::is_same_v<E, NothingOpen>)
          return "no database is open";
        else if constexpr (std::is_same_v<E, UnknownKind>)
          return fmt::format("Orvanta does not know how to read {} files", e.extension);
        else if constexpr (std::is_same_v<E, OtherProduct>)
          return e.text;
        else
          return fmt::format("{} has no file extension, so there is no telling what is in it",
                             e.path);
      },
      *this);
}

}  // namespace orvan::app
