#pragma once

// The plan of an import as the page and the program exchange it: the table to make or
// fill, one planned field per column of the file, and the update choices. Written as
// compact JSON with every member (absent ones as null).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identifier.hpp"
#include "json/codec.hpp"
#include "field_type.hpp"

namespace orvan::import {

// What happens to one column of the file.
struct PlannedField {
  std::string display_name;
  core::FieldType field_type;
  // With the plan's `into`: the field that takes the column, none to leave it out.
  std::optional<core::Identifier> target;
  bool operator==(const PlannedField&) const = default;
};

namespace update {

// The three choices of an update as they stood when its rows were matched.
struct Choice {
  std::vector<core::Identifier> match_on;
  bool add_rest = false;
  bool empty_clears = false;
  bool operator==(const Choice&) const = default;
};

// One matched record: its id and version as read, and the row's number in the file.
struct ReadRecord {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::uint64_t row = 0;
  bool operator==(const ReadRecord&) const = default;
};

// What an update check read, handed back for the run.
struct Reading {
  std::string file;
  std::vector<ReadRecord> records;
  std::optional<Choice> choice;
  bool operator==(const Reading&) const = default;
};

// The choice to update matching records instead of adding rows.
struct Updating {
  std::vector<core::Identifier> match_on;
  bool add_rest = false;
  bool empty_clears = false;
  std::optional<Reading> read;
  bool operator==(const Updating&) const = default;
};

}  // namespace update

struct ImportPlan {
  std::string table_name;
  std::vector<PlannedField> fields;
  // The existing table that receives the rows; none makes a new table `table_name`.
  std::optional<core::Identifier> into;
  bool widen = false;
  std::optional<update::Updating> update;

  // The planned types, one per planned field, in plan order.
  std::vector<core::FieldType> types() const;

  bool operator==(const ImportPlan&) const = default;
};

}  // namespace orvan::import

namespace orvan::json {

// The matched record as the array [id, version, row].
template <>
struct Codec<import::update::ReadRecord> {
  static Read read(Input& in, const Token& t, import::update::ReadRecord& out);
  static void write(Writer& w, const import::update::ReadRecord& v);
};

template <>
struct Describe<import::PlannedField> {
  static constexpr std::string_view expecting = "struct PlannedField";
  static constexpr auto members =
      std::make_tuple(required("display_name", &import::PlannedField::display_name),
                      required("field_type", &import::PlannedField::field_type),
                      optional("target", &import::PlannedField::target));
};

template <>
struct Describe<import::update::Choice> {
  static constexpr std::string_view expecting = "struct Choice";
  static constexpr auto members =
      std::make_tuple(required("match_on", &import::update::Choice::match_on),
                      required("add_rest", &import::update::Choice::add_rest),
                      required("empty_clears", &import::update::Choice::empty_clears));
};

template <>
struct Describe<import::update::Reading> {
  static constexpr std::string_view expecting = "struct Reading";
  static constexpr auto members =
      std::make_tuple(required("file", &import::update::Reading::file),
                      required("records", &import::update::Reading::records),
                      optional("choice", &import::update::Reading::choice));
};

template <>
struct Describe<import::update::Updating> {
  static constexpr std::string_view expecting = "struct Updating";
  static constexpr auto members = std::make_tuple(
      required("match_on", &import::update::Updating::match_on),
      defaulted(
          "add_rest", &import::update::Updating::add_rest, +[] { return false; }),
      defaulted(
          "empty_clears", &import::update::Updating::empty_clears, +[] { return false; }),
      optional("read", &import::update::Updating::read));
};

template <>
struct Describe<import::ImportPlan> {
  static constexpr std::string_view expecting = "struct ImportPlan";
  static constexpr auto members = std::make_tuple(
      required("table_name", &import::ImportPlan::table_name),
      required("fields", &import::ImportPlan::fields), optional("into", &import::ImportPlan::into),
      defaulted(
          "widen", &import::ImportPlan::widen, +[] { return false; }),
      optional("update", &import::ImportPlan::update));
};

}  // namespace orvan::json
