#pragma once

// The refusal of a design that does not hold together, with its sentence for the page.

#include <expected>
#include <optional>
#include <string>

#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core::designs {

inline std::unexpected<DbError> refuse(std::string sentence,
                                       std::optional<Said> said = std::nullopt) {
  return std::unexpected(said ? DbError::invalid(std::move(sentence), std::move(*said))
                              : DbError::invalid(std::move(sentence)));
}

}  // namespace orvan::core::designs
