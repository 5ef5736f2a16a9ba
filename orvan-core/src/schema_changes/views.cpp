#include "schema_changes/views.hpp"

#include <fmt/core.h>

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

}  // namespace

DbResult<void> rebuild_view(Database& db, const Identifier& table) {
  if (auto r = drop_view(db, table); !r) return r;
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  TableDef plain = *def;
  std::erase_if(plain.fields, [](const FieldDef& f) { return f.summarises; });
  if (plain.fields.size() == def->fields.size()) return {};
  auto surroundings = around(db, plain);
  if (!surroundings) return std::unexpected(surroundings.error());

  std::vector<std::string> columns;
  for (auto name : schema::system_columns::names) {
    columns.push_back(fmt::format("{}.\"{}\"", table.quoted(), name));
  }
  for (const auto& f : plain.fields) columns.push_back(fmt::format("{}.{}", table.quoted(), f.ident.quoted()));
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
  return db.execute(fmt::format("CREATE VIEW {} AS SELECT {} FROM {}", view_name(table).quoted(),
                                list, table.quoted()));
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

void heal_views(Database& db) {
  if (db.read_only()) return;
  auto names = db.table_names();
  if (!names) return;
  for (const auto& n : *names) {
    Identifier table(n);
    auto st = db.statement("SELECT count(*) FROM sqlite_schema WHERE type = 'view' AND name = ?1");
    if (!st) continue;
    st->bind(1, view_name(table).text());
    if (!st->row()) continue;
    auto found = st->integer(0);
    if (!found || *found == 0) continue;
    auto probe =
        Statement::prepare(db.handle(), fmt::format("SELECT * FROM {} LIMIT 0", view_name(table).quoted()));
    if (probe) continue;
    (void)rebuild_view(db, table);
  }
}

}  // namespace orvan::core::schema_changes
