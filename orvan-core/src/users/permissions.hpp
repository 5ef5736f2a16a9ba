#pragma once

// A grant's four record rights, and the column forms of a grant's field access in
// `_sys_permissions`. Also the field identifiers a table's history and grants still name,
// which no new field may take.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "storage/database.hpp"
#include "users/field_access.hpp"

namespace orvan::core {

struct TablePermissions {
  bool read = false;
  bool create = false;
  bool update = false;
  bool delete_ = false;
  bool operator==(const TablePermissions&) const = default;
};

// NULL for an empty map, else compact JSON in the map's order.
std::optional<std::string> field_access_column(const FieldAccessMap& map);
// NULL and {} hold nothing back; any text that is not such an object is refused.
std::expected<FieldAccessMap, json::ReadError> read_field_access(
    const std::optional<std::string>& column);

// The field identifiers the table's history or any role's field access names, in byte
// order, without repeats.
DbResult<std::vector<std::string>> idents_once_used(Database& db, const Identifier& table);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::TablePermissions> {
  static constexpr std::string_view expecting = "struct TablePermissions";
  static constexpr auto members = std::make_tuple(
      required("read", &core::TablePermissions::read),
      required("create", &core::TablePermissions::create),
      required("update", &core::TablePermissions::update),
      required("delete", &core::TablePermissions::delete_));
};

}  // namespace orvan::json
