#include "schema_changes/views.hpp"

#include <fmt/core.h>

#include "said.hpp"
#include "schema/table_def.hpp"
#include "schema_changes/relationships.hpp"
#include "storage/database.hpp"
#include "storage/table_list.hpp"

namespace orvan::core::schema_changes {

namespace {

Identifier view_name(const Identifier& table) { return Identifier("_view_" + table.text()); }

DbResult<void> drop_view(Database& db, const Identifier& table) {
  return db.execute(fmt::format("DROP VIEW IF EXISTS {}", view_name(table).quoted()));
}

}  // namespace

DbResult<formula::Around> around(Database& db, const TableDef& table) {
  auto listed = list_relationships(db);
  if (!listed) return std::unexpected(listed.error());
  formula::Around out;
  out.table = table;
  for (const auto& r : *listed) {
    const Side* own = nullptr;
    const Side* far = nullptr;
    if (r.from.table == table.ident) {
      own = &r.from;
      far = &r.to;
    } else if (r.to.table == table.ident) {
      own = &r.to;
      far = &r.from;
    } else {
      continue;
    }
    auto far_table = db.describe_table(far->table);
    if (!far_table) continue;
    out.reaches.push_back(formula::Reach{r.name, own->fields, std::move(*far_table), far->fields});
  }
  return out;
}

DbResult<void> storable(Database& db, const formula::Around& around,
                        const formula::Compiled& compiled) {
  // SQLite's parser has a fixed stack. The probe stands the formula inside brackets as
  // deep as the deepest place a formula is written into, over a row of the table's
  // columns named as the table, so that a summary's subquery finds them too.
  constexpr std::size_t margin = 16;
  std::string row;
  for (auto name : schema::system_columns::names) {
    row += fmt::format("{}NULL AS \"{}\"", row.empty() ? "" : ", ", name);
  }
  for (const auto& f : around.table.fields) row += fmt::format(", NULL AS {}", f.ident.quoted());
  std::string probe =
      fmt::format("SELECT {}{}{} FROM (SELECT {}) AS {}", std::string(margin, '('), compiled.sql,
                  std::string(margin, ')'), row, around.table.ident.quoted());
  auto st = Statement::prepare(db.handle(), probe);
  if (st) return {};
  const std::string why = st.error().message.value_or("");
  if (why.find("parser stack overflow") != std::string::npos ||
      why.find("Expression tree is too large") != std::string::npos) {
    return std::unexpected(
        DbError::invalid("this formula puts too many calculations inside one another for the "
                         "database to work it out. Write it with fewer of them nested inside "
                         "each other.")
            .said(Said("formula.tooIntricate")));
  }
  return std::unexpected(DbError(st.error()));
}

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

namespace orvan::core {

// Declared on `Database` so that its open paths heal without knowing how views are built;
// storage's headers never name the schema changes.
void Database::heal_views() { schema_changes::heal_views(*this); }

}  // namespace orvan::core
