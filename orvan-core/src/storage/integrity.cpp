/*
 * Looks for damage and contradictions in a database and describes each as a `Violation`.
 * `Database::check_integrity` asks SQLite about the file first and stops there if it is damaged;
 * otherwise it goes on to dangling references, then compares the catalog with the real tables in
 * both directions, and last looks for permissions left behind by deleted tables. Findings gather
 * in one list through the `add` lambda. An error result means that a check could not be run, while
 * violations come back as an ordinary value.
 */
#include "orvan/core/storage/integrity.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/fingerprint.hpp"

namespace orvan::core {

// Gives one indented line per violation, such as `  [storage] …`, with line breaks between them
// but none at the end. An empty list gives an empty string.
std::string violation_lines(const std::vector<Violation>& violations) {
  std::string out;
  for (const auto& v : violations) {
    if (!out.empty()) out += '\n';
    out += fmt::format("  [{}] {}", v.invariant, v.detail);
  }
  return out;
}

DbResult<std::vector<Violation>> Database::check_integrity(bool quick) {
  std::vector<Violation> found;
  auto add = [&](std::string_view invariant, std::string detail) {
    found.push_back(Violation{std::string(invariant), std::move(detail)});
  };

  {
    // The quick form leaves out comparing index contents with their tables, which is the slow part
    // on a large file. A sound file answers with the single row "ok"; otherwise only the first
    // problem is read.
    auto st = statement(quick ? "PRAGMA quick_check" : "PRAGMA integrity_check");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
    auto first = st->text(0);
    if (!first) return std::unexpected(DbError(first.error()));
    if (*first != "ok") {
      add("storage", fmt::format("SQLite reports the file is damaged: {}", *first));
      // The later checks read tables from this same file, so their answers would mean little once
      // it is damaged.
      return found;
    }
  }

  {
    // The rowid is NULL for a row in a WITHOUT ROWID table, so it is read as optional and left out
    // of the message when absent.
    auto st = statement("SELECT \"table\", rowid FROM pragma_foreign_key_check()");
    if (!st) return std::unexpected(st.error());
    auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
      auto table = row.text(0);
      auto rowid = row.optional_integer(1);
      if (!table) return std::unexpected(DbError(table.error()));
      if (!rowid) return std::unexpected(DbError(rowid.error()));
      add("references",
          fmt::format("a row in '{}'{} points at something that no longer exists", *table,
                      *rowid ? fmt::format(" (rowid {})", **rowid) : std::string()));
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }

  auto catalog = catalog_shape();
  if (!catalog) return std::unexpected(catalog.error());
  auto tables = table_names();
  if (!tables) return std::unexpected(tables.error());
  // A summary field is a catalog row with a formula and no column of its own.
  std::set<std::pair<std::string, std::string>> with_formula;
  {
    auto st =
        statement("SELECT table_ident, field_ident FROM _sys_field_meta WHERE formula IS NOT NULL");
    if (!st) return std::unexpected(st.error());
    auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
      auto table = row.text(0);
      auto field = row.text(1);
      if (!table) return std::unexpected(DbError(table.error()));
      if (!field) return std::unexpected(DbError(field.error()));
      with_formula.emplace(std::move(*table), std::move(*field));
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }
  auto is_user_table = [&](const std::string& name) {
    return std::find(tables->begin(), tables->end(), name) != tables->end();
  };
  auto has = [](const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  for (const auto& [table, fields] : *catalog) {
    if (!is_user_table(table)) {
      add("catalog",
          fmt::format(
              "the catalog describes a table '{}' that does not exist, so anything referring to "
              "it will fail when it is used",
              table));
      // With no such table there are no columns to compare its fields with.
      continue;
    }
    // Generated columns (calculated fields) are listed by table_xinfo only.
    auto columns = column_names(Identifier(table));
    if (!columns) return std::unexpected(columns.error());
    for (const auto& [field, tag] : fields) {
      if (has(*columns, field) || with_formula.contains({table, field})) continue;
      add("catalog",
          fmt::format(
              "the catalog lists a field '{}' on '{}' that has no column, so the grid will show it "
              "and every read of it will fail",
              field, table));
    }
  }

  // The opposite direction: from the real tables to the catalog. A table with no catalog fields
  // leaves `catalogued` empty, so each of its columns other than the system ones is reported.
  for (const auto& table : *tables) {
    std::vector<std::string> catalogued;
    if (auto it = catalog->find(table); it != catalog->end()) {
      for (const auto& pair : it->second) catalogued.push_back(pair.first);
    }
    auto columns = column_names(Identifier(table));
    if (!columns) return std::unexpected(columns.error());
    // A sorted copy makes the findings come out in name order, whatever order the columns were
    // declared in.
    std::vector<std::string> by_name = *columns;
    std::sort(by_name.begin(), by_name.end());
    for (const auto& column : by_name) {
      // System columns are not expected in the catalog; the loop after this one checks that they
      // exist.
      if (schema::system_columns::is_system(column)) continue;
      if (has(catalogued, column)) continue;
      add("catalog",
          fmt::format(
              "'{}' has a column '{}' the catalog does not describe, so it is invisible in the app "
              "and its name and type are unrecorded",
              table, column));
    }
    for (std::string_view column : schema::system_columns::names) {
      if (has(*columns, column)) continue;
      add("system-columns",
          fmt::format("'{}' has no '{}' column, so {} cannot work on it", table, column,
                      column == "_id" ? "row identity" : "detecting concurrent edits"));
    }
  }

  {
    // DISTINCT gives one finding per table, however many roles still hold permissions on it. The
    // comparison is with the catalog's list of tables, not with the tables themselves.
    auto st = statement(
        "SELECT DISTINCT table_ident FROM _sys_permissions "
        "WHERE table_ident NOT IN (SELECT table_ident FROM _sys_table_meta)");
    if (!st) return std::unexpected(st.error());
    auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
      auto table = row.text(0);
      if (!table) return std::unexpected(DbError(table.error()));
      add("catalog",
          fmt::format(
              "permissions still exist for '{}', which has been deleted; recreating a table with "
              "that name will collide",
              *table));
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }
  return found;
}

}  // namespace orvan::core
