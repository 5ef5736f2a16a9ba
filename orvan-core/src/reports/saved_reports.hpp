#pragma once

// The saved reports of a database: rows of `_sys_reports` (name, folder, definition,
// created_at, updated_at). The definition is the checked report's JSON as the writer
// makes it; the name column equals the name inside it. A name is taken when a saved
// report has it ignoring the case of ASCII letters, so "Sales" and "sales" are never two
// reports that steps and pins could confuse.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/follow_rename.hpp"

namespace orvan::core {

class Database;

// Checks and tidies a copy of `report` against its table and stores it: new, or, when
// `rename_from` holds a name once trimmed, in place of that kept report, which takes the
// new name (`follow` carries it into its pin and the steps of every form and macro that
// name it, in the same transaction). `folder` is trimmed; blank is none. Refused, in this order and
// writing nothing: a table that is not there, the report's own checks, a kept report
// that is not there ("design.noReportKept"), a name taken ("design.reportTaken").
// Returns the report as stored.
DbResult<Report> save_report(Database& db, const Report& report,
                             const std::optional<std::string>& folder,
                             const std::optional<std::string>& rename_from,
                             const FollowRename& follow);

// Every saved report whose definition reads: outside folders first, then by folder and by
// name, ignoring ASCII case. A row that no longer reads is left out.
DbResult<std::vector<SavedReport>> list_reports(Database& db);

// The table of the saved report named exactly `name`, read even from a definition that
// no longer reads as a report (so its rights still hold); none when there is no such
// report or no table can be found in it.
DbResult<std::optional<Identifier>> saved_report_table(Database& db, std::string_view name);

// Forgets the report named exactly `name` and takes it off the pins; a missing one is no
// failure. In the caller's transaction, if any.
DbResult<void> delete_report(Database& db, std::string_view name);

// Hands every stored report that reads to `change`, all read before any is written, and
// writes back by row id each one it altered (it answers whether it did), its `updated_at`
// refreshed. A report that does not read is passed over. In the caller's transaction.
DbResult<void> rewrite_reports(Database& db, const std::function<bool(Report&)>& change);

}  // namespace orvan::core
