/*
 * Builds the index that keeps a table in the order of one field, and finds a name for an index.
 * The name comes first: candidates are looked up in sqlite_schema until one is free or already
 * belongs to an index on the same columns. The statement that follows then either makes the index
 * or finds it there.
 */
#include "orvan/core/schema_changes/sort_index.hpp"

#include <fmt/core.h>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core::schema_changes {

namespace {

// Whether `name` is taken, and if so whether by an index of `table` on exactly `columns`.
struct Holder {
  bool taken = false;
  bool same = false;
};

DbResult<Holder> holder_of(Database& db, const std::string& name, const Identifier& table,
                           const std::vector<Identifier>& columns) {
  // Takes the name as the schema spells it, which may differ in letter case from the one asked
  // for.
  std::string index;
  {
    // SQLite keeps tables, indexes and views under one set of names and ignores letter case, so
    // the lookup does too and is not limited to indexes.
    auto st = db.statement(
        "SELECT name, type, tbl_name FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE");
    if (!st) return std::unexpected(st.error());
    st->bind(1, name);
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return Holder{};
    auto found = st->text(0);
    auto type = st->text(1);
    auto on = st->text(2);
    if (!found) return std::unexpected(DbError(found.error()));
    if (!type) return std::unexpected(DbError(type.error()));
    if (!on) return std::unexpected(DbError(on.error()));
    if (*type != "index" || *on != table.text()) return Holder{true, false};
    index = std::move(*found);
  }
  auto keys = db.index_columns(index);
  if (!keys) return std::unexpected(keys.error());
  if (keys->size() != columns.size()) return Holder{true, false};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Order counts: an index on (a, b) is not the same as one on (b, a).
    if (!(*keys)[i] || *(*keys)[i] != columns[i].text()) return Holder{true, false};
  }
  return Holder{true, true};
}

}  // namespace

DbResult<Identifier> index_name(Database& db, const Identifier& table,
                                const std::vector<Identifier>& columns, std::string_view suffix) {
  std::string base = "idx_" + table.text();
  for (std::size_t i = 0; i < columns.size(); ++i) base += "_" + columns[i].text();
  base += "_";
  base += suffix;
  // For table `orders`, field `city` and suffix `sort` this tries idx_orders_city_sort, then
  // idx_orders_city_sort_2, and so on.
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? base : fmt::format("{}_{}", base, n);
    auto holder = holder_of(db, candidate, table, columns);
    if (!holder) return std::unexpected(holder.error());
    if (!holder->taken || holder->same) return Identifier(candidate);
  }
}

DbResult<void> create_sort_index(Database& db, const Identifier& table, const Identifier& field) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto found = field_in(*def, field);
  if (!found) return std::unexpected(found.error());
  const FieldDef* f = *found;
  // Text is ordered by the collation, so its index is kept in the collation's order too;
  // a sort by the field then reads the index instead of comparing the records.
  const bool text = std::holds_alternative<field_type::Text>(f->field_type) ||
                    std::holds_alternative<field_type::Memo>(f->field_type);
  auto name = index_name(db, table, {field}, "sort");
  if (!name) return std::unexpected(name.error());
  // IF NOT EXISTS is needed because index_name may answer the name of an index that is already
  // there; asking twice for the same sort then succeeds.
  return db.execute(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({}{})", name->quoted(),
                                table.quoted(), field.quoted(), text ? " COLLATE orvan_text" : ""));
}

}  // namespace orvan::core::schema_changes
