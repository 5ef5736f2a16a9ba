#pragma once

// What committing a list of edits answers, the stored copy of a deleted record that
// undelete puts back, and the two steps the commit and undelete share: binding an edit's
// typed values for storage and reading a record back as typed values.
//
//   CommitOutcome {"inserted":[41,42],"updated":1,"deleted":0}   (or [[41,42],1,0])

#include <cstdint>
#include <utility>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/row_edit.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

class Database;
struct FieldDef;
struct TableDef;

struct CommitOutcome {
  std::vector<std::int64_t> inserted;  // the new ids, in the order of the inserts
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  bool operator==(const CommitOutcome&) const = default;
};

// A deleted record exactly as it was stored; it never leaves the process.
struct Kept {
  std::vector<std::string> columns;  // `stored_columns` of the table
  std::vector<SqlValue> values;      // one per column
  std::int64_t id = 0;
  bool operator==(const Kept&) const = default;
};

// One edited field and the value to store; the definition lives in the caller's table.
struct BoundValue {
  const FieldDef* field = nullptr;
  SqlValue stored;
};

// The edit's values ready for storage, in identifier order, or the first refusal: a
// system column, a field the caller's view lacks, a calculated field, a value that does
// not fit, a several-values line that is not allowed.
DbResult<std::vector<BoundValue>> bind_values(const TableDef& table, const FieldValues& values);

// The record's values of `fields`, in their order, as typed values. No fields: nothing
// is read. A missing record is SQLite's "no rows" failure.
SqlResult<std::vector<std::pair<Identifier, Value>>> record_as_stored(
    Database& db, const Identifier& table, const std::vector<const FieldDef*>& fields,
    std::int64_t id);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::CommitOutcome> {
  static constexpr std::string_view expecting = "struct CommitOutcome";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("inserted", &core::CommitOutcome::inserted),
      required("updated", &core::CommitOutcome::updated),
      required("deleted", &core::CommitOutcome::deleted));
};

}  // namespace orvan::json
