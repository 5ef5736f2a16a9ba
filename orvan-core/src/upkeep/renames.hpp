#pragma once

// Carrying the rename of one design into every design that names it, and the walks over
// the steps of forms, certificates and macros that do it. A certificate report holds a
// form, so these stand above the reports; the saves below them take a rename's follow-up
// (`FollowRename`) from their caller, which makes it from the functions here. Every walk
// reads all its rows before writing any, passes over a definition that does not read
// (leaving it byte for byte as stored), writes back by row id only the designs its change
// altered, with `updated_at` refreshed, and begins no transaction: the caller's
// transaction makes the walk and the change that called it one.

#include <functional>
#include <optional>
#include <string_view>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;
struct TableDef;

// Applies `change` to the form of every readable certificate report on `table` (on every
// table when none) and writes back the reports it altered. A certificate's buttons run on
// its report's table as a form's do.
DbResult<void> rewrite_certificates(Database& db, const std::optional<Identifier>& table,
                                    const std::function<bool(Form&)>& change);
// Applies `rule` to the steps of every button of the forms, then of the certificates'
// forms, then of every macro.
DbResult<void> rewrite_steps(Database& db, const std::optional<Identifier>& table,
                             const std::function<bool(Steps&)>& rule);

// The show_form steps of the table's forms, certificates and macros follow a form's
// rename from `from` to `to`.
DbResult<void> form_renamed(Database& db, const Identifier& table, std::string_view from,
                            std::string_view to);

// Runs of `from` become runs of `to` in the table's forms (events and buttons), its
// certificates' forms, then its macros. Inside the caller's transaction.
DbResult<void> macro_renamed(Database& db, const Identifier& table, std::string_view from,
                             std::string_view to);

// After the display name of `field` of `table` (as described before the rename) became
// `new_name`: the formulas and tests in the steps of the table's buttons, of the buttons of
// certificates on the table, and of its macros follow it. Inside the caller's transaction.
DbResult<void> field_renamed_in_steps(Database& db, const TableDef& table, const Identifier& field,
                                      std::string_view new_name);

// Carries a report's rename into the pins and into the preview_report, print_report and
// export_records steps of every form and macro.
DbResult<void> report_renamed(Database& db, std::string_view from, std::string_view to);

// The reports on `table` whose records are the saved find `from`, and the steps of the
// table's forms, certificates and macros naming it, take `to`.
DbResult<void> find_renamed(Database& db, const Identifier& table, std::string_view from,
                            std::string_view to);

// A saved query's pin and the open_summary steps of every form, certificate and macro
// follow its rename.
DbResult<void> query_renamed(Database& db, std::string_view from, std::string_view to);

}  // namespace orvan::core
