/*
 * Checks a query against a table definition before it is saved or run, stopping at the first
 * failure. Sort fields are not checked; run_query passes over those that match no column.
 */
#include "orvan/core/finds/query.hpp"

#include <fmt/core.h>

#include "orvan/core/schema/table_def.hpp"

namespace orvan::core {

namespace {

DbError no_such_field(const Identifier& field, const TableDef& table) {
  return DbError::invalid(
             fmt::format("there is no field '{}' in '{}'", field.text(), table.display_name))
      .said(Said("schema.noSuchField", {{"field", field.text()}, {"table", table.display_name}}));
}

}  // namespace

DbResult<void> Query::check(const TableDef& table) const {
  for (const auto& g : group_by) {
    if (!table.field(g)) return std::unexpected(no_such_field(g, table));
  }
  // With neither a group field nor a total, run_query would have no terms to put after SELECT.
  if (group_by.empty() && summaries.empty()) {
    return std::unexpected(
        DbError::invalid("a summary needs something to show — group by a field, or total one. For "
                         "the records themselves, Browse already has them.")
            .said(Said("design.queryShowsNothing")));
  }
  for (const auto& total : summaries) {
    const FieldDef* field = table.field(total.field);
    if (!field) return std::unexpected(no_such_field(total.field, table));
    // Whether a total is allowed depends on the summary and the field's type together.
    if (!summary_suits(total.summary, field->field_type)) {
      return std::unexpected(
          DbError::invalid(fmt::format("'{}' cannot be totalled that way", field->display_name))
              .said(Said("design.cannotTotal", {{"field", field->display_name}})));
    }
  }
  // The find is translated only to learn whether it fits the table; the SQL is thrown away.
  if (find) {
    if (auto w = find->to_sql(table); !w) return std::unexpected(w.error());
  }
  return {};
}

}  // namespace orvan::core
