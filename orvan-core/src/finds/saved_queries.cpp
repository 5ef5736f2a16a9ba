/*
 * Stores, lists and deletes saved summaries, and runs a query as a single SELECT. Saving and
 * running both put the query through Query::check against a table definition first. A run builds
 * its result columns, SQL terms and field types side by side, group fields first and totals after
 * them, and the later steps find columns by that position. Deleting a summary also removes its
 * pin.
 */
#include "orvan/core/finds/saved_queries.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "orvan/core/finds/pins.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "storage/stored_names.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/sight.hpp"

namespace orvan::core {

namespace {

// Two saved queries may differ only in letter case.
constexpr stored_names::Kind queries_kind{"_sys_queries", false, stored_names::Clash::exact};

DbError taken(std::string_view name) {
  return DbError::invalid(
             fmt::format("there is already a summary called '{}' — choose another name", name))
      .said(Said("design.queryTaken", {{"name", std::string(name)}}));
}

DbResult<void> run(Statement& st) {
  if (auto r = st.run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

// Looks for the table name in a definition that may not read as a query. Anything but a JSON
// object gives an empty identifier, a "table" member that is not a string is ignored, and if
// several qualify the last one counts.
Identifier table_named(std::string_view definition) {
  auto content = json::from_text<json::Content>(definition);
  if (!content || content->kind != json::Kind::Object) return Identifier();
  std::string table;
  for (const auto& m : content->members) {
    if (m.name == "table" && m.value.kind == json::Kind::String) table = m.value.text;
  }
  return Identifier(std::move(table));
}

namespace {

DbError missing_field(const Identifier& field, const TableDef& table) {
  return DbError::invalid(
      fmt::format("there is no field '{}' in '{}'", field.text(), table.display_name));
}

}  // namespace

// A blank name is refused first, then a table that cannot be described, then a query that fails
// its check; only after that does stored_names::save deal with clashes and renames.
DbResult<void> save_query(Database& db, std::string_view name, const Query& query,
                          const std::optional<std::string>& rename_from, const FollowRename& follow) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) {
    return std::unexpected(
        DbError::invalid("a summary needs a name").said(Said("design.queryNeedsName")));
  }
  auto def = db.describe_table(query.table);
  if (!def) return std::unexpected(def.error());
  if (auto ok = query.check(*def); !ok) return std::unexpected(ok.error());
  const std::string definition = json::to_text(query);

  // An empty `keep`, whether from no `rename_from` or a blank one, means there is no earlier
  // summary to replace.
  const std::string_view keep = rename_from ? trim(*rename_from) : std::string_view();
  return stored_names::save(
      db, {queries_kind, {}}, {trimmed, keep, definition, {}},
      {[&] {
         return DbError::invalid(fmt::format("there is no summary called '{}' to keep", keep))
             .said(Said("design.noQueryKept", {{"name", std::string(keep)}}));
       },
       [&] { return taken(trimmed); }},
      [&] { return follow(keep, trimmed); });
}

DbResult<std::vector<SavedQuery>> list_queries(Database& db) {
  auto st = db.statement(
      "SELECT name, definition, created_at, updated_at FROM _sys_queries\n"
      "ORDER BY name COLLATE NOCASE, name");
  if (!st) return std::unexpected(st.error());
  std::vector<SavedQuery> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    auto row_cells = stored_names::row_texts(*st, 0, 4);
    if (!row_cells) return std::unexpected(row_cells.error());
    auto& cells = *row_cells;
    SavedQuery saved{
        std::move(cells[0]), {}, std::move(cells[2]), std::move(cells[3]), std::nullopt};
    if (auto query = json::from_text<Query>(cells[1])) {
      saved.query = std::move(*query);
    } else {
      // An unreadable summary still carries its table when that much can be recovered, so callers
      // can tell which table it belongs to.
      saved.query.table = table_named(cells[1]);
      saved.refused =
          schema::Refusal{fmt::format("the saved summary '{}' cannot be read: {}", saved.name,
                                      query.error().message),
                          Said("design.queryUnreadable",
                               {{"name", saved.name}, {"reason", query.error().message}})};
    }
    out.push_back(std::move(saved));
  }
  return out;
}

// Deleting a name that has no row still succeeds, and a pin left under that name is cleared as
// well.
DbResult<void> delete_query(Database& db, std::string_view name) {
  auto st = db.statement("DELETE FROM _sys_queries WHERE name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  if (auto r = run(*st); !r) return r;
  // Works after the row is gone because unpin_query looks in the stored pin list, not among the
  // existing queries.
  if (auto board = unpin_query(db, name); !board) return std::unexpected(board.error());
  return {};
}

DbResult<QueryRun> run_query(Database& db, const Query& query, const Sight& sight) {
  auto described = db.describe_table(query.table);
  if (!described) return std::unexpected(described.error());
  // From here on the query is checked and compiled against the table as `sight` presents it, so a
  // field absent from that definition is refused as unknown.
  const TableDef table = sight.veiled(std::move(*described));
  if (auto ok = query.check(table); !ok) return std::unexpected(ok.error());
  auto source = db.read_from(query.table);
  if (!source) return std::unexpected(source.error());

  // The row filter of `sight` is applied whether or not the query has a find. Both go into WHERE,
  // ahead of grouping, so totals are made only from rows that pass.
  Where where;
  if (query.find) {
    auto compiled = query.find->to_sql(table);
    if (!compiled) return std::unexpected(compiled.error());
    where = std::move(*compiled);
  }
  where = where.narrowed(sight.row_filter);

  QueryRun result;
  std::vector<std::string> terms;
  // Holds the type of the source field, which for a total can differ from the type shown in
  // result.columns; reading the values back needs the source type.
  std::vector<FieldType> types;  // of each field read, in column order
  for (const Identifier& g : query.group_by) {
    const FieldDef* f = table.field(g);
    if (!f) return std::unexpected(missing_field(g, table));
    result.columns.push_back(QueryColumn{f->display_name, f->field_type, std::nullopt});
    terms.push_back(fmt::format("{}.{}", *source, f->ident.quoted()));
    types.push_back(f->field_type);
  }
  for (const Total& total : query.summaries) {
    const FieldDef* f = table.field(total.field);
    if (!f) return std::unexpected(missing_field(total.field, table));
    result.columns.push_back(QueryColumn{total.label.value_or(f->display_name),
                                         summary_type(total.summary, f->field_type),
                                         total.summary});
    terms.push_back(summary_call(total.summary, fmt::format("{}.{}", *source, f->ident.quoted()),
                                 f->field_type));
    types.push_back(f->field_type);
  }

  const std::size_t groups = query.group_by.size();
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) sql += ", ";
    sql += terms[i];
  }
  sql += " FROM " + *source;
  if (where.clause) sql += " WHERE " + *where.clause;
  // Groups by column position, which works because the group fields come first in the SELECT: two
  // of them give GROUP BY 1, 2.
  if (groups) {
    sql += " GROUP BY ";
    for (std::size_t i = 1; i <= groups; ++i) {
      if (i > 1) sql += ", ";
      sql += std::to_string(i);
    }
  }
  std::string order;
  for (const SortBy& s : query.sort) {
    // Positions in ORDER BY count from 1, so 0 can mean not found. Group fields are searched
    // before totals, and the first match wins. With one group field and totals on price and qty,
    // sorting by qty gives 1 + 1 + 1 = 3.
    std::size_t at = 0;
    for (std::size_t i = 0; i < groups && !at; ++i) {
      if (query.group_by[i] == s.field) at = i + 1;
    }
    for (std::size_t k = 0; k < query.summaries.size() && !at; ++k) {
      if (query.summaries[k].field == s.field) at = groups + k + 1;
    }
    // A sort field that is neither grouped nor totalled has no column here and is skipped without
    // an error.
    if (!at) continue;
    const std::string_view dir = s.descending ? "DESC" : "ASC";
    if (!order.empty()) order += ", ";
    // Text is sorted by the orvan_text collation first, and the plain comparison then orders
    // values the collation treats as equal. The collation must be registered on the connection or
    // the statement will not prepare.
    if (is_text_like(result.columns[at - 1].field_type)) {
      order += fmt::format("{} COLLATE orvan_text {}, {} {}", at, dir, at, dir);
    } else {
      order += fmt::format("{} {}", at, dir);
    }
  }
  if (!order.empty()) sql += " ORDER BY " + order;
  // One row beyond the limit is requested, so that a cut-off result can be told from one that fits
  // exactly.
  sql += fmt::format(" LIMIT {}", query_row_limit + 1);

  auto st = Statement::prepare(db.handle(), sql);
  if (!st) return std::unexpected(DbError(st.error()));
  // SQLite numbers parameters from 1 while the vector counts from 0. The WHERE clause must hold
  // the first placeholders in the statement; one added before it would shift these bindings.
  for (std::size_t i = 0; i < where.params.size(); ++i) {
    if (int rc = bind_sql(st->raw(), static_cast<int>(i + 1), where.params[i]); rc != SQLITE_OK)
      return std::unexpected(DbError::invalid(sqlite3_errmsg(db.handle())));
  }
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    // Reached only when a further row exists after the limit is filled; that row sets the flag and
    // is not returned.
    if (result.rows.size() == query_row_limit) {
      result.truncated = true;
      break;
    }
    std::vector<Value> values;
    values.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
      SqlValue stored = column_sql(st->raw(), static_cast<int>(i));
      // Columns before `groups` are plain field values and the rest are totals. With two group
      // fields, column 3 belongs to summaries[1].
      values.push_back(i < groups
                           ? Value::from_storage(types[i], stored)
                           : summarised_at(query.summaries[i - groups].summary, types[i], stored));
    }
    result.rows.push_back(std::move(values));
  }
  return result;
}

}  // namespace orvan::core
