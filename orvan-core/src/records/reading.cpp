/*
 * Reads records as a given caller may see them: as a sorted page, a list of ids, a row-by-row
 * cursor or a set of chosen ids. These readers begin with `start`, which veils the table
 * description and resolves what to select from, and they narrow their condition by the caller's
 * row filter before running it. Sorting goes through `found_order` and `order_by`, which end with
 * the id so that the order is the same on each run. Values travel as numbered parameters, so the
 * numbers in the SQL text must match the order of the parameter list.
 */
#include "orvan/core/records/reading.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/joined.hpp"

namespace orvan::core {

namespace {

// The leading space lets the result be pasted straight after a table name, and with no condition
// nothing is added.
std::string where_part(const Where& where) {
  return where.clause ? " WHERE " + *where.clause : std::string();
}

// The description as the caller sees it and what to read from.
struct Start {
  TableDef table;
  std::string target;
};

// With `with_target` false the target stays empty, for a caller that needs only the description
// and will run no query.
DbResult<Start> start(Database& db, const Identifier& table, const records::Sight& sight,
                      bool with_target = true) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  Start out{sight.veiled(std::move(*def)), {}};
  if (with_target) {
    auto target = db.read_from(table);
    if (!target) return std::unexpected(target.error());
    out.target = std::move(*target);
  }
  return out;
}

}  // namespace

// Keeps the order of the description, which is the order `FoundRows::open` selects in as well.
std::vector<Identifier> field_idents(const TableDef& table) {
  std::vector<Identifier> out;
  out.reserve(table.fields.size());
  for (const FieldDef& f : table.fields) out.push_back(f.ident);
  return out;
}

// Binding starts at 1, so ?n in the text stands for params[n - 1]. Callers that append parameters
// after those of a condition have to number them from its size plus one.
DbResult<Statement> prepared(Database& db, const std::string& sql,
                             const std::vector<SqlValue>& params) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  int i = 1;
  for (const SqlValue& v : params) bind_sql(st->raw(), i++, v);
  return st;
}

DbResult<std::string> found_order(Database& db, const TableDef& table, const Identifier& ident,
                                  const std::vector<SortKey>& sort, bool by_key,
                                  std::uint64_t window, bool reverse) {
  // Ends up true only if the sort has at least one text or memo key and every such key has a
  // collated index. Other keys are passed over, and the first text key without an index settles it
  // as false.
  bool indexed = false;
  for (const SortKey& key : sort) {
    const FieldDef* f = table.field(key.field);
    if (!f || !(std::holds_alternative<field_type::Text>(f->field_type) ||
                std::holds_alternative<field_type::Memo>(f->field_type)))
      continue;
    auto has = db.collated_index_on(ident, f->ident);
    if (!has) return std::unexpected(has.error());
    indexed = *has;
    if (!indexed) break;
  }
  // The index holds the collation's order already: reading it beats any sort key.
  if (indexed) return order_by(table, ident, sort, false, 0, reverse);
  return order_by(table, ident, sort, by_key, window, reverse);
}

// Builds the ORDER BY terms without the keyword. A key that is not in the given description is an
// error, so with a veiled table a caller cannot sort by a field the veil removed.
DbResult<std::string> order_by(const TableDef& table, const Identifier& ident,
                               const std::vector<SortKey>& sort, bool by_key, std::uint64_t window,
                               bool reverse) {
  std::vector<std::string> terms;
  for (const SortKey& key : sort) {
    const FieldDef* f = table.field(key.field);
    if (!f) {
      return std::unexpected(DbError::invalid(fmt::format("there is no field '{}' in '{}'",
                                                          key.field.text(), ident.text()))
                                 .said(Said("schema.noSuchField", {{"field", key.field.text()},
                                                                   {"table", ident.text()}})));
    }
    // `reverse` flips each key: a descending key becomes ascending and the other way round.
    terms.push_back(
        order_term(f->ident.quoted(), f->field_type, key.descending != reverse, by_key, window));
  }
  // The id breaks ties, so records with equal keys cannot move between pages. It is flipped
  // together with the keys, which makes the reversed order an exact mirror of the normal one.
  terms.push_back(reverse ? "\"_id\" DESC" : "\"_id\" ASC");
  return joined(terms);
}

