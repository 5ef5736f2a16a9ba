/*
 * Stores a new field order as numbers in the catalog, leaving the table and its records untouched.
 * The order sent is first compared with the table's fields through sorted copies; the rows are
 * then numbered from the unsorted original in one transaction, so a failure part of the way cannot
 * leave a mix of old and new numbers.
 */
#include "schema_changes/field_order.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core::schema_changes {

DbResult<void> reorder_fields(Database& db, const Identifier& table,
                              const std::vector<Identifier>& order) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  std::vector<Identifier> have;
  for (const auto& f : def->fields) have.push_back(f.ident);
  std::vector<Identifier> sent = order;
  std::sort(have.begin(), have.end());
  std::sort(sent.begin(), sent.end());
  // Sorting puts equal names side by side. Repeats are looked for first so that they get their own
  // message: a, a against a, b would otherwise be reported as a field left out.
  if (std::adjacent_find(sent.begin(), sent.end()) != sent.end()) {
    return std::unexpected(
        DbError::invalid("a field is listed twice in the new order").said(Said("reorder.twice")));
  }
  // With both lists sorted, one comparison catches a field left out, an unknown one and one too
  // many.
  if (sent != have) {
    return std::unexpected(
        DbError::invalid(fmt::format("the new order has to name every field of '{}' exactly once",
                                     def->display_name))
            .said(Said("reorder.everyField", {{"table", def->display_name}})));
  }
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  auto st = db.statement(
      "UPDATE _sys_field_meta SET display_order = ?3 WHERE table_ident = ?1 AND field_ident = ?2");
  if (!st) return std::unexpected(st.error());
  for (std::size_t k = 0; k < order.size(); ++k) {
    // SQLite refuses new bindings on a statement that has run until it is reset. For the order b,
    // a the loop writes 0 for b and 1 for a.
    st->reset();
    st->bind(1, table.text()).bind(2, order[k].text()).bind(3, static_cast<std::int64_t>(k));
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
