/*
 * Ties the fields of each command error record to their JSON members. The codec in
 * command_error.cpp reads and writes the records through these tuples, so a new field has to be
 * entered here before it can travel in the JSON.
 */
#pragma once

// The JSON descriptions of the six error records, for the command error module and the
// pages' declaration generator only.

#include "orvan/core/protocol/command_error.hpp"

namespace orvan::json {

// `what` is a noun phrase such as "table 'orders'": the error texts put "not found: " or "There is
// no " in front of it.
template <>
struct Describe<core::command_error::NotFound> {
  static constexpr std::string_view expecting = "struct variant CommandError::NotFound";
  static constexpr auto members =
      std::make_tuple(required("what", &core::command_error::NotFound::what),
                      optional("said", &core::command_error::NotFound::said));
};
template <>
struct Describe<core::command_error::Conflict> {
  // to_command_error sets `at` when a storage error came wrapped with its place; Conflict and
  // Invalid are the two kinds it does this for.
  static constexpr std::string_view expecting = "struct variant CommandError::Conflict";
  static constexpr auto members =
      std::make_tuple(required("what", &core::command_error::Conflict::what),
                      optional("said", &core::command_error::Conflict::said),
                      omitted("at", &core::command_error::Conflict::at));
};
template <>
struct Describe<core::command_error::Stale> {
  // The sentence for this kind is built from the table and the number of rows, so there is no
  // message to carry.
  static constexpr std::string_view expecting = "struct variant CommandError::Stale";
  static constexpr auto members =
      std::make_tuple(required("table", &core::command_error::Stale::table),
                      required("rows", &core::command_error::Stale::rows));
};
template <>
struct Describe<core::command_error::Invalid> {
  static constexpr std::string_view expecting = "struct variant CommandError::Invalid";
  static constexpr auto members =
      std::make_tuple(required("message", &core::command_error::Invalid::message),
                      optional("said", &core::command_error::Invalid::said),
                      omitted("at", &core::command_error::Invalid::at));
};
template <>
struct Describe<core::command_error::Denied> {
  // `action` has to read on after "You are not allowed to", as "delete records" would.
  static constexpr std::string_view expecting = "struct variant CommandError::Denied";
  static constexpr auto members =
      std::make_tuple(required("action", &core::command_error::Denied::action),
                      optional("said", &core::command_error::Denied::said));
};
template <>
struct Describe<core::command_error::Internal> {
  static constexpr std::string_view expecting = "struct variant CommandError::Internal";
  static constexpr auto members =
      std::make_tuple(required("message", &core::command_error::Internal::message));
};

}  // namespace orvan::json
