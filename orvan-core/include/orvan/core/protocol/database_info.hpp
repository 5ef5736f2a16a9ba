#pragma once

// The answers of lock_record (`Lock`) and describe_database (`DatabaseInfo`); the engine
// fills both. JSON: {"yours":true,"holder":"Ann"} and {"display_name":"Stock",
// "format_version":19,"table_count":4,"maintenance":null,"database_id":null}, absent
// optionals written as null. Both also read from an array of their values in field
// order; a DatabaseInfo array may end after its third or fourth value.

#include <cstdint>
#include <optional>
#include <string>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct Lock {
  bool yours = false;  // the caller holds the lease on the record after this call
  std::string holder;  // who holds it: the caller's own name when `yours`
  bool operator==(const Lock&) const = default;
};

struct DatabaseInfo {
  std::string display_name;  // "display_name" of `_sys_meta`; empty when absent
  std::int32_t format_version = 0;
  std::uint64_t table_count = 0;           // user tables
  std::optional<std::string> maintenance;  // who holds the database closed, if anyone
  std::optional<std::string> database_id;
  bool operator==(const DatabaseInfo&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Lock> {
  static constexpr std::string_view expecting = "struct Lock";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("yours", &core::Lock::yours),
                                                  required("holder", &core::Lock::holder));
};

template <>
struct Describe<core::DatabaseInfo> {
  static constexpr std::string_view expecting = "struct DatabaseInfo";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("display_name", &core::DatabaseInfo::display_name),
                      required("format_version", &core::DatabaseInfo::format_version),
                      required("table_count", &core::DatabaseInfo::table_count),
                      defaulted(
                          "maintenance", &core::DatabaseInfo::maintenance,
                          +[] { return std::optional<std::string>(); }),
                      defaulted(
                          "database_id", &core::DatabaseInfo::database_id,
                          +[] { return std::optional<std::string>(); }));
};

}  // namespace orvan::json
