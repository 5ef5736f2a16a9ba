#pragma once

// Carrying a field's drop into the stored designs, and naming the designs no upkeep can
// reach because their stored JSON no longer reads.
//
// How the field drop must call this, inside its one transaction: describe the table and
// gather its surroundings before anything changes; drop the column and the field's
// catalog rows; then `clean_designs_after_drop` with that description and those
// surroundings; then rebuild the views. It begins and commits no transaction: the first
// failure is returned and the caller rolls everything back.

#include <optional>
#include <vector>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_ops {

// Deletes the table's finds on the field, the reports that read it (or one of those
// finds) and the table's worksheets that read it, all unpinned; removes the highlights of
// other fields that test it, its field items and the button steps reading it on the
// table's forms (buttons left without steps go), its columns and sort in related panels
// reaching the table on forms and certificates of any table, the table's macro steps that
// read it; a role filter on the table naming it becomes "false". `def` and `around` are
// the table as it stood before the drop. Designs that do not read stay as stored.
DbResult<void> clean_designs_after_drop(Database& db, const Identifier& table,
                                        const Identifier& field, const TableDef& def,
                                        const formula::Around& around);

// The stored designs whose JSON no longer reads, which a change of `table` leaves as
// stored and names in its answer: the finds and macros of `table`, the forms of every
// table (their related panels can reach it) and every report and saved query.
DbResult<std::vector<UnreadableDesign>> unreadable_designs(Database& db, const Identifier& table);

}  // namespace orvan::core::schema_ops
