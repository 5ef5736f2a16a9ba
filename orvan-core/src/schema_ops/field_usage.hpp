#pragma once

// Everything in a database that uses one field, asked before the field is dropped,
// retyped or made calculated, and the finer questions that answer is made of. All read
// only; `clean_panels` changes form items in memory and leaves storing them to its caller.
//
// Table and field names compare exactly, byte for byte. Stored forms, finds, macros and
// reports whose JSON no longer reads take no part: their listings pass over them (a
// saved query that does not read is passed over too, its table aside).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_ops/usage.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_ops {

// The usage of `field` of `table`; the field need not exist. A table that cannot be
// described, and the first failure of any listing, ends it.
DbResult<FieldUsage> field_usage(Database& db, const Identifier& table, const Identifier& field);

// The fields of `table` (other than `field`) with a must-be-true rule whose formula uses
// the field or no longer compiles, in field order. Never fails: empty when the table's
// surroundings cannot be gathered.
std::vector<FieldDef> checks_using(Database& db, const TableDef& table, const Identifier& field);

// The fields of `table` with a formula that uses the field, or no longer compiles
// (compiled against the stored fields only), in field order. Never fails, as above.
std::vector<FieldDef> calculations_using(Database& db, const TableDef& table,
                                         const Identifier& field);

// Every summary field of every table whose formula names the relationship, as identifiers,
// in table and field order.
DbResult<std::vector<SummaryUse>> summaries_across(Database& db, std::string_view relationship);

// Every summary field that reads `field` of `table` (across a relationship), as
// identifiers; the field itself is not listed.
DbResult<std::vector<SummaryUse>> far_summaries_reading(Database& db, const Identifier& table,
                                                        const Identifier& field);

// The buttons of the table's forms (one entry per button, at its first test reading the
// field) and then the table's macros with an only_if or run_macro_if step reading it.
DbResult<std::vector<TestUse>> tests_reading(Database& db, const Identifier& table,
                                             const TableDef& def, const Identifier& field);

// Whether the report reads `field` of `table`: on its own table, a field it names, or its
// records coming from a find on the field (`known_finds` are taken to be such finds);
// on any table, a list column through a relationship that reaches `table`.
DbResult<bool> report_reads(Database& db, const Report& report, const Identifier& table,
                            const Identifier& field, const std::vector<std::string>& known_finds);

// The table at the other end of `relationship` seen from `from` (the same table for a
// self-relationship), or none when it cannot be read or does not touch `from`.
std::optional<Identifier> panel_reaches(Database& db, std::string_view relationship,
                                        const Identifier& from);

// Whether the form (of `form_table`) reads `field` of `table`: a field item or a button's
// step on its own table (`own` as `in_a_step` makes it for `table`), or a related panel.
bool form_reads(Database& db, const Form& form, const Identifier& form_table,
                const formula::Around& own, const Identifier& table, const Identifier& field);

// Whether a related panel among `items` (on a form of `form_table`) that reaches `table`
// shows `field` as a column or sorts by it.
bool panels_read(Database& db, const std::vector<Item>& items, const Identifier& form_table,
                 const Identifier& table, const Identifier& field);

// Takes `field` out of the columns and sort of every such panel; true when any changed.
bool clean_panels(Database& db, std::vector<Item>& items, const Identifier& form_table,
                  const Identifier& table, const Identifier& field);

// A certificate report's form, or none for other layouts and a form that does not read.
std::optional<Form> certificate_form(const Report& report);
// Stores `form` as the certificate's form.
void set_certificate_form(Report& report, const Form& form);

// Whether a pie chart cannot draw these amounts: a whole number or number below zero (not
// NaN, not negative zero), or a decimal written with a leading minus.
bool has_negative_amount(std::span<const Value> amounts);
inline constexpr std::string_view NEGATIVE_PIE =
    "a pie cannot show a negative amount — draw this chart as bars instead";

}  // namespace orvan::core::schema_ops
