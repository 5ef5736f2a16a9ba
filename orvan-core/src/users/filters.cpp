#include "users/filters.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>

#include "said.hpp"
#include "schema/table_def.hpp"
#include "storage/statement.hpp"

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

namespace {

// The compiler's SQL is not always SQL that SQLite can run (a test nested too deeply
// overflows its parser), and a filter that cannot run would shut the role out of every
// read. So the test is prepared where the readers put it, inside their own conditions,
// before it is stored or used. SQLite's own words never reach the user.
DbResult<void> runs_on(Database& db, const Identifier& table, const std::string& sql) {
  auto from = db.read_from(table);
  if (!from) return std::unexpected(from.error());
  auto st = Statement::prepare(
      db.handle(),
      fmt::format("SELECT 1 FROM {} WHERE ((\"_id\" IS NOT NULL) AND (({})))", *from, sql));
  if (st) return {};
  if (st.error().code != SQLITE_ERROR) return std::unexpected(DbError(st.error()));
  const std::string why =
      "the database cannot work it out as it is written. Write it in fewer steps, with less "
      "nested inside each other";
  return std::unexpected(DbError::invalid(fmt::format("this record filter will not do: {}", why))
                             .said(Said("filter.wontDo").part("why", why, std::nullopt)));
}

}  // namespace

DbResult<std::string> compile_filter(Database& db, const Identifier& table,
                                     std::string_view filter) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto compiled = filter_compiled(*def, filter);
  if (!compiled) return std::unexpected(compiled.error());
  if (compiled->kind.sort == formula::Kind::Sort::YesNo) {
    if (auto runs = runs_on(db, table, compiled->sql); !runs) return std::unexpected(runs.error());
    return std::move(compiled->sql);
  }
  std::string kind(compiled->kind.word());
  return std::unexpected(
      DbError::invalid(fmt::format("a record filter is a yes-or-no test, and '{}' works out to "
                                   "{}. Try something like Balance > 0.",
                                   filter, kind))
          .said(Said("filter.notTest", {{"text", std::string(filter)}, {"kind", kind}})));
}

}  // namespace orvan::core
