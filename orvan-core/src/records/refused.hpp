#pragma once

// A constraint failure of a write turned into the user's terms. SQLite names the failed
// CHECK constraint ("chk_{table}_{field}_type" or "…_{rule position}") or the columns of
// a NOT NULL or UNIQUE failure; the refusal names fields and the table by their display
// names and carries a `Said`. Anything else is handed back as the SQLite failure itself.

#include <string>

#include "orvan/core/field_type.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

struct TableDef;

DbError refused(const TableDef& table, SqliteError error);

// The same for a caller told of `whole` as `shown` (without the fields kept from them and
// the rules that read those): a rule that would name what they may not see is refused
// without naming it.
DbError refused(const TableDef& whole, const TableDef& shown, SqliteError error);

// What a field of the type holds, in the words of a type-check refusal ("whole numbers",
// "text, up to 5 characters", …).
std::string holds_words(const FieldType& type);

}  // namespace orvan::core
