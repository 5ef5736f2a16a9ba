/*
 * Follows a relationship from one record to the other side, either to read a page of the records
 * there or to work out the values a new one must carry. Both paths resolve the relationship into a
 * near and a far side with their table definitions, then read the starting record's join values
 * through the caller's row filter. The page path binds those values in a condition shared by its
 * count and its SELECT; the other path returns them as field values and leaves storing them to its
 * caller. A failing step ends the work and its error is handed back.
 */
#include "records/related.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "orvan/core/finds/find_sql.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/joined.hpp"
#include "orvan/core/text/utf8.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {

namespace {

DbError no_field(const Identifier& field) {
  return DbError::invalid(fmt::format("there is no field '{}'", field.text()));
}

// The join values of the starting record, each by its own field's type; none when the
// record is missing or out of the caller's sight.
DbResult<std::optional<std::vector<Value>>> join_values(Database& db, const Side& near,
                                                        const TableDef& def,
                                                        const std::string& target, std::int64_t id,
                                                        const std::optional<std::string>& filter) {
  // The types are settled before the query, so a join field missing from the definition is refused
  // without reading the record.
  std::vector<FieldType> types;
  for (std::size_t i = 0; i < near.fields.size(); ++i) {
    auto type = near.field_type(def, i);
    if (!type) return std::unexpected(no_field(near.fields[i]));
    types.push_back(std::move(*type));
  }
  // The parentheses keep an OR inside the filter from undoing the id test: without them, "_id = ?1
  // AND a OR b" would let in other records where b holds.
  std::string tail = filter ? fmt::format(" AND ({})", *filter) : std::string();
  auto st = prepared(db,
                     fmt::format("SELECT {} FROM {} WHERE {}.\"_id\" = ?1{}",
                                 joined(near.columns(target), ", "), target, target, tail),
                     {SqlValue(id)});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(DbError(row.error()));
  // Two layers of result: an unexpected means the read failed, an empty optional means it worked
  // and no row matched.
  if (!*row) return std::optional<std::vector<Value>>();
  std::vector<Value> values;
  for (std::size_t i = 0; i < types.size(); ++i) {
    int column = static_cast<int>(i);
    // SQLite leaves reading a column outside the result undefined, so the index is tested before
    // the raw statement is used.
    if (column >= st->column_count()) {
      return std::unexpected(
          DbError(SqliteError{SqliteError::Source::Engine, 25, 25, "column index out of range"}));
    }
    values.push_back(Value::from_storage(types[i], column_sql(st->raw(), column)));
  }
  return std::optional<std::vector<Value>>(std::move(values));
}

// What the far field stores for `value`. A value of another kind than the field's (the
// two ends of a pair need not have one type) is carried over first when it can be.
DbResult<SqlValue> stored_for(const Value& value, const FieldType& type, std::string_view name) {
  auto direct = value.to_storage(type, name);
  if (direct) return std::move(*direct);
  if (auto carried = value.convert(type)) {
    if (auto stored = carried->to_storage(type, name)) return std::move(*stored);
  }
  // When the converted value does not fit either, the error reported is that of the first attempt,
  // which speaks of the value as the record holds it.
  return std::unexpected(DbError::from(direct.error()));
}

// A join value that nothing can meet, or that meets only by chance.
bool is_empty_key(const Value& value) {
  // Stricter than the test in related_rows, which stops at null alone: blank text is still looked
  // up there, but a new record may not be tied by it.
  if (value.is_null()) return true;
  const auto* text = value.get_if<Value::Text>();
  return text != nullptr && is_blank(text->text);
}

DbError not_from(const Relationship& rel, const Identifier& table) {
  return DbError::invalid(
             fmt::format("'{}' does not join anything to '{}'", rel.name, table.text()))
      .said(Said("join.notFrom", {{"name", rel.name}, {"table", table.text()}}));
}

// A relationship read from `table`'s end, with the descriptions of both tables whole.
struct Joining {
  Side near;
  Side far;
  TableDef start;
  TableDef far_whole;
};

// Either end may be given as table; other_end puts the matching side first and the opposite one
// second. The far definition is kept whole here, and related_rows veils it for its caller
// afterwards.
DbResult<Joining> joining(Database& db, std::string_view relationship, const Identifier& table) {
  auto rel = core::relationship(db, relationship);
  if (!rel) return std::unexpected(rel.error());
  auto ends = rel->other_end(table.text());
  if (!ends) return std::unexpected(not_from(*rel, table));
  auto start = db.describe_table(ends->first.table);
  if (!start) return std::unexpected(start.error());
  auto far = db.describe_table(ends->second.table);
  if (!far) return std::unexpected(far.error());
  // The order must follow the members of Joining. Near and far share a type, as do the two
  // definitions, so a swapped pair would still compile.
  return Joining{std::move(ends->first), std::move(ends->second), std::move(*start),
                 std::move(*far)};
}

// The join values of record `id` of the starting table, which must be in the caller's sight.
DbResult<std::vector<Value>> start_values(Database& db, const Joining& j, std::int64_t id,
                                          const std::optional<std::string>& filter) {
  auto target = db.read_from(j.near.table);
  if (!target) return std::unexpected(target.error());
  auto values = join_values(db, j.near, j.start, *target, id, filter);
  if (!values) return std::unexpected(values.error());
  // A record that is absent and one the filter hides both arrive here as an empty optional and get
  // the same refusal, so the answer does not reveal which it was.
  if (*values) return std::move(**values);
  std::string sid = std::to_string(id);
  return std::unexpected(
      DbError::invalid(
          fmt::format("there is no record {} in '{}' that you can see", sid, j.start.display_name))
          .said(Said("sight.noSuchRecord", {{"id", sid}, {"table", j.start.display_name}})));
}

DbResult<std::string> order_of(const TableDef& far, const std::vector<SortKey>& sort,
                               std::uint64_t window) {
  std::vector<std::string> terms;
  for (const SortKey& key : sort) {
    // Keys are looked up in the definition passed in, which related_rows has already veiled, so
    // sorting on a hidden field is refused just like sorting on one that does not exist.
    const FieldDef* f = far.field(key.field);
    if (f == nullptr) {
      return std::unexpected(DbError::invalid(fmt::format("there is no field '{}' in '{}'",
                                                          key.field.text(), far.display_name))
                                 .said(Said("schema.noSuchField", {{"field", key.field.text()},
                                                                   {"table", far.display_name}})));
    }
    terms.push_back(order_term(f->ident.quoted(), f->field_type, key.descending, false, window));
  }
  // The id settles ties between equal sort values. Without it their order could differ between two
  // queries, and a record could show up on two pages or on none. With no sort keys it is the whole
  // order.
  terms.emplace_back("\"_id\" ASC");
  return joined(terms, ", ");
}

}  // namespace

