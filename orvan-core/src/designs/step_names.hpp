#pragma once

// Whether the other designs a step list names are there: forms, saved finds, reports,
// saved queries, macros and relationships, each compared exactly as stored.

#include <optional>
#include <string_view>

#include "orvan/core/designs/steps.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;
struct TableDef;

// Refuses the first step naming what `table` (forms, finds, macros), the database
// (reports, saved queries) or a relationship touching `table` does not have. A show_form
// step may name `saving_form`, the form being saved with these steps. Only reads.
DbResult<void> check_step_names(Database& db, const TableDef& table, std::string_view label,
                                const Steps& steps,
                                const std::optional<std::string_view>& saving_form);

}  // namespace orvan::core
