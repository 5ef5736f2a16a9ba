/*
 * Stores, lists and deletes the finds saved for a table. Saving validates the name, the table and
 * the find here, then hands the row to stored_names::save, along with callbacks that build the
 * refusals and carry a rename onward. Listing turns each stored definition back into a find, and
 * one bad definition does not fail the whole list.
 */
#include "finds/saved_finds.hpp"

#include <fmt/core.h>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/utf8.hpp"
#include "storage/stored_names.hpp"

namespace orvan::core {

namespace {

// Two saved finds of a table may differ only in letter case.
constexpr stored_names::Kind finds_kind{"_sys_finds", true, stored_names::Clash::exact, false};

DbError taken(std::string_view name, const TableDef& table) {
  return DbError::invalid(fmt::format("'{}' already has a saved find called '{}' — choose another "
                                      "name",
                                      table.display_name, name))
      .said(Said("design.findTaken", {{"name", std::string(name)}, {"table", table.display_name}}));
}

}  // namespace

DbResult<void> save_find(Database& db, const Identifier& table, std::string_view name,
                         const Find& find, const std::optional<std::string>& rename_from,
                         const FollowRename& follow) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) {
    return std::unexpected(
        DbError::invalid("a find needs a name").said(Said("design.findNeedsName")));
  }
  // Asked before describe_table so that a missing table is reported as no_such_table.
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(table.text()));
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  // Only the success of the translation matters; what gets stored is the find's JSON, not this
  // SQL.
  if (auto w = find.to_sql(*def); !w) return std::unexpected(w.error());
  const std::string definition = json::to_text(find);

  // A `rename_from` of blanks trims to an empty name and so counts the same as none given.
  const std::string_view keep = rename_from ? trim(*rename_from) : std::string_view();
  // The callbacks refer to locals of this function, so they must not be kept after the call
  // returns. `follow` takes the old name first, then the new one.
  return stored_names::save(
      db, {finds_kind, table.text()}, {trimmed, keep, definition, {}},
      {[&] {
         return DbError::invalid(fmt::format("there is no saved find called '{}' on '{}' to keep",
                                             keep, def->display_name))
             .said(Said("design.noFindKept",
                        {{"name", std::string(keep)}, {"table", def->display_name}}));
       },
       [&] { return taken(trimmed, *def); }},
      [&] { return follow(keep, trimmed); });
}

DbResult<std::vector<SavedFind>> list_finds(Database& db, const Identifier& table) {
  // The second sort key gives names that differ only in case a fixed order: apples, Rent, rent.
  auto st = db.statement(
      "SELECT name, definition, created_at FROM _sys_finds\n"
      "WHERE table_ident = ?1 ORDER BY name COLLATE NOCASE, name");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  std::vector<SavedFind> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    auto row_cells = stored_names::row_texts(*st, 0, 3);
    if (!row_cells) return std::unexpected(row_cells.error());
    auto& cells = *row_cells;
    // The cells follow the SELECT order: name, definition, created_at. The definition stays in
    // place because it is parsed next.
    SavedFind saved{std::move(cells[0]), {}, std::move(cells[2]), std::nullopt};
    if (auto find = json::from_text<Find>(cells[1])) {
      saved.find = std::move(*find);
    } else {
      // The message uses saved.name because the name has already been moved out of its cell.
      saved.refused = schema::Refusal{
          fmt::format("the saved find '{}' cannot be read: {}", saved.name, find.error().message),
          Said("design.findUnreadable", {{"name", saved.name}, {"reason", find.error().message}})};
    }
    out.push_back(std::move(saved));
  }
  return out;
}

DbResult<void> delete_find(Database& db, const Identifier& table, std::string_view name) {
  // A find is identified by table and name together; matching on the name alone would also delete
  // finds of that name on other tables.
  auto st = db.statement("DELETE FROM _sys_finds WHERE table_ident = ?1 AND name = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, name);
  return run_statement(*st);
}

}  // namespace orvan::core
