/*
 * Reads relationships from the catalog and turns them into what a table's formulas need.
 * stored_relationships folds joined rows into objects; list_relationships drops those whose tables
 * or fields cannot be found, and relationship and around build on that filtered list.
 * relationships_using queries the catalog directly, so it also sees the dropped ones. storable
 * stands apart: it tests a compiled formula by having SQLite prepare a probe statement, which is
 * not run.
 */
#include "storage/relationship_list.hpp"

#include <fmt/core.h>

#include <string>

#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core {

DbResult<std::vector<Relationship>> stored_relationships(Database& db) {
  // The inner join leaves out a relationship without field rows, so each one returned has at least
  // one pair. Sorting by the exact name after the NOCASE order keeps "a" and "A" apart; otherwise
  // position would interleave their rows and the loop below would split them.
  auto st = db.statement(
      "SELECT r.name, r.from_table, r.to_table, f.from_field, f.to_field FROM _sys_relationships "
      "r JOIN _sys_relationship_fields f ON f.relationship = r.id ORDER BY r.name COLLATE "
      "NOCASE, r.name, f.position");
  if (!st) return std::unexpected(st.error());
  auto rows = all_rows<std::string, std::string, std::string, std::string, std::string>(*st);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Relationship> out;
  for (auto& [name, from_table, to_table, from_field, to_field] : *rows) {
    // A changed name starts a new relationship, a repeated one only adds a pair: rows (A, x1, y1),
    // (A, x2, y2), (B, x, y) give A with two pairs and B with one.
    if (out.empty() || out.back().name != name) {
      out.push_back(Relationship{std::move(name), Side{Identifier(std::move(from_table)), {}},
                                 Side{Identifier(std::move(to_table)), {}}});
    }
    out.back().from.fields.emplace_back(std::move(from_field));
    out.back().to.fields.emplace_back(std::move(to_field));
  }
  return out;
}

DbResult<std::vector<Related>> list_relationships(Database& db) {
  auto all = stored_relationships(db);
  if (!all) return std::unexpected(all.error());
  std::vector<Related> out;
  for (auto& r : *all) {
    // A description that fails, for whatever reason, skips this relationship and does not fail the
    // whole list.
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
  return std::unexpected(DbError::invalid(fmt::format("there is no relationship called '{}'", name))
                             .said(Said("join.noSuch", {{"name", std::string(name)}})));
}

DbResult<std::vector<std::string>> relationships_using(Database& db, std::string_view table,
                                                       std::string_view field) {
  constexpr std::string_view sql =
      "SELECT DISTINCT r.name FROM _sys_relationships r JOIN _sys_relationship_fields f ON "
      "f.relationship = r.id WHERE (r.from_table = ?1 AND f.from_field = ?2) OR (r.to_table = "
      "?1 AND f.to_field = ?2) ORDER BY r.name COLLATE NOCASE";
  // The numbered parameters let two values fill four places. DISTINCT is needed because a
  // relationship can match through more than one of its field rows.
  return first_texts(db, sql, {table, field});
}

DbResult<formula::Around> around(Database& db, const TableDef& table) {
  auto listed = list_relationships(db);
  if (!listed) return std::unexpected(listed.error());
  formula::Around out;
  out.table = table;
  for (const auto& r : *listed) {
    const Side* own = nullptr;
    const Side* far = nullptr;
    // The from side is tested first, so a relationship of the table with itself gives one reach,
    // leading from its from side to its to side.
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
  // These entries start with a comma without checking, which relies on the loop above having put
  // at least one system column into the row.
  for (const auto& f : around.table.fields) row += fmt::format(", NULL AS {}", f.ident.quoted());
  std::string probe =
      fmt::format("SELECT {}{}{} FROM (SELECT {}) AS {}", std::string(margin, '('), compiled.sql,
                  std::string(margin, ')'), row, around.table.ident.quoted());
  auto st = Statement::prepare(db.handle(), probe);
  if (st) return {};
  const std::string why = st.error().message.value_or("");
  // The two limits are told from other errors by the words of SQLite's message alone. An error
  // with other words, or without a message, is passed on unchanged below.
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

}  // namespace orvan::core
