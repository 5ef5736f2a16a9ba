#pragma once

// The stored reports as the upkeep of saved finds sees them: only the places that name a
// find are read, from the reports' JSON as stored, so the walks work whatever else a
// report holds (forms and macros are walked through their steps, upkeep/renames.hpp).
//
//   report  {"name":…,"table":…,"records":{"records":"saved","value":find name}…}
//
// A report whose JSON does not read is passed over, never reported and never rewritten.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/content.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;
class Statement;

namespace walk {

// A report as stored.
struct Stored {
  std::int64_t id = 0;
  std::string name;
  json::Content design;
};

// Every readable report: those outside folders first, then by folder and name.
DbResult<std::vector<Stored>> reports(Database& db);

// Whether the report is on `table` and takes its records from the saved find `name`.
bool report_finds(const json::Content& report, const Identifier& table, std::string_view name);

// The reports on `table` whose records are the saved find `from` take `to`.
DbResult<void> rename_in_reports(Database& db, const Identifier& table, std::string_view from,
                                 std::string_view to);

}  // namespace walk

}  // namespace orvan::core
