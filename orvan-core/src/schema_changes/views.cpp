/*
 * Drops, makes and repairs the views that give a table's summary fields as columns. One function
 * builds the statement from the catalog; a rebuild executes it, and the repair compares it with
 * the text SQLite has stored, so any change to its wording makes every stored view count as
 * outdated. A rebuild drops first and creates second, and a table without summary fields ends with
 * no view.
 */
#include "schema_changes/views.hpp"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"

namespace orvan::core::schema_changes {

namespace {

Identifier view_name(const Identifier& table) { return Identifier("_view_" + table.text()); }

DbResult<void> drop_view(Database& db, const Identifier& table) {
  return db.execute(fmt::format("DROP VIEW IF EXISTS {}", view_name(table).quoted()));
}

// The CREATE VIEW statement of the table's read view as the catalog makes it now, none when
// the table has no summary field (or no longer exists).
DbResult<std::optional<std::string>> view_sql(Database& db, const Identifier& table) {
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::nullopt;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  TableDef plain = *def;
  // Summary formulas are compiled against the table without its summary fields, so one summary is
  // not offered to another. An unchanged count means there was nothing to erase, hence no view.
  std::erase_if(plain.fields, [](const FieldDef& f) { return f.summarises; });
  if (plain.fields.size() == def->fields.size()) return std::nullopt;
  auto surroundings = around(db, plain);
  if (!surroundings) return std::unexpected(surroundings.error());

  std::vector<std::string> columns;
  for (auto name : schema::system_columns::names) {
    columns.push_back(fmt::format("{}.\"{}\"", table.quoted(), name));
  }
  for (const auto& f : plain.fields) columns.push_back(fmt::format("{}.{}", table.quoted(), f.ident.quoted()));
  // Summaries come last, whatever their place among the fields. One whose formula is absent or no
  // longer compiles still gets its column, as NULL, so a single broken formula does not cost the
  // table its view.
  for (const auto& f : def->fields) {
    if (!f.summarises) continue;
    std::string expr = "NULL";
    if (f.formula) {
      if (auto c = formula::compile(*f.formula, *surroundings)) expr = c->sql;
    }
    columns.push_back(fmt::format("{} AS {}", expr, f.ident.quoted()));
  }
  std::string list;
  for (const auto& c : columns) {
    if (!list.empty()) list += ", ";
    list += c;
  }
  return fmt::format("CREATE VIEW {} AS SELECT {} FROM {}", view_name(table).quoted(), list, table.quoted());
}

}  // namespace

DbResult<void> rebuild_view(Database& db, const Identifier& table) {
  if (auto r = drop_view(db, table); !r) return r;
  auto sql = view_sql(db, table);
  if (!sql) return std::unexpected(sql.error());
  if (!*sql) return {};
  return db.execute(**sql);
}

DbResult<void> rebuild_views(Database& db) {
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  for (const auto& t : *tables) {
    if (auto r = rebuild_view(db, t.ident); !r) return r;
  }
  return {};
}

DbResult<void> drop_all_views(Database& db) {
  auto names = db.table_names();
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    if (auto r = drop_view(db, Identifier(n)); !r) return r;
  }
  return {};
}

// Best effort: a failure on one table moves on to the next and none is reported. A read-only
// database is left alone because a repair has to write.
void heal_views(Database& db) {
  if (db.read_only()) return;
  auto names = db.table_names();
  if (!names) return;
  for (const auto& n : *names) {
    Identifier table(n);
    auto st = db.statement("SELECT sql FROM sqlite_schema WHERE type = 'view' AND name = ?1");
    if (!st) continue;
    st->bind(1, view_name(table).text());
    auto found = st->step();
    if (!found || !*found) continue;
    const std::optional<std::string> stored = st->optional_text(0).value_or(std::nullopt);
    st->reset();
    auto probe =
        Statement::prepare(db.handle(), fmt::format("SELECT * FROM {} LIMIT 0", view_name(table).quoted()));
    // A view the catalog would not make as it stands (one a file brought along, which
    // could read anything) is made again from the catalog, as is one that no longer
    // prepares.
    auto made = view_sql(db, table);
    // A view stored for a table that has no summary fields also lands here: the catalog makes
    // none, which differs from the stored text, and the rebuild then only drops it.
    if (probe && made && *made == stored) continue;
    (void)rebuild_view(db, table);
  }
}

}  // namespace orvan::core::schema_changes