DbResult<RowPage> related_rows(Database& db, std::string_view relationship, const Identifier& table,
                               std::int64_t id, const std::vector<SortKey>& sort,
                               std::uint64_t offset, std::uint32_t limit,
                               const std::optional<std::string>& start_filter,
                               const records::Sight& sight) {
  auto j = joining(db, relationship, table);
  if (!j) return std::unexpected(j.error());
  const Side& far = j->far;
  // The column list, sort keys, join types and row reading below all use this veiled definition,
  // which is how hidden fields stay out of the page.
  const TableDef far_def = sight.veiled(j->far_whole);
  auto far_target = db.read_from(far.table);
  if (!far_target) return std::unexpected(far_target.error());
  const std::uint64_t bounded = std::clamp<std::uint32_t>(limit, 1, page_limit);

  auto values = start_values(db, *j, id, start_filter);
  if (!values) return std::unexpected(values.error());

  // The count of the whole table takes the row filter but no join condition, so it does not depend
  // on the starting record.
  std::string filter = sight.row_filter ? fmt::format("({})", *sight.row_filter) : "";
  auto table_total = count_where(db, *far_target, "", filter, {});
  if (!table_total) return std::unexpected(table_total.error());

  RowPage page{field_idents(far_def), {}, offset, 0, static_cast<std::uint64_t>(*table_total)};
  // An empty join field meets nothing, not the far records whose field is empty too.
  if (std::ranges::any_of(*values, [](const Value& v) { return v.is_null(); })) {
    // The table total set above is kept. This return comes before the far join fields and the sort
    // keys are examined, so a bad sort key is not refused for a record with a null join value.
    page.offset = 0;
    return page;
  }

  std::vector<std::string> pieces;
  std::vector<SqlValue> params;
  auto far_columns = far.columns(*far_target);
  auto far_names = far.field_names(far_def);
  for (std::size_t i = 0; i < far.fields.size(); ++i) {
    // Parameters are numbered from 1 in the order of the far fields, and params is filled in that
    // same order: two join fields give "a = ?1 AND b = ?2".
    pieces.push_back(fmt::format("{} = ?{}", far_columns[i], i + 1));
    auto type = far.field_type(far_def, i);
    // The type comes from the veiled definition, so a far join field the caller may not see ends
    // in this refusal.
    if (!type) return std::unexpected(no_field(far.fields[i]));
    if (i >= values->size()) return std::unexpected(no_field(far.fields[i]));
    auto stored = stored_for((*values)[i], *type, far_names[i]);
    if (!stored) return std::unexpected(stored.error());
    params.push_back(std::move(*stored));
  }
  std::string condition = joined(pieces, " AND ");
  if (sight.row_filter) condition = fmt::format("{} AND ({})", condition, *sight.row_filter);

  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  // The window is how many sorted rows are needed to reach the end of the page: offset 40 with
  // limit 20 gives 60. Testing against top - bounded first avoids a sum that would wrap round to a
  // small number.
  const std::uint64_t window = offset > top - bounded ? top : offset + bounded;
  auto order = order_of(far_def, sort, window);
  if (!order) return std::unexpected(order.error());

  // Counted before the limit and offset join params, since this statement has placeholders for the
  // join values alone. The row filter is already part of condition, so the separate filter stays
  // empty.
  auto total = count_where(db, *far_target, " WHERE " + condition, "", params);
  if (!total) return std::unexpected(total.error());
  page.total = static_cast<std::uint64_t>(*total);

  auto audit = carries_audit(db, far.table);
  if (!audit) return std::unexpected(audit.error());
  // Taken before the next two values are added, so the limit is ?n+1 and the offset ?n+2: with two
  // join fields, ?3 and ?4.
  const std::size_t n = params.size();
  // SQLite integers are signed; an offset past their range skips everything anyway.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  params.emplace_back(static_cast<std::int64_t>(bounded));
  params.emplace_back(static_cast<std::int64_t>(std::min(offset, most)));
  auto st = prepared(db,
                     fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} LIMIT ?{} OFFSET ?{}",
                                 joined(row_columns(far_def, *audit), ", "), *far_target, condition,
                                 *order, n + 1, n + 2),
                     params);
  if (!st) return std::unexpected(st.error());
  while (true) {
    auto more = st->step();
    // A failure part way drops the rows gathered so far, so a caller never gets a cut-off page as
    // if it were complete. An offset past the last record is no failure: the page has no rows but
    // still its total.
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    auto row = read_row(*st, far_def, *audit);
    if (!row) return std::unexpected(DbError(row.error()));
    page.rows.push_back(std::move(*row));
  }
  return page;
}

