#pragma once

// Giving a field another type, or a formula: the plan and its preview (which only read),
// and carrying a plan out. Carrying it out — the rebuilt table with the converted values,
// the stamps and history rows of records whose value is lost, the catalog row and the
// table's view — is one transaction: a failure or a killed process leaves the table, its
// records and the catalog exactly as they were. The caller has no transaction open.

#include "orvan/core/schema_changes/type_change.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// The plan for `target` on the field. A refusal is a plan whose preview is blocked; the
// call fails only for a missing table or field, a value the new type cannot store, or a
// failing read.
DbResult<TypeChangePlan> plan_type_change(Database& db, const Identifier& table,
                                          const Identifier& field, const FieldTarget& target);

// The preview alone; writes nothing.
DbResult<TypeChange> check_field_type(Database& db, const Identifier& table,
                                      const Identifier& field, const FieldTarget& target);

// Plans as `check_field_type` does, refuses a blocked plan with its reason, and otherwise
// makes the change; answers the preview it carried out.
DbResult<TypeChange> change_field_type(Database& db, const Identifier& table,
                                       const Identifier& field, const FieldTarget& target,
                                       const ChangeAuthor& author);

}  // namespace orvan::core::schema_changes
