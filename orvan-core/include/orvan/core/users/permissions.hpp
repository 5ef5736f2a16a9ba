#pragma once

// The column forms of a grant's field access in `_sys_permissions`, and the field
// identifiers a table's history and grants still name, which no new field may take.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/users/field_access.hpp"

namespace orvan::core {

// NULL for an empty map, else compact JSON in the map's order.
std::optional<std::string> field_access_column(const FieldAccessMap& map);
// NULL and {} hold nothing back; any text that is not such an object is refused.
std::expected<FieldAccessMap, json::ReadError> read_field_access(
    const std::optional<std::string>& column);

// The field identifiers the table's history or any role's field access names, in byte
// order, without repeats.
DbResult<std::vector<std::string>> idents_once_used(Database& db, const Identifier& table);

}  // namespace orvan::core
