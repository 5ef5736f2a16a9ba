#pragma once

// The saved finds of a table: rows of `_sys_finds` (table_ident, name, definition,
// created_at), one per table and name, names compared byte for byte and listed ignoring
// ASCII case. The definition is the find's JSON as the writer makes it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/finds/saved_find.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/follow_rename.hpp"

namespace orvan::core {

class Database;
struct FieldDef;

// Stores `find` under `name` (trimmed) on `table`: a new find, or, when `rename_from`
// holds a name once trimmed, in place of that kept find, which takes the new name
// (`follow` carries it into the reports, forms and macros naming it). Refused, in this order and writing
// nothing: a blank name ("design.findNeedsName"), a missing table, a find that does not
// translate for the table, a kept find that is not there ("design.noFindKept"), a name
// another find of the table has ("design.findTaken"). One transaction.
DbResult<void> save_find(Database& db, const Identifier& table, std::string_view name,
                         const Find& find, const std::optional<std::string>& rename_from,
                         const FollowRename& follow);

// The table's saved finds by name, ignoring ASCII case. A find whose stored JSON no
// longer reads is listed with an empty find and its refusal.
DbResult<std::vector<SavedFind>> list_finds(Database& db, const Identifier& table);

// Forgets the find named exactly `name` (untrimmed); a missing one is no failure.
DbResult<void> delete_find(Database& db, const Identifier& table, std::string_view name);

}  // namespace orvan::core
