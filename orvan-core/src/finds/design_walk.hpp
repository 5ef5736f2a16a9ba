#pragma once

// The stored forms, macros and reports as the saved finds and queries see them: only the
// places that name a find or a saved query are read, from the designs' JSON as stored,
// so the walks work whatever else a design holds.
//
//   form    {"name":…,"items":[{"item":"button","steps":[Step…]}…]…}
//   macro   {"name":…,"steps":[Step…]…}
//   report  {"name":…,"table":…,"records":{"records":"saved","value":find name}…}
//   step    {"step":"run_find","name":…} / {"step":"open_summary","name":…}
//
// A design whose JSON does not read is passed over, never reported and never rewritten.
// Internal to the finds and reports modules.

#include <functional>
#include <optional>
#include <span>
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

// Columns `from` … `from + count - 1` of the current row, as texts.
DbResult<std::vector<std::string>> row_texts(const Statement& st, int from, int count);

// A design of one of the three tables, as stored.
struct Stored {
  std::int64_t id = 0;
  std::string name;
  json::Content design;
};

// The readable forms (or macros) of `table`, ordered by name ignoring ASCII case; of
// every table when `table` is none.
DbResult<std::vector<Stored>> forms(Database& db, const std::optional<Identifier>& table);
DbResult<std::vector<Stored>> macros(Database& db, const std::optional<Identifier>& table);
// Every readable report: those outside folders first, then by folder and name.
DbResult<std::vector<Stored>> reports(Database& db);

// Whether a step of the form's buttons (or of the macro) is `step` naming `name`.
bool form_runs(const json::Content& form, std::string_view step, std::string_view name);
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
// The same over the forms and macros of every table, for the steps of kind `step` whose
// member at `path` (members within members: {"web_page","report"}) is `from`.
DbResult<void> rename_member_in_designs(Database& db, std::string_view step,
                                        std::span<const std::string_view> path,
                                        std::string_view from, std::string_view to);
// The reports on `table` whose records are the saved find `from` take `to`.
DbResult<void> rename_in_reports(Database& db, const Identifier& table, std::string_view from,
                                 std::string_view to);

}  // namespace walk

}  // namespace orvan::core