DbResult<FieldValues> related_fills(Database& db, std::string_view relationship,
                                    const Identifier& table, std::int64_t id,
                                    const Identifier& far_table, const records::Sight& near_sight) {
  auto j = joining(db, relationship, table);
  if (!j) return std::unexpected(j.error());
  const Side& near = j->near;
  const Side& far = j->far;
  const std::string& far_name = j->far_whole.display_name;
  if (far.table != far_table) {
    // The Relationship is put together only to lend its name to the message.
    return std::unexpected(not_from(Relationship{std::string(relationship), near, far}, far_table));
  }
  if (std::ranges::any_of(far.fields, [](const Identifier& f) { return f.text() == "_id"; })) {
    return std::unexpected(DbError::invalid(
        fmt::format("records of '{}' are matched on their record number, which a record is only "
                    "given as it is made, so none can be added here",
                    far_name),
        Said("related.recordNumber", {{"table", far_name}})));
  }

  const std::vector<std::string> near_names = near.field_names(j->start);
  // Tested before the record is read, so the refusal is the same whether or not the record exists.
  // All hidden join fields are gathered so that one message names them together.
  std::vector<std::string> hidden;
  for (std::size_t i = 0; i < near.fields.size(); ++i)
    if (near_sight.hidden.contains(near.fields[i])) hidden.push_back(near_names[i]);
  if (!hidden.empty()) {
    return std::unexpected(DbError::invalid(
        fmt::format("records of '{}' cannot be added here, because your role does not show this "
                    "record's {}",
                    far_name, joined(hidden, ", ")),
        Said("related.nearHidden", {{"table", far_name}}).list("fields", items_of(hidden))));
  }

  auto values = start_values(db, *j, id, near_sight.row_filter);
  if (!values) return std::unexpected(values.error());
  std::vector<std::string> empty;
  // start_values returns one value for each near join field in the same order, so one index serves
  // the fields, their names and the values.
  for (std::size_t i = 0; i < near.fields.size(); ++i)
    if (is_empty_key((*values)[i])) empty.push_back(near_names[i]);
  if (!empty.empty()) {
    return std::unexpected(DbError::invalid(
        fmt::format("fill in {} on this record first: a record added to '{}' now would belong to "
                    "nothing, so it was not added",
                    joined(empty, ", "), far_name),
        Said("related.emptyKey", {{"table", far_name}}).list("fields", items_of(empty))));
  }

  FieldValues fills;
  const std::vector<std::string> far_names = far.field_names(j->far_whole);
  for (std::size_t i = 0; i < far.fields.size(); ++i) {
    const Value& value = (*values)[i];
    auto type = far.field_type(j->far_whole, i);
    if (!type) return std::unexpected(no_field(far.fields[i]));
    // to_storage serves as a test here: what goes into fills is the Value itself, not its stored
    // form. The converted value is used only when the original does not fit, and it has to pass
    // the same test.
    if (auto direct = value.to_storage(*type, far_names[i]); direct) {
      fills[far.fields[i]] = value;
    } else if (auto carried = value.convert(*type);
               carried && carried->to_storage(*type, far_names[i])) {
      fills[far.fields[i]] = std::move(*carried);
    } else {
      // direct is still in scope in this branch, so the error describes the original value rather
      // than the converted one. Fills made for earlier fields are dropped with it.
      return std::unexpected(DbError::from(direct.error()));
    }
  }
  return fills;
}

}  // namespace orvan::core
