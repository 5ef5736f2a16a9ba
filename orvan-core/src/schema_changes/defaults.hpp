#pragma once

// A field's default lives only in its column's DEFAULT clause, so changing it rebuilds the
// table (existing records keep their values). Its highlights live only in the catalog's
// `formatting` column: at most four, each a yes-or-no condition on the record and the
// name of a saved text style (letter case counts).

#include <optional>
#include <vector>

#include "orvan/core/schema/field_default.hpp"
#include "orvan/core/schema/highlight.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Gives the field `value` as its default, or none. Refuses a calculated field, and a
// default the field cannot hold; nothing is written when the default is the same.
DbResult<void> set_field_default(Database& db, const Identifier& table, const Identifier& field,
                                 const std::optional<FieldDefault>& value);

// Replaces the field's highlights, after checking each in list order.
DbResult<void> set_field_formatting(Database& db, const Identifier& table, const Identifier& field,
                                    const std::vector<Highlight>& highlights);

// Whether two defaults are the same: both none, both today, both now, the same SQL, or
// plain values equal as values.
bool same_default(const std::optional<FieldDefault>& a, const std::optional<FieldDefault>& b);

}  // namespace orvan::core::schema_changes