DbResult<RowPage> query_rows_found(Database& db, const Identifier& table, const Find& find,
                                   const std::vector<SortKey>& sort, std::uint64_t offset,
                                   std::uint32_t limit, const records::Sight& sight) {
  auto s = start(db, table, sight);
  if (!s) return std::unexpected(s.error());
  // A limit of 0 becomes 1, and one above `page_limit` is cut down to it.
  const std::uint64_t bounded = std::clamp<std::uint32_t>(limit, 1, page_limit);

  auto found = find.to_sql(s->table);
  if (!found) return std::unexpected(found.error());
  Where where = found->narrowed(sight.row_filter);
  // Used for the table's total, which leaves the find out but keeps the row filter, so the caller
  // is told only of records they may see.
  std::string filter = sight.row_filter ? " WHERE (" + *sight.row_filter + ")" : std::string();

  auto audit = carries_audit(db, table);
  if (!audit) return std::unexpected(audit.error());
  std::string select = joined(row_columns(s->table, *audit));

  auto table_total = db.kept_count(fmt::format("SELECT count(*) FROM {}{}", s->target, filter), {});
  if (!table_total) return std::unexpected(table_total.error());
  std::uint64_t total = *table_total;
  // Without a condition, the find and the filter both being empty, the found total equals the
  // table total and a second count is saved.
  if (where.clause) {
    auto t = db.kept_count(fmt::format("SELECT count(*) FROM {}{}", s->target, where_part(where)),
                           where.params);
    if (!t) return std::unexpected(t.error());
    total = *t;
  }

  // A sorted page past the middle is read from the far end, so that fewer rows have to be skipped.
  // With 100 found, offset 70 and limit 20, the reversed query skips 10, takes 20, and the rows
  // are turned round afterwards.
  bool reverse = false;
  std::uint64_t at = offset;
  std::uint64_t take = bounded;
  if (!sort.empty() && offset < total && offset > total / 2) {
    reverse = true;
    // Cut to what is left, because a reversed read would otherwise run on into the page before.
    // With 100 found, offset 90 and limit 20, it takes 10 and skips 0. The cut also keeps the
    // unsigned subtraction below from wrapping.
    take = std::min(bounded, total - offset);
    at = total - offset - take;
  }
  // How many rows from the start of the order the query needs, for instance 60 for skip 40 and
  // take 20. A sum that would overflow is held at the largest value instead of wrapping to a small
  // one.
  std::uint64_t window = at > std::numeric_limits<std::uint64_t>::max() - take
                             ? std::numeric_limits<std::uint64_t>::max()
                             : at + take;
  auto order = found_order(db, s->table, table, sort, false, window, reverse);
  if (!order) return std::unexpected(order.error());

  // The condition uses ?1 to ?n, so the limit and offset appended below are ?n+1 and ?n+2.
  const std::size_t n = where.params.size();
  std::vector<SqlValue> params = where.params;
  // SQLite integers are signed; an offset past their range skips everything anyway.
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  params.emplace_back(static_cast<std::int64_t>(std::min(take, top)));
  params.emplace_back(static_cast<std::int64_t>(std::min(at, top)));
  // Sorted, only the ids and the keys go through the sort, and the page's own few rows
  // are fetched by id and put in the same order again; whole rows in the sorter cost
  // several times as much on a deep page.
  std::string sql =
      sort.empty()
          ? fmt::format("SELECT {} FROM {}{} ORDER BY {} LIMIT ?{} OFFSET ?{}", select, s->target,
                        where_part(where), *order, n + 1, n + 2)
          : fmt::format(
                "SELECT {} FROM {} WHERE \"_id\" IN (SELECT \"_id\" FROM {}{} ORDER BY {} "
                "LIMIT ?{} OFFSET ?{}) ORDER BY {}",
                select, s->target, s->target, where_part(where), *order, n + 1, n + 2, *order);
  auto st = prepared(db, sql, params);
  if (!st) return std::unexpected(st.error());

  // Reports the offset that was asked for, even if the query itself ran from the other end.
  RowPage page{field_idents(s->table), {}, offset, total, *table_total};
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    auto row = read_row(*st, s->table, *audit);
    if (!row) return std::unexpected(DbError(row.error()));
    page.rows.push_back(std::move(*row));
  }
  // Puts a page read from the far end back into the order the caller asked for.
  if (reverse) std::ranges::reverse(page.rows);
  return page;
}

// Gives the ids of the whole found set in sort order, with no page limit.
DbResult<std::vector<std::int64_t>> found_ids(Database& db, const Identifier& table,
                                              const Find& find, const std::vector<SortKey>& sort,
                                              const records::Sight& sight) {
  auto s = start(db, table, sight);
  if (!s) return std::unexpected(s.error());
  auto found = find.to_sql(s->table);
  if (!found) return std::unexpected(found.error());
  Where where = found->narrowed(sight.row_filter);
  auto order = found_order(db, s->table, table, sort, true, 0, false);
  if (!order) return std::unexpected(order.error());
  auto st = prepared(
      db, fmt::format("SELECT \"_id\" FROM {}{} ORDER BY {}", s->target, where_part(where), *order),
      where.params);
  if (!st) return std::unexpected(st.error());
  std::vector<std::int64_t> ids;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) return ids;
    auto id = st->integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    ids.push_back(*id);
  }
}

