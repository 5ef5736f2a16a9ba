/*
 * Turns the text of a record filter into an SQL test, or into an error a person can read.
 * filter_compiled does what needs only a table description: it compiles the formula and refuses
 * summaries. compile_filter fetches the live description, calls it, then insists on a yes-or-no
 * result that SQLite can run on that table. Nothing is kept between calls.
 */
#include "users/filters.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {

namespace {

// Puts a reason into one shared sentence, as plain text and as "filter.wontDo". The reason's own
// Said, if it has one, travels along as the "why" part.
DbError wont_do(const std::string& why, std::optional<Said> said) {
  return DbError::invalid(fmt::format("this record filter will not do: {}", why))
      .said(Said("filter.wontDo").part("why", why, std::move(said)));
}

}  // namespace

DbResult<formula::Compiled> filter_compiled(const TableDef& table, std::string_view filter) {
  formula::Around around{table, {}, true};
  auto compiled = formula::compile(filter, around);
  if (!compiled) {
    return std::unexpected(wont_do(compiled.error().message, compiled.error().said));
  }
  // A summarising field matters only if the filter uses it; others in the table are passed over.
  // It is looked for by identifier but named in the error by its display name.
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
  // The loop above catches summaries reached through a field; this catches those the formula makes
  // itself.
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
  if (compiled->kind.sort == formula::Kind::Sort::YesNo) {
    // A test SQLite cannot take would shut the role out of every read: it is refused
    // before it is stored, and named when one stored before is used.
    auto fits = core::storable(db, formula::Around{*def, {}, true}, *compiled);
    // Only an error of the Said kind is reworded as a fault in the filter. Any other kind goes up
    // unchanged, so a storage failure is not blamed on the filter's text.
    if (!fits && fits.error().is<db_error::Said>())
      return std::unexpected(wont_do(fits.error().text(), *fits.error().message()));
    if (!fits) return std::unexpected(fits.error());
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
