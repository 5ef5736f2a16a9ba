#include "orvan/core/storage/ids.hpp"

#include <fmt/core.h>

#include "orvan/core/storage/database.hpp"

namespace orvan::core {

DbResult<IdWell> IdWell::open(Database& db, const Identifier& table) {
  auto st = db.statement(fmt::format(
      "SELECT max(coalesce((SELECT last_id FROM _sys_table_meta WHERE table_ident = ?1), 0), "
      "coalesce((SELECT max({}) FROM {}), 0))",
      Identifier("_id").quoted(), table.quoted()));
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto high = st->integer(0);
  if (!high) return std::unexpected(DbError(high.error()));
  return IdWell(table.text(), *high);
}

// Taking counts as moving at once: a taken id is written by the caller before `close`,
// and an insert that fails rolls the whole transaction back, mark and all.
std::int64_t IdWell::take() {
  ++high_mark_;
  moved_ = true;
  return high_mark_;
}

void IdWell::note(std::int64_t id) {
  if (id > high_mark_) {
    high_mark_ = id;
    moved_ = true;
  }
}

DbResult<void> IdWell::close(Database& db) && {
  if (!moved_) return {};
  auto st =
      db.statement("UPDATE _sys_table_meta SET last_id = max(last_id, ?2) WHERE table_ident = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table_).bind(2, high_mark_);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core
