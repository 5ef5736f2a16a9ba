/*
 * Maps six response records to JSON member by member. The response reader and writer use these
 * descriptions for kinds whose payload is the record itself, while kinds that wrap another type in
 * data go through that type's own codec.
 */
#pragma once

// The JSON descriptions of the six records declared with their response kind, for the
// response module and the pages' declaration generator only.

#include "orvan/core/protocol/response.hpp"

namespace orvan::json {

// The six records declared with their kind: objects only.
template <>
struct Describe<core::response::Pong> {
  static constexpr std::string_view expecting = "struct variant Response::Pong";
  // The member names are part of the JSON form, so renaming one here changes what is read as well
  // as what is written.
  static constexpr auto members = std::make_tuple(required("token", &core::response::Pong::token));
};
template <>
struct Describe<core::response::Records> {
  static constexpr std::string_view expecting = "struct variant Response::Records";
  // Both members are required, so an answer with no rows still has to carry rows.
  static constexpr auto members =
      std::make_tuple(required("columns", &core::response::Records::columns),
                      required("rows", &core::response::Records::rows));
};
template <>
struct Describe<core::response::Located> {
  static constexpr std::string_view expecting = "struct variant Response::Located";
  // The one optional member among these records: a Located without a position still reads.
  static constexpr auto members =
      std::make_tuple(optional("position", &core::response::Located::position));
};
template <>
struct Describe<core::response::Filled> {
  static constexpr std::string_view expecting = "struct variant Response::Filled";
  static constexpr auto members =
      std::make_tuple(required("changed", &core::response::Filled::changed));
};
template <>
struct Describe<core::response::Exported> {
  static constexpr std::string_view expecting = "struct variant Response::Exported";
  static constexpr auto members =
      std::make_tuple(required("records", &core::response::Exported::records));
};
template <>
struct Describe<core::response::CsvText> {
  static constexpr std::string_view expecting = "struct variant Response::CsvText";
  // Carries the text itself along with the records member, which Exported has alone.
  static constexpr auto members =
      std::make_tuple(required("text", &core::response::CsvText::text),
                      required("records", &core::response::CsvText::records));
};

}  // namespace orvan::json
