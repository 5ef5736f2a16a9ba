#pragma once

// What create_table refuses about a new table's names before it looks at the database,
// so that an importer checking a plan says it first, in the engine's own words.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/protocol/new_field.hpp"

namespace orvan::core {

// No fields ("schema.tableNeedsField"), else a blank table name ("schema.tableNeedsName"),
// else none.
std::optional<CommandError> new_table_refused(std::string_view display_name,
                                              std::span<const NewField> fields);

// Every fault of the fields' names, in field order: a blank name ("schema.fieldNeedsName",
// once) and each name a field repeats after trimming, as display names compare
// ("schema.fieldTwice", once a name). create_table refuses with the first.
std::vector<CommandError> field_names_refused(std::span<const NewField> fields);

}  // namespace orvan::core
