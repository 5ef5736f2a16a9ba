/*
 * Builds the plan for a type change that cannot go ahead, carrying the reason and leaving both
 * optional parts empty.
 */
#include "orvan/core/schema_changes/type_change.hpp"

namespace orvan::core::schema_changes {

TypeChangePlan refused(TypeChange change, TableDef table, std::string sentence, Said said) {
  change.blocked = std::move(sentence);
  change.blocked_said = std::move(said);
  return TypeChangePlan{std::move(change), std::move(table), std::nullopt, std::nullopt};
}

}  // namespace orvan::core::schema_changes
