#include "schema_changes/relationships.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "schema/table_def.hpp"
#include "schema_changes/tables.hpp"
#include "storage/catalog.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"

namespace orvan::core::schema_changes {

namespace {

DbResult<std::vector<Relationship>> stored(Database& db) {
  auto st = db.statement(
      "SELECT r.name, r.from_table, r.to_table, f.from_field, f.to_field FROM _sys_relationships "
      "r JOIN _sys_relationship_fields f ON f.relationship = r.id ORDER BY r.name COLLATE "
      "NOCASE, r.name, f.position");
  if (!st) return std::unexpected(st.error());
  std::vector<Relationship> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    std::string cells[5];
    for (int i = 0; i < 5; ++i) {
      auto t = st->text(i);
      if (!t) return std::unexpected(DbError(t.error()));
      cells[i] = std::move(*t);
    }
    if (out.empty() || out.back().name != cells[0]) {
      out.push_back(Relationship{cells[0], Side{Identifier(cells[1]), {}},
                                 Side{Identifier(cells[2]), {}}});
    }
    out.back().from.fields.emplace_back(cells[3]);
    out.back().to.fields.emplace_back(cells[4]);
  }
  return out;
}

}  // namespace

DbResult<std::vector<Related>> list_relationships(Database& db) {
  auto all = stored(db);
  if (!all) return std::unexpected(all.error());
  std::vector<Related> out;
  for (auto& r : *all) {
    auto from = db.describe_table(r.from.table);
    if (!from) continue;
    auto to = db.describe_table(r.to.table);
    if (!to) continue;
    if (!r.from.found_in(*from) || !r.to.found_in(*to)) continue;
    Related listed = r.listed(*from, *to);
    out.push_back(std::move(listed));
  }
  return out;
}

DbResult<Relationship> relationship(Database& db, std::string_view name) {
  auto all = list_relationships(db);
  if (!all) return std::unexpected(all.error());
  if (const Related* r = named(*all, name)) return r->relationship();
  return std::unexpected(
      DbError::invalid(fmt::format("there is no relationship called '{}'", name))
          .said(Said("join.noSuch", {{"name", std::string(name)}})));
}

DbResult<Related> save_relationship(Database& db, const Relationship& given) {
  // The program's own tables never take part in a join.
  if (auto r = refuse_system_table(given.from.table.text()); !r) return std::unexpected(r.error());
  if (auto r = refuse_system_table(given.to.table.text()); !r) return std::unexpected(r.error());
  auto from = db.describe_table(given.from.table);
  if (!from) return std::unexpected(from.error());
  auto to = db.describe_table(given.to.table);
  if (!to) return std::unexpected(to.error());
  Relationship copy = given;
  if (auto r = copy.check(*from, *to); !r) return std::unexpected(r.error());

  auto listed = list_relationships(db);
  if (!listed) return std::unexpected(listed.error());
  if (const Related* twin = twin_of(*listed, copy)) {
    return std::unexpected(
        DbError::invalid(fmt::format(
            "'{}' already joins '{}' to '{}' on those fields. One join is enough: a formula or "
            "a panel can use '{}' — or rename it, if the name is what you want to change.",
            twin->name, from->display_name, to->display_name, twin->name))
            .said(Said("join.twin", {{"twin", twin->name},
                                     {"from", from->display_name},
                                     {"to", to->display_name}})));
  }

  auto tx = Transaction::begin(db.handle());
  if (!tx) return std::unexpected(DbError(tx.error()));
  {
    auto st = db.statement("DELETE FROM _sys_relationships WHERE name = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, copy.name);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  std::int64_t id = 0;
  if (auto r = catalog::insert_relationship_row(db, copy.name, copy.from.table.text(),
                                                copy.to.table.text());
      !r) {
    return std::unexpected(r.error());
  }
  id = sqlite3_last_insert_rowid(db.handle());
  std::size_t pairs = std::min(copy.from.fields.size(), copy.to.fields.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto st = db.statement(
        "INSERT INTO _sys_relationship_fields (relationship, position, from_field, to_field) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, copy.from.fields[i].text())
        .bind(4, copy.to.fields[i].text());
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));

  auto again = list_relationships(db);
  if (!again) return std::unexpected(again.error());
  if (const Related* r = named(*again, copy.name)) return *r;
  return std::unexpected(DbError::invalid("the relationship was not stored"));
}

DbResult<std::vector<std::string>> relationships_using(Database& db, std::string_view table,
                                                       std::string_view field) {
  auto st = db.statement(
      "SELECT DISTINCT r.name FROM _sys_relationships r JOIN _sys_relationship_fields f ON "
      "f.relationship = r.id WHERE (r.from_table = ?1 AND f.from_field = ?2) OR (r.to_table = "
      "?1 AND f.to_field = ?2) ORDER BY r.name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table).bind(2, field);
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    auto name = st->text(0);
    if (!name) return std::unexpected(DbError(name.error()));
    out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace orvan::core::schema_changes
