#pragma once

// The macros of each table: rows of `_sys_macros` (id, table_ident, name, definition,
// created_at, updated_at), one per table and name, names unique without regard to ASCII
// case and listed that way. The definition is the macro's compact JSON.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/designs/macros.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/follow_rename.hpp"

namespace orvan::core {

class Database;
struct TableDef;

// The table's macros by name, ignoring ASCII case. A macro whose stored JSON no longer
// reads is listed under its row's name with no steps and its refusal.
DbResult<std::vector<SavedMacro>> list_macros(Database& db, const Identifier& table);

// The table's readable macros by exact name.
DbResult<MacroLibrary> macro_library(Database& db, const Identifier& table);

// Stores `macro` on `table` under its trimmed name: a new macro, or, when `rename_from`
// holds a name once trimmed, in place of that kept macro (found ignoring ASCII case),
// whose exact name `follow` then carries into every form and macro of the table that runs
// it.
// Everything is checked before anything is written, against the table's macros and forms
// as they will be after the save; the first refusal, in this order, ends it: a missing
// table, a blank name, the step checks, no kept macro ("design.noMacroKept"), a name
// another macro has in any letter case ("design.macroTaken"), a circle of runs, a step
// naming a design that is not there, a form event that would re-trigger itself or run
// over every record, a run over every record that leaves its record, related records
// shown before further steps. The row and the renames are one transaction.
DbResult<Macro> save_macro(Database& db, const Identifier& table, const Macro& macro,
                           const std::optional<std::string>& rename_from,
                           const FollowRename& follow);

// Forgets the table's macro called `name` (trimmed, ignoring ASCII case); a missing one
// is no failure. What runs it is left as it is.
DbResult<void> delete_macro(Database& db, const Identifier& table, std::string_view name);

// The table's forms and other macros whose own steps or events run `name` (trimmed),
// compared exactly.
DbResult<MacroUsage> macro_usage(Database& db, const Identifier& table, std::string_view name);

}  // namespace orvan::core
