/*
 * Puts an import service error into words and turns it into the error of a command, keeping the
 * importer's own error or the `said` of OtherProduct where there is one.
 */
#include "orvan/app/import/error.hpp"

#include <fmt/core.h>

namespace orvan::app {

std::string ImportServiceError::text() const {
  using namespace import_service_error;
  // The last branch takes whatever alternative is left and reads its `path`. A new alternative
  // with a `path` would compile and get that text, so give it a branch of its own.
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

core::CommandError to_command_error(ImportServiceError error) {
  if (auto* importer = std::get_if<import_service_error::Importer>(&error))
    return orvan::import::to_command_error(std::move(importer->error));
  // text() reads `text` and not `said`, so it does not matter whether `said` is moved out before
  // or after it runs.
  if (auto* other = std::get_if<import_service_error::OtherProduct>(&error))
    return core::CommandError::invalid(error.text(), std::move(other->said));
  return core::CommandError::invalid(error.text());
}

}  // namespace orvan::app
