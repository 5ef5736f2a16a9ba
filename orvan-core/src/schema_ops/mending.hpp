#pragma once

// What a change of a field's type does to the stored designs that read the field, worked
// out before anything changes, and carrying it out afterwards. The preview and the change
// call the same planning, so a retype alters or deletes exactly the designs its preview
// named.
//
// How the change of type must call this, inside its one transaction:
//   1. plan with `plan_retype` (or `plan_mending` alone for finds, reports and worksheets)
//      against the table's definition with the change made; show `affected()`;
//   2. rebuild the table and its view;
//   3. `mend_designs_after_retype`, which describes the table as it now is and plans again
//      (the same answer when nothing else changed), then writes. It begins and commits no
//      transaction: a failure is returned and the caller rolls everything back.
//
// Stored finds, forms, macros and reports whose JSON no longer reads, and saved queries
// that do not read, take no part and stay as stored.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/macros.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_ops {

// The saved finds, reports and worksheets that read the field, as they will be.
struct Mending {
  // Each of the table's finds on the field: its mended form, or none when it cannot be.
  std::vector<std::pair<std::string, std::optional<Find>>> finds;
  // Each report reading the field: its row id, the report mended, and whether it can be
  // kept.
  struct MendedReport {
    std::int64_t id = 0;
    Report report;
    bool keep = true;
  };
  std::vector<MendedReport> reports;
  // Each worksheet of the table reading the field: name, mended query, kept.
  std::vector<std::tuple<std::string, Query, bool>> worksheets;
  // The designs the change breaks or alters: finds, then reports, then worksheets.
  std::vector<SaidItem> affected;
  // Of those, the ones it breaks, which cannot be kept.
  std::vector<SaidItem> breaking;
};

// The table's other designs that no longer check against the changed table, as they will
// be: highlights, form buttons, macros, record filters.
struct Upkeep {
  std::vector<std::pair<Identifier, std::vector<Highlight>>> highlights;  // field, kept ones
  std::vector<Form> forms;                                                // by name
  std::vector<Macro> macros;                                              // by name
  std::vector<std::pair<std::int64_t, std::string>> filters;  // role id and name: "false"
  std::vector<SaidItem> affected;
};

struct RetypePlan {
  Mending mending;
  Upkeep upkeep;
  // Every design the change alters or deletes, in the order it is written.
  std::vector<SaidItem> affected() const;
};

// `find` with its criteria on `field` carried to `to`, or none when a value does not
// convert or the mended find does not translate (or selects everything) for `after`.
std::optional<Find> mend_find(const Find& find, const Identifier& field, const FieldType& to,
                              const TableDef& after);

// The finds, reports and worksheets reading `field` of `table`, planned against `after`
// (the table's definition with the change made). Fails only when a listing fails.
DbResult<Mending> plan_mending(Database& db, const Identifier& table, const TableDef& after,
                               const Identifier& field, const FieldType& from, const FieldType& to);

// The highlights of the table's other fields, steps of its buttons and macros, and role
// filters on it that do not check against `after`.
DbResult<Upkeep> plan_upkeep(Database& db, const Identifier& table, const TableDef& after,
                             const Identifier& field);

DbResult<RetypePlan> plan_retype(Database& db, const Identifier& table, const TableDef& after,
                                 const Identifier& field, const FieldType& from,
                                 const FieldType& to);

// Writes a plan: stores mended designs, deletes (and unpins) those that cannot be kept.
// Inside the caller's transaction.
DbResult<void> apply_retype(Database& db, const Identifier& table, const RetypePlan& plan);

// After the table has been rebuilt with the field's new type: plans against the table as
// described now and applies the plan. Inside the caller's transaction.
DbResult<void> mend_designs_after_retype(Database& db, const Identifier& table,
                                         const Identifier& field, const FieldType& from,
                                         const FieldType& to);

}  // namespace orvan::core::schema_ops
