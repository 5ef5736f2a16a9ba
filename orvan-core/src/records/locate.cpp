#include "records/locate.hpp"

#include <fmt/core.h>

#include "records/reading.hpp"
#include "records/row.hpp"
#include "schema/table_def.hpp"
#include "storage/database.hpp"

namespace orvan::core {

namespace {

// Whether the statement gives a row, `id` bound to ?1.
DbResult<bool> any_row(Database& db, const std::string& sql, std::int64_t id) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto more = st->step();
  if (!more) return std::unexpected(DbError(more.error()));
  return *more;
}

std::int64_t high_mark(Database& db, const Identifier& table) {
  auto st = db.statement(
      "SELECT coalesce((SELECT last_id FROM _sys_table_meta WHERE table_ident = ?1), 0)");
  if (!st) return 0;
  st->bind(1, table.text());
  if (!st->row()) return 0;
  return st->integer(0).value_or(0);
}

}  // namespace

DbResult<LocateOutcome> locate_record(Database& db, const Identifier& table, std::int64_t id,
                                      const Find& find, const std::vector<SortKey>& sort,
                                      const records::Sight& sight,
                                      const std::optional<std::string>& made) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  TableDef seen = sight.veiled(std::move(*def));
  auto target = db.read_from(table);
  if (!target) return std::unexpected(target.error());

  auto exists = any_row(db, fmt::format("SELECT 1 FROM {} WHERE \"_id\" = ?1", *target), id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return locate::Gone{id > 0 && id <= high_mark(db, table)};

  if (sight.row_filter) {
    auto in = any_row(
        db, fmt::format("SELECT 1 FROM {} WHERE \"_id\" = ?1 AND ({})", *target, *sight.row_filter),
        id);
    if (!in) return std::unexpected(in.error());
    if (!*in) return locate::OutOfSight{};
  }

  if (made) {
    auto audit = carries_audit(db, table);
    if (!audit) return std::unexpected(audit.error());
    if (!*audit) return locate::NotTheOne{};
    auto st =
        db.statement(fmt::format("SELECT \"_created_at\" FROM {} WHERE \"_id\" = ?1", *target));
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
    // Compared as bytes: a stamp of another kind than text never matches.
    auto stamp = st->optional_text(0);
    if (!stamp || !*stamp || **stamp != *made) return locate::NotTheOne{};
  }

  auto found = find.to_sql(seen);
  if (!found) return std::unexpected(found.error());
  Where where = found->narrowed(sight.row_filter);
  const std::size_t n = where.params.size();
  const std::string in_found = where.clause ? " AND (" + *where.clause + ")" : std::string();
  auto bound = [&](Statement& st) {
    int i = 1;
    for (const SqlValue& v : where.params) bind_sql(st.raw(), i++, v);
    st.bind(static_cast<int>(n + 1), id);
  };
  if (sort.empty()) {
    // In id order the place is the number of found records before it: no numbering of
    // the whole found set.
    auto member = db.statement(
        fmt::format("SELECT 1 FROM {} WHERE \"_id\" = ?{}{}", *target, n + 1, in_found));
    if (!member) return std::unexpected(member.error());
    bound(*member);
    auto found_it = member->step();
    if (!found_it) return std::unexpected(DbError(found_it.error()));
    if (!*found_it) return locate::At{};
    auto before = db.statement(
        fmt::format("SELECT count(*) FROM {} WHERE \"_id\" < ?{}{}", *target, n + 1, in_found));
    if (!before) return std::unexpected(before.error());
    bound(*before);
    if (auto r = before->row(); !r) return std::unexpected(DbError(r.error()));
    auto place = before->integer(0);
    if (!place) return std::unexpected(DbError(place.error()));
    return locate::At{static_cast<std::uint64_t>(*place)};
  }

  auto order = found_order(db, seen, table, sort, true, 0, false);
  if (!order) return std::unexpected(order.error());
  auto st = db.statement(fmt::format(
      "SELECT place FROM (SELECT \"_id\" AS id, row_number() OVER (ORDER BY {}) - 1 "
      "AS place FROM {}{}) WHERE id = ?{}",
      *order, *target, where.clause ? " WHERE " + *where.clause : std::string(), n + 1));
  if (!st) return std::unexpected(st.error());
  bound(*st);
  auto more = st->step();
  if (!more) return std::unexpected(DbError(more.error()));
  if (!*more) return locate::At{};
  auto place = st->integer(0);
  if (!place) return std::unexpected(DbError(place.error()));
  return locate::At{static_cast<std::uint64_t>(*place)};
}

DbResult<bool> record_in_sight(Database& db, const Identifier& table, std::int64_t id,
                               const std::optional<std::string>& row_filter) {
  auto target = db.read_from(table);
  if (!target) return std::unexpected(target.error());
  std::string tail = row_filter ? " AND (" + *row_filter + ")" : std::string();
  return any_row(db, fmt::format("SELECT 1 FROM {} WHERE \"_id\" = ?1{}", *target, tail), id);
}

}  // namespace orvan::core