// Prepares a cursor over the whole found set, so that rows can be taken one at a time instead of
// being held in memory together.
DbResult<FoundRows> FoundRows::open(Database& db, const Identifier& table, const Find& find,
                                    const std::vector<SortKey>& sort, const records::Sight& sight) {
  auto s = start(db, table, sight);
  if (!s) return std::unexpected(s.error());
  auto found = find.to_sql(s->table);
  if (!found) return std::unexpected(found.error());
  Where where = found->narrowed(sight.row_filter);
  auto order = found_order(db, s->table, table, sort, true, 0, false);
  if (!order) return std::unexpected(order.error());
  std::vector<std::string> fields;
  for (const FieldDef& f : s->table.fields) fields.push_back(f.ident.quoted());
  // A select list cannot be empty: with every field hidden the id stands in, unread.
  if (fields.empty()) fields.emplace_back("\"_id\"");
  // Made afresh rather than cached: an export holds it for its whole run.
  auto st =
      Statement::prepare(db.handle(), fmt::format("SELECT {} FROM {}{} ORDER BY {}", joined(fields),
                                                  s->target, where_part(where), *order));
  if (!st) return std::unexpected(DbError(st.error()));
  int i = 1;
  for (const SqlValue& v : where.params) bind_sql(st->raw(), i++, v);
  // The veiled description moves in with the statement, because its fields, in order, say what
  // each selected column is.
  return FoundRows(std::move(s->table), std::move(*st));
}

// False means that the rows have run out, not that something failed.
DbResult<bool> FoundRows::step() {
  auto more = statement_.step();
  if (!more) return std::unexpected(DbError(more.error()));
  return *more;
}

// Returns the records in the order of `ids`, not in the order the database gives them. Ids that do
// not exist or fall outside the row filter are left out without an error, so the result may be
// shorter than the request.
DbResult<Records> read_records(Database& db, const Identifier& table,
                               const std::vector<std::int64_t>& ids, const records::Sight& sight) {
  // With no ids no query is run, so the target is not resolved, but the field list is still
  // returned.
  auto s = start(db, table, sight, !ids.empty());
  if (!s) return std::unexpected(s.error());
  Records out{field_idents(s->table), {}};
  if (ids.empty()) return out;
  // Ids past `page_limit` are not read. This also bounds the number of parameters in the IN list.
  const std::size_t used = std::min<std::size_t>(ids.size(), page_limit);

  Where where;
  std::vector<std::string> marks;
  for (std::size_t i = 0; i < used; ++i) {
    marks.push_back(fmt::format("?{}", i + 1));
    where.params.emplace_back(ids[i]);
  }
  where.clause = fmt::format("\"_id\" IN ({})", joined(marks));
  where = where.narrowed(sight.row_filter);

  auto audit = carries_audit(db, table);
  if (!audit) return std::unexpected(audit.error());
  auto st = prepared(db,
                     fmt::format("SELECT {} FROM {}{}", joined(row_columns(s->table, *audit)),
                                 s->target, where_part(where)),
                     where.params);
  if (!st) return std::unexpected(st.error());
  // Holds the rows by id until they can be put in the requested order.
  std::map<std::int64_t, Row> held;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    auto row = read_row(*st, s->table, *audit);
    if (!row) return std::unexpected(DbError(row.error()));
    std::int64_t id = row->id;
    held.emplace(id, std::move(*row));
  }
  for (std::size_t i = 0; i < used; ++i) {
    // Taking the row out of the map means that an id given twice yields its record once, at its
    // first place: 7, 3, 7 gives records 7 and 3.
    auto node = held.extract(ids[i]);
    if (node) out.rows.push_back(std::move(node.mapped()));
  }
  return out;
}

DbResult<std::int64_t> count_where(Database& db, std::string_view target,
                                   std::string_view condition, std::string_view extra,
                                   const std::vector<SqlValue>& values) {
  std::string tail;
  // `condition` must be empty or already begin with " WHERE ", as `where_part` gives it, while
  // `extra` is a bare condition. Both are pasted in as they stand, so an OR at the top level of
  // either needs its own parentheses when the two are joined.
  if (!extra.empty()) tail = std::string(condition.empty() ? " WHERE " : " AND ").append(extra);
  auto n =
      db.kept_count(fmt::format("SELECT count(*) FROM {}{}{}", target, condition, tail), values);
  if (!n) return std::unexpected(n.error());
  return static_cast<std::int64_t>(*n);
}

}  // namespace orvan::core
