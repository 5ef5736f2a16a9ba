#pragma once

// What the schema changes write for a field and `describe_table` reads back: its catalog
// row in `_sys_field_meta`, the named CHECK constraints of its rules (a rule is reported
// only while its constraint "chk_{table}_{field}_{n}" is in the table's SQL), and the
// DEFAULT SQL of its default, proved to suit the column before any table is changed.

#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/schema/field_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;
namespace formula {
struct Around;
}

// Inserts the field's catalog row; `type` (not the field's own type) gives type_tag and
// type_json. No upsert: an existing row or a table without its catalog row is refused.
DbResult<void> record_field(Database& db, std::string_view table, const FieldDef& field,
                            const FieldType& type);

// One "CONSTRAINT "chk_…_n" CHECK (…)" clause per rule, in rule order, for a column of
// `type`; a rule that cannot become SQL refuses the whole list.
DbResult<std::vector<std::string>> rule_checks(std::string_view table, const FieldType& type,
                                               const FieldDef& field,
                                               const formula::Around& around);

// `Database::default_sql` (defined with these): the DEFAULT SQL of a default, once the
// column's own type check has been asked of it on a one-row subquery. An expression is
// first checked to be one safe SQL expression, since it is evaluated.

}  // namespace orvan::core
