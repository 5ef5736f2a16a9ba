/*
 * Maps each notice record to JSON by listing its member names, the fields they fill and their
 * order. The tuples are compile-time data: NoticeTagging counts their entries to get a kind's
 * arity, and the generic record code goes through them to read and write. Notices about a row
 * carry its table and id, and the rest have one member or none.
 */
#pragma once

// The JSON descriptions of the nine notice records, for the notice module and the pages'
// declaration generator only.

#include "orvan/core/protocol/notice.hpp"

namespace orvan::json {

// Each kind's fields, in order; every kind also reads from an array of them.
template <>
struct Describe<core::notice::RowChanged> {
  static constexpr std::string_view expecting = "struct variant Notice::RowChanged";
  static constexpr bool array_form = true;
  // The order matters, since an array is read by position: the table first, then the id.
  static constexpr auto members =
      std::make_tuple(required("table", &core::notice::RowChanged::table),
                      required("id", &core::notice::RowChanged::id));
};
template <>
struct Describe<core::notice::RowDeleted> {
  static constexpr std::string_view expecting = "struct variant Notice::RowDeleted";
  static constexpr bool array_form = true;
  // Same members and order as RowChanged, so the kind's word alone tells the two apart.
  static constexpr auto members =
      std::make_tuple(required("table", &core::notice::RowDeleted::table),
                      required("id", &core::notice::RowDeleted::id));
};
template <>
struct Describe<core::notice::SchemaChanged> {
  static constexpr std::string_view expecting = "struct variant Notice::SchemaChanged";
  static constexpr bool array_form = true;
  // An empty tuple gives an arity of 0 and must agree with the true flag beside this kind in
  // NoticeTagging.
  static constexpr auto members = std::tuple<>();
};
template <>
struct Describe<core::notice::RecordBusy> {
  static constexpr std::string_view expecting = "struct variant Notice::RecordBusy";
  static constexpr bool array_form = true;
  // The holder comes third, after the pair that names the record; moving it would change the array
  // form.
  static constexpr auto members =
      std::make_tuple(required("table", &core::notice::RecordBusy::table),
                      required("id", &core::notice::RecordBusy::id),
                      required("holder", &core::notice::RecordBusy::holder));
};
template <>
struct Describe<core::notice::RecordFreed> {
  static constexpr std::string_view expecting = "struct variant Notice::RecordFreed";
  static constexpr bool array_form = true;
  // Names the record as RecordBusy does, but carries no holder.
  static constexpr auto members =
      std::make_tuple(required("table", &core::notice::RecordFreed::table),
                      required("id", &core::notice::RecordFreed::id));
};
template <>
struct Describe<core::notice::MaintenanceOn> {
  static constexpr std::string_view expecting = "struct variant Notice::MaintenanceOn";
  static constexpr bool array_form = true;
  // All members here are required, so a notice without its holder does not read.
  static constexpr auto members =
      std::make_tuple(required("holder", &core::notice::MaintenanceOn::holder));
};
template <>
struct Describe<core::notice::MaintenanceOff> {
  static constexpr std::string_view expecting = "struct variant Notice::MaintenanceOff";
  static constexpr bool array_form = true;
  // Leaving maintenance names nobody, unlike MaintenanceOn.
  static constexpr auto members = std::tuple<>();
};
template <>
struct Describe<core::notice::PeopleChanged> {
  static constexpr std::string_view expecting = "struct variant Notice::PeopleChanged";
  static constexpr bool array_form = true;
  static constexpr auto members = std::tuple<>();
};
template <>
struct Describe<core::notice::DatabaseRenamed> {
  static constexpr std::string_view expecting = "struct variant Notice::DatabaseRenamed";
  static constexpr bool array_form = true;
  // A member added here also raises the arity that NoticeTagging reports.
  static constexpr auto members =
      std::make_tuple(required("display_name", &core::notice::DatabaseRenamed::display_name));
};

}  // namespace orvan::json
