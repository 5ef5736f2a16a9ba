#pragma once

// The stored macros as the step upkeep sees them, and the walk that rewrites them. The
// walk reads all the rows before writing any, passes over a definition that does not read
// (leaving it byte for byte as stored), writes back by row id only the macros its change
// altered, with `updated_at` refreshed, and begins no transaction: the caller's
// transaction makes the walk and the change that called it one. The walks over the steps
// of forms, certificates and macros together are upkeep/renames.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/designs/macros.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/content.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

struct StoredMacro {
  std::int64_t id = 0;
  std::string name;  // as the row holds it
  std::string created_at;
  std::string updated_at;
  std::optional<Macro> macro;  // none when the definition does not read
  std::string refusal;         // why it does not
};

// The macros of `table` (every table when none), by name ignoring ASCII case, readable
// or not.
DbResult<std::vector<StoredMacro>> stored_macros(Database& db,
                                                 const std::optional<Identifier>& table);

// Applies `change` to every readable macro and writes back those it altered.
DbResult<void> rewrite_macros(Database& db, const std::optional<Identifier>& table,
                              const std::function<bool(Macro&)>& change);

}  // namespace orvan::core
