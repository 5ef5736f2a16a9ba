#pragma once

// The stored forms, macros and reports as the saved finds and queries see them. Forms are
// read as forms; of macros and reports only the places that name a find or a saved query
// are read, from the designs' JSON as stored, so the walks work whatever else they hold.
//
//   macro   {"name":…,"steps":[Step…]…}
//   report  {"name":…,"table":…,"records":{"records":"saved","value":find name}…}
//   step    {"step":"run_find","name":…} / {"step":"open_summary","name":…}
//
// A design whose JSON does not read is passed over, never reported and never rewritten;
// a design that changes is written back by its row id.
// Internal to the finds module.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identifier.hpp"
#include "json/content.hpp"
#include "storage/db_error.hpp"

namespace orvan::core {

class Database;
class Statement;

namespace walk {

// A design of one of the three tables, as stored.
struct Stored {
  std::int64_t id = 0;
  std::string name;
  json::Content design;
};

// The readable macros of `table`, ordered by name ignoring ASCII case; of every table when
// `table` is none.
DbResult<std::vector<Stored>> macros(Database& db, const std::optional<Identifier>& table);
// Every readable report: those outside folders first, then by folder and name.
DbResult<std::vector<Stored>> reports(Database& db);

// The names of the readable forms of `table` (every table when none) with a button step
// `step` ("run_find" or "open_summary") naming `name`, by name ignoring ASCII case.
DbResult<std::vector<std::string>> forms_running(Database& db,
                                                 const std::optional<Identifier>& table,
                                                 std::string_view step, std::string_view name);
// Whether a step of the macro is `step` naming `name`.
bool macro_runs(const json::Content& macro, std::string_view step, std::string_view name);
// Whether the report is on `table` and takes its records from the saved find `name`.
bool report_finds(const json::Content& report, const Identifier& table, std::string_view name);

// Renames every `step` naming `from` to `to` in the designs of `table` (every table when
// none) and writes back each design that changed, its `updated_at` refreshed. Runs in
// the caller's transaction.
DbResult<void> rename_in_forms(Database& db, const std::optional<Identifier>& table,
                               std::string_view step, std::string_view from, std::string_view to);
DbResult<void> rename_in_macros(Database& db, const std::optional<Identifier>& table,
                                std::string_view step, std::string_view from, std::string_view to);
// The reports on `table` whose records are the saved find `from` take `to`.
DbResult<void> rename_in_reports(Database& db, const Identifier& table, std::string_view from,
                                 std::string_view to);

}  // namespace walk

}  // namespace orvan::core
