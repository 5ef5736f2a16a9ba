#pragma once

// The records of an import as the page and the program exchange them: the plan (the
// table to make or fill, one planned field per column of the file, the update choices),
// the answer of a check and the outcome of a run. Written as compact JSON with every
// member in order (absent ones as null, empty lists as []).
//
// Reading a plan: members in any order, unknown members skipped, a repeated member
// refused, a defaulted member taking its default when absent, null standing for absent
// only where the member may be null (`into`, `update`, `target`, `read`, `choice`), no
// value converted; the first fault ends the reading with the JSON reader's message.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/import/words.hpp"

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

class Matched;  // "orvan/import/update/matched.hpp"

// What an update check read, handed back for the run: the digest of the file's rows, the
// choices, and the token under which the program keeps the records the check matched. The
// records never travel (a million of them would make megabytes of JSON each way); the run
// finds them again by the token.
struct Reading {
  std::string file;
  std::string token;
  std::optional<Choice> choice;
  // The matched records, in the program only: neither written nor read.
  std::shared_ptr<const Matched> records;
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

// How a file's rows match a table's records, as a check found it.
struct UpdateCheck {
  std::uint64_t updated = 0;    // rows that change the record they match
  std::uint64_t unchanged = 0;  // rows whose record already holds their values
  std::uint64_t added = 0;      // rows matching nothing, to be added
  std::uint64_t unmatched = 0;  // rows matching nothing, to be left out
  std::uint64_t blank = 0;      // rows with an empty match value
  std::vector<words::Sentence> stops;
  std::uint64_t stops_more = 0;     // further stops found and not listed
  std::uint64_t stopping_rows = 0;  // rows that stop the update
  Reading reading;                  // handed back as the plan's `update.read`
  bool operator==(const UpdateCheck&) const = default;
};

}  // namespace update

// One existing field to widen so that the file's values fit. JSON: its members, then the
// two members of `sentence` ("message", "said") inline.
struct Widening {
  core::Identifier field;
  std::string display_name;
  core::FieldType from;
  core::FieldType to;
  std::uint64_t saves = 0;  // file values that need the wider type
  words::Sentence sentence;
  bool operator==(const Widening&) const = default;
};

// The rows a check looked at when it looked only at the first rows of a large file: the
// counts of the check are those of these rows alone. JSON: "rows", "of".
struct CheckSample {
  std::uint64_t rows = 0;  // the first rows looked at
  std::uint64_t of = 0;    // the rows in the file
  bool operator==(const CheckSample&) const = default;
};

// The answer of a check, which changes nothing.
struct ImportCheck {
  std::vector<std::uint64_t> emptied;  // per planned field: values the conversion empties
  std::vector<Widening> widenings;
  std::vector<words::Sentence> remarks;
  std::optional<update::UpdateCheck> update;
  std::vector<words::Sentence> stops;  // what stops an adding import as planned
  std::optional<CheckSample> sample;   // none: every row was looked at
  // Per planned field: values kept whose letters the encoding may not give as written, and
  // numbers that lose digits they are written with (`Tally`).
  std::vector<std::uint64_t> misread;
  std::vector<std::uint64_t> reshaped;
  bool operator==(const ImportCheck&) const = default;
};

// The outcome of a run.
struct ImportOutcome {
  std::string table;  // the display name of the table that received the rows
  std::uint64_t rows_imported = 0;
  std::uint64_t skipped_deleted = 0;
  std::vector<std::uint64_t> emptied;
  std::vector<words::Sentence> warnings;
  std::uint64_t updated = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t left_out = 0;  // update rows that neither changed nor added a record
  // Per planned field, as the check counts them (`ImportCheck`).
  std::vector<std::uint64_t> misread;
  std::vector<std::uint64_t> reshaped;
  bool operator==(const ImportOutcome&) const = default;
};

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
                      defaulted(
                          "token", &import::update::Reading::token, +[] { return std::string(); }),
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

template <>
struct Describe<import::update::UpdateCheck> {
  using T = import::update::UpdateCheck;
  static constexpr std::string_view expecting = "struct UpdateCheck";
  static constexpr auto members = std::make_tuple(
      required("updated", &T::updated), required("unchanged", &T::unchanged),
      required("added", &T::added), required("unmatched", &T::unmatched),
      required("blank", &T::blank), required("stops", &T::stops),
      required("stops_more", &T::stops_more), required("stopping_rows", &T::stopping_rows),
      required("reading", &T::reading));
};

// Written only: the sentence's members stand in the widening's own object.
template <>
struct Describe<import::Widening> {
  using T = import::Widening;
  static constexpr std::string_view expecting = "struct Widening";
  static constexpr auto members =
      std::make_tuple(required("field", &T::field), required("display_name", &T::display_name),
                      required("from", &T::from), required("to", &T::to),
                      required("saves", &T::saves), inlined(&T::sentence));
};

template <>
struct Describe<import::CheckSample> {
  using T = import::CheckSample;
  static constexpr std::string_view expecting = "struct CheckSample";
  static constexpr auto members =
      std::make_tuple(required("rows", &T::rows), required("of", &T::of));
};

template <>
struct Describe<import::ImportCheck> {
  using T = import::ImportCheck;
  static constexpr std::string_view expecting = "struct ImportCheck";
  static constexpr auto members =
      std::make_tuple(required("emptied", &T::emptied), required("widenings", &T::widenings),
                      required("remarks", &T::remarks), optional("update", &T::update),
                      required("stops", &T::stops), optional("sample", &T::sample),
                      required("misread", &T::misread), required("reshaped", &T::reshaped));
};

template <>
struct Describe<import::ImportOutcome> {
  using T = import::ImportOutcome;
  static constexpr std::string_view expecting = "struct ImportOutcome";
  static constexpr auto members = std::make_tuple(
      required("table", &T::table), required("rows_imported", &T::rows_imported),
      required("skipped_deleted", &T::skipped_deleted), required("emptied", &T::emptied),
      required("warnings", &T::warnings), required("updated", &T::updated),
      required("unchanged", &T::unchanged), required("left_out", &T::left_out),
      required("misread", &T::misread), required("reshaped", &T::reshaped));
};

}  // namespace orvan::json
