#pragma once

// Planning a calculated field: what making a field calculated with a formula, or giving a
// calculated field a new formula, would mean. Reads only. A refusal comes back as a plan
// whose preview is blocked (see type_change.hpp); the call fails only when the formula
// does not compile or SQLite or a service it asks fails.

#include <string>
#include <utility>
#include <vector>

#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/type_change.hpp"
#include "orvan/core/schema_ops/usage.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// One thing that could not stand a change: its English phrase and its message.
using Reader = std::pair<std::string, Said>;

// The readers' phrases joined with ", ", and as list items.
std::string phrases(const std::vector<Reader>& readers);
std::vector<SaidItem> said_items(const std::vector<Reader>& readers);
// `key` with `field` and the readers as the list `list`.
Said with_list(std::string key, const std::string& field, std::string_view list,
               const std::vector<Reader>& readers);

// Plans `field` of `table` (as described now) worked out by `formula` (already trimmed).
// `started` holds the field's display name, its type now, the record count and its usage.
// Every record is compared with what the formula works out; the first five that differ are
// kept. Buttons and macros with a step reading the field that would fail, and (when the
// type changes) saved finds, reports and worksheets that would break, refuse it.
DbResult<TypeChangePlan> plan_formula(Database& db, const Identifier& table_ident, TableDef table,
                                      FieldDef field, std::string formula, TypeChange started);

// The other fields of the table whose formula, or must-be-true rule, compiles against the
// table now but not against `after` (each table's stored fields only, with its
// relationships), in field order.
DbResult<std::vector<Reader>> dependants_breaking(Database& db, const TableDef& now,
                                                  const TableDef& after, const Identifier& field);

// Whether a field of type `a` holds exactly what one of type `b` does: the same kind, the
// same maximum length of a text, the same scale of a decimal.
bool same_type(const FieldType& a, const FieldType& b);

// Which steps of a button or macro count as reading a field: only its tests (only_if and
// run_macro_if), or every step.
enum class StepsRead { tests, any };

// The buttons of the table's forms, then its macros, with a step reading the field (as
// `read` counts) that no longer checks, alone, against `after`; one entry each. Stored
// designs that do not read are passed over.
DbResult<std::vector<schema_ops::TestUse>> steps_breaking(Database& db, const TableDef& now,
                                                          const TableDef& after,
                                                          const Identifier& field, StepsRead read);

// The roles, by name, that are not administrators and can read `table` but do not see all
// of one of `others`: no read right there, a record filter, or a hidden field.
DbResult<std::vector<std::string>> roles_not_seeing_all_of(Database& db, const Identifier& table,
                                                           const std::vector<Identifier>& others);

}  // namespace orvan::core::schema_changes
