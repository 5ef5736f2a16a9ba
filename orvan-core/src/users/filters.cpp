#include "users/filters.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "said.hpp"
#include "schema/table_def.hpp"

namespace orvan::core {

DbResult<formula::Compiled> filter_compiled(const TableDef& table, std::string_view filter) {
  formula::Around around{table, {}, true};
  auto compiled = formula::compile(filter, around);
  if (!compiled) {
    const auto& why = compiled.error();
    return std::unexpected(
        DbError::invalid(fmt::format("this record filter will not do: {}", why.message))
            .said(Said("filter.wontDo").part("why", why.message, why.said)));
  }
  for (const auto& field : table.fields) {
    if (!field.summarises) continue;
    if (std::find(compiled->uses.begin(), compiled->uses.end(), field.ident) ==
        compiled->uses.end())
      continue;
    return std::unexpected(
        DbError::invalid(fmt::format("a record filter is asked of one record at a time, so it "
                                     "cannot read '{}', which summarises other records",
                                     field.display_name))
            .said(Said("filter.summary", {{"field", field.display_name}})));
  }
  if (!compiled->summarises.empty())
    return std::unexpected(DbError::invalid(
        "a record filter is asked of one record at a time, so it cannot summarise other "
        "records"));
  return std::move(*compiled);
}

DbResult<std::string> compile_filter(Database& db, const Identifier& table,
                                     std::string_view filter) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto compiled = filter_compiled(*def, filter);
  if (!compiled) return std::unexpected(compiled.error());
  if (compiled->kind.sort == formula::Kind::Sort::YesNo) return std::move(compiled->sql);
  std::string kind(compiled->kind.word());
  return std::unexpected(
      DbError::invalid(fmt::format("a record filter is a yes-or-no test, and '{}' works out to "
                                   "{}. Try something like Balance > 0.",
                                   filter, kind))
          .said(Said("filter.notTest", {{"text", std::string(filter)}, {"kind", kind}})));
}

}  // namespace orvan::core
