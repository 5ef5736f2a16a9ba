#pragma once

// The single-row writes the design upkeep shares. Each runs in the caller's transaction.

#include <cstdint>
#include <vector>

#include "identifier.hpp"
#include "reports/report.hpp"
#include "schema/highlight.hpp"
#include "storage/db_error.hpp"
#include "storage/statement.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_ops {

DbResult<void> run(Statement& st);

// The field's highlights become `kept`; none left is NULL, not an empty list.
DbResult<void> set_highlights(Database& db, const Identifier& table, const Identifier& field,
                              const std::vector<Highlight>& kept);

// The role sees none of the table's records: its record filter becomes "false".
DbResult<void> filter_to_false(Database& db, std::int64_t role_id, const Identifier& table);

// Stores the report again under its name, `updated_at` refreshed.
DbResult<void> write_report(Database& db, const Report& report);

}  // namespace orvan::core::schema_ops
