#include "orvan/core/records/locate.hpp"

#include <fmt/core.h>

#include "orvan/core/finds/find_sql.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/records/row.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/joined.hpp"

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

// The condition "comes before the record whose keys are `at`" in the order of `sort`,
// ties broken by the id, which is parameter `id_param`; the non-blank keys are appended to
// `params` as they are used. Blanks come first ascending and last descending, as ORDER BY
// puts them, and text compares in the collation, which gives the same order as its keys.
std::string before_in_order(const TableDef& table, const std::vector<SortKey>& sort,
                            const std::vector<SqlValue>& at, std::size_t id_param,
                            std::vector<SqlValue>& params) {
  std::vector<std::string> marks(sort.size());
  for (std::size_t i = 0; i < sort.size(); ++i) {
    if (std::holds_alternative<SqlNull>(at[i])) continue;
    params.push_back(at[i]);
    marks[i] = fmt::format("?{}", params.size());
  }
  std::string out = fmt::format("\"_id\" < ?{}", id_param);
  for (std::size_t i = sort.size(); i-- > 0;) {
    const FieldDef& f = *table.field(sort[i].field);
    const std::string column = f.ident.quoted();
    const std::string compared =
        is_text_like(f.field_type) ? column + " COLLATE orvan_text" : column;
    const bool blank = marks[i].empty();
    std::string same = blank ? column + " IS NULL" : compared + " = " + marks[i];
    std::string ahead;
    if (sort[i].descending)
      ahead = blank ? column + " IS NOT NULL" : compared + " > " + marks[i];
    else if (!blank)
      ahead = fmt::format("{} IS NULL OR {} < {}", column, compared, marks[i]);
    std::string tied = fmt::format("{} AND ({})", same, out);
    out = ahead.empty() ? tied : fmt::format("{} OR ({})", ahead, tied);
  }
  return out;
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
  // Every key must be a field the caller sees; the order itself is not needed.
  if (auto checked = order_by(seen, table, sort, true, 0, false); !checked)
    return std::unexpected(checked.error());

  // The place is the number of found records before it in the order, counted without
  // numbering the whole found set. Reading the record's own keys also tells whether it
  // is found at all.
  const std::size_t n = where.params.size();
  const std::string in_found = where.clause ? " AND (" + *where.clause + ")" : std::string();
  std::vector<std::string> keys;
  for (const SortKey& key : sort) keys.push_back(seen.field(key.field)->ident.quoted());
  std::vector<SqlValue> params = where.params;
  params.emplace_back(id);
  auto own = prepared(db,
                      fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?{}{}",
                                  keys.empty() ? "1" : joined(keys), *target, n + 1, in_found),
                      params);
  if (!own) return std::unexpected(own.error());
  auto found_it = own->step();
  if (!found_it) return std::unexpected(DbError(found_it.error()));
  if (!*found_it) return locate::At{};
  std::vector<SqlValue> at;
  for (std::size_t i = 0; i < sort.size(); ++i)
    at.push_back(column_sql(own->raw(), static_cast<int>(i)));
  own->reset();

  std::string before = before_in_order(seen, sort, at, n + 1, params);
  auto count = prepared(
      db, fmt::format("SELECT count(*) FROM {} WHERE ({}){}", *target, before, in_found), params);
  if (!count) return std::unexpected(count.error());
  if (auto r = count->row(); !r) return std::unexpected(DbError(r.error()));
  auto place = count->integer(0);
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
