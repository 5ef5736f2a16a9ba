#include "finds/query.hpp"

#include <fmt/core.h>

#include "schema/table_def.hpp"

namespace orvan::core {

namespace {

DbError no_such_field(const Identifier& field, const TableDef& table) {
  return DbError::invalid(fmt::format("no field '{}' in '{}'", field.text(), table.display_name))
      .said(Said("schema.noSuchField", {{"field", field.text()}, {"table", table.display_name}}));
}

bool totals(Summary summary, const FieldType& type) {
  switch (summary) {
    case Summary::count:
      return true;
    case Summary::sum:
    case Summary::average:
      return std::holds_alternative<field_type::Integer>(type) ||
             std::holds_alternative<field_type::Number>(type) ||
             std::holds_alternative<field_type::Decimal>(type);
    case Summary::least:
    case Summary::greatest:
      return !std::holds_alternative<field_type::Memo>(type);
  }
  return false;
}

}  // namespace

DbResult<void> Query::check(const TableDef& table) const {
  for (const auto& g : group_by) {
    if (!table.field(g)) return std::unexpected(no_such_field(g, table));
  }
  if (group_by.empty() && summaries.empty()) {
    return std::unexpected(
        DbError::invalid("a query needs something to show — group by a field, or total one. For "
                         "the records themselves, Browse already has them.")
            .said(Said("design.queryShowsNothing")));
  }
  for (const auto& total : summaries) {
    const FieldDef* field = table.field(total.field);
    if (!field) return std::unexpected(no_such_field(total.field, table));
    if (!totals(total.summary, field->field_type)) {
      return std::unexpected(
          DbError::invalid(fmt::format("'{}' cannot be totalled that way", field->display_name))
              .said(Said("design.cannotTotal", {{"field", field->display_name}})));
    }
  }
  if (find) {
    if (auto w = find->to_sql(table); !w) return std::unexpected(w.error());
  }
  return {};
}

}  // namespace orvan::core
