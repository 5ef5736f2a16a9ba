#pragma once

// Roles and their grants. A role is an administrator role, which may do everything with
// every table, or holds one grant per table in `_sys_permissions`: four record rights, an
// optional record filter and the fields it holds back. No command adds, renames or
// removes a role; roles are named by their exact name everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/users/field_access.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core {

class Database;

struct Role {
  std::int64_t id = 0;
  std::string name;
  bool is_admin = false;
  bool operator==(const Role&) const = default;
};

// What one role holds on one table.
struct TableGrant {
  Identifier table;
  std::string display_name;
  TablePermissions permissions;
  std::optional<std::string> filter;  // as stored; none: every record
  FieldAccessMap field_access;
  bool operator==(const TableGrant&) const = default;
};

// A role with one grant per user table, in the order of the table list.
struct RoleDef {
  Role role;
  std::vector<TableGrant> grants;
  bool operator==(const RoleDef&) const = default;
};

// Administrator roles first, then by name byte by byte.
DbResult<std::vector<Role>> list_roles(Database& db);

// The user's rights on the table: all four through any administrator role, else each
// right that any of the user's roles grants there. Whether the user exists is not asked.
DbResult<TablePermissions> permissions(Database& db, std::int64_t user, const Identifier& table);

// The role named exactly `name` with its grant on every user table ("people.noSuchRole"
// when there is none); a stored field access that cannot be read fails the whole call.
DbResult<RoleDef> describe_role(Database& db, std::string_view name);

// The names of the roles (not administrators) that may read `table` but do not see all
// of at least one of `tables`: no grant, no reading, a record filter or a hidden field.
DbResult<std::vector<std::string>> roles_not_seeing_all_of(Database& db, const Identifier& table,
                                                           const std::vector<Identifier>& tables);

// Replaces the role's whole grant on the table. Refuses, in this order and before
// writing anything: a missing table, a filter that is no record filter, a field-access
// key that is neither a field nor an identifier the table once used, an unknown role.
DbResult<void> grant(Database& db, std::string_view role, const Identifier& table,
                     const TablePermissions& rights, const std::optional<std::string>& filter,
                     const FieldAccessMap& field_access);

// Gives the role the four rights on each of `tables`, keeping each table's filter and
// field access (a new grant has neither); an unknown role is refused. All or nothing.
DbResult<void> grant_tables(Database& db, std::string_view role,
                            const std::vector<Identifier>& tables, const TablePermissions& rights);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Role> {
  static constexpr std::string_view expecting = "struct Role";
  static constexpr auto members =
      std::make_tuple(required("id", &core::Role::id), required("name", &core::Role::name),
                      required("is_admin", &core::Role::is_admin));
};

template <>
struct Describe<core::TableGrant> {
  static constexpr std::string_view expecting = "struct TableGrant";
  static constexpr auto members = std::make_tuple(
      required("table", &core::TableGrant::table),
      required("display_name", &core::TableGrant::display_name),
      required("permissions", &core::TableGrant::permissions),
      optional("filter", &core::TableGrant::filter),
      defaulted("field_access", &core::TableGrant::field_access,
                +[] { return core::FieldAccessMap{}; }));
};

template <>
struct Describe<core::RoleDef> {
  static constexpr std::string_view expecting = "struct RoleDef";
  static constexpr auto members = std::make_tuple(required("role", &core::RoleDef::role),
                                                  required("grants", &core::RoleDef::grants));
};

}  // namespace orvan::json
