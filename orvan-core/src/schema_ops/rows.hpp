#pragma once

// The single-row writes the design upkeep shares. Each runs in the caller's transaction.

#include <cstdint>
#include <vector>

#include "orvan/core/finds/query.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/schema/highlight.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/users/field_access.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_ops {

// The field's highlights become `kept`; none left is NULL, not an empty list.
DbResult<void> set_highlights(Database& db, const Identifier& table, const Identifier& field,
                              const std::vector<Highlight>& kept);

// The role sees none of the table's records: its record filter becomes "false".
DbResult<void> filter_to_false(Database& db, std::int64_t role_id, const Identifier& table);

// The role's access to single fields of the table becomes `map`; none left is NULL.
DbResult<void> set_field_access(Database& db, std::int64_t role_id, const Identifier& table,
                                const FieldAccessMap& map);

// Stores the report again in its row `id`, `updated_at` refreshed.
DbResult<void> write_report(Database& db, std::int64_t id, const Report& report);

// Deletes the report of row `id` and takes the row's name off the pins: the name inside
// its JSON may name another row.
DbResult<void> delete_report_row(Database& db, std::int64_t id);

// Stores the saved query named exactly `name` again, `updated_at` refreshed.
DbResult<void> write_query(Database& db, std::string_view name, const Query& query);

}  // namespace orvan::core::schema_ops
