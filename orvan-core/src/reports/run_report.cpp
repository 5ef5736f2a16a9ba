/*
 * Runs a report against the database and returns its rows, groups and totals. run_report veils the
 * table for the caller, checks the report, and turns the records choice and the answers into one
 * selection. Crosstabs and charts then leave for their own functions; the other layouts are read
 * as a listing with a row limit. Counts and totals come from separate statements over the same
 * selection, so the limit does not change them. Placeholders are tied to their values by position,
 * so clauses and values must be added in the same order.
 */
#include "orvan/core/reports/run_report.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "finds/saved_finds.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/records/reading.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/relationship.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {

namespace {

DbError no_such_field(const Identifier& field, std::string_view table) {
  return DbError::invalid(fmt::format("there is no field '{}' in '{}'", field.text(), table))
      .said(Said("schema.noSuchField", {{"field", field.text()}, {"table", std::string(table)}}));
}

// The pointer looks into the given vector, which must stay unchanged while it is in use. Null
// means the field is not there.
const FieldDef* field_in(const std::vector<FieldDef>& fields, const Identifier& ident) {
  for (const FieldDef& f : fields) {
    if (f.ident == ident) return &f;
  }
  return nullptr;
}

// The text size a run lays out with: whole points from 6 to 24; a certificate has none.
void settle_text_size(Report& report) {
  // NaN and infinity are dropped here because clamping and rounding would not turn NaN into a
  // usable size.
  if (std::holds_alternative<layout::Certificate>(report.layout) || !report.text_pt ||
      !std::isfinite(*report.text_pt)) {
    report.text_pt.reset();
    return;
  }
  // Rounding comes before clamping: 10.5 becomes 11, 3 becomes 6 and 40 becomes 24.
  report.text_pt = std::clamp(std::round(*report.text_pt), 6.0, 24.0);
}

test::Is as_is(Value v) { return test::Is{std::move(v)}; }

// The records choice, then the answered questions, as one selection.
DbResult<Where> selection(Database& db, const Report& report, const TableDef& visible,
                          const std::vector<Value>& given, std::vector<Value>& answers) {
  // Stays without a clause when the report covers all records.
  Where records;
  if (const auto* saved = std::get_if<report_records::Saved>(&report.records)) {
    auto finds = list_finds(db, report.table);
    if (!finds) return std::unexpected(finds.error());
    const SavedFind* found = nullptr;
    for (const SavedFind& f : *finds) {
      if (f.name == saved->name) {
        found = &f;
        break;
      }
    }
    if (!found) {
      return std::unexpected(
          DbError::invalid(
              fmt::format("this report covers the saved find '{}', which is not in this database "
                          "any more. Choose the records again, or save the find again.",
                          saved->name))
              .said(Said("design.reportFindGone", {{"name", saved->name}})));
    }
    auto compiled = found->find.to_sql(visible);
    if (!compiled) return std::unexpected(compiled.error());
    records = std::move(*compiled);
  } else if (const auto* only = std::get_if<report_records::Only>(&report.records)) {
    auto compiled = only->find.to_sql(visible);
    if (!compiled) return std::unexpected(compiled.error());
    records = std::move(*compiled);
  }

  Request asked;
  for (std::size_t i = 0; i < report.parameters.size(); ++i) {
    const Parameter& p = report.parameters[i];
    // Missing answers count as null, and answers beyond the last question are ignored.
    const Value answer = i < given.size() ? given[i] : Value::null();
    // Recorded before the skip below, so answers keeps one entry per question, in question order,
    // with nulls for those left open.
    answers.push_back(answer);
    // An unanswered question sets no condition; it does not look for empty fields.
    if (answer.is_null()) continue;
    Test t;
    switch (p.test) {
      case Asks::is:
        t = as_is(answer);
        break;
      case Asks::contains: {
        const auto* text = answer.get_if<Value::Text>();
        if (!text)
          return std::unexpected(
              DbError::invalid(fmt::format("the answer to '{}' should be words", p.ask)));
        t = test::Contains{text->text};
        break;
      }
      case Asks::at_least:
        t = test::AtLeast{answer};
        break;
      case Asks::at_most:
        t = test::AtMost{answer};
        break;
      case Asks::more_than:
        t = test::MoreThan{answer};
        break;
      case Asks::less_than:
        t = test::LessThan{answer};
        break;
    }
    asked.criteria.push_back(Criterion{p.field, std::move(t)});
  }
  if (asked.criteria.empty()) return records;
  // The count of values already held is passed so that the questions' placeholders can follow
  // them. With two values from the records choice, the first answer's value is the third one
  // bound.
  auto compiled = Find{{std::move(asked)}}.to_sql(visible, records.params.size());
  if (!compiled) return std::unexpected(compiled.error());
  if (!records.clause) {
    compiled->params.insert(compiled->params.begin(), records.params.begin(), records.params.end());
    return std::move(*compiled);
  }
  // The brackets keep an OR inside either clause from mixing with the AND between them. The values
  // are appended in the same order as the clauses.
  records.clause = fmt::format("({}) AND ({})", *records.clause, *compiled->clause);
  records.params.insert(records.params.end(), compiled->params.begin(), compiled->params.end());
  return records;
}

// One relationship a list reads through, joined once under its alias.
struct Joined {
  std::string alias;  // quoted
  std::string text;   // " LEFT JOIN … AS … ON …"
  TableDef far;       // as the caller sees it
};

// The joins of a list's columns and the far field behind each column that has one.
struct Reach {
  std::vector<Joined> joins;
  // Relationship name to position in joins. A position stays right when the vector grows, where a
  // pointer would not.
  std::map<std::string, std::size_t> by_name;
};

// Finds the field behind a column read through a relationship. The first column to use a
// relationship builds and stores its join; later ones reuse it and need only the field lookup at
// the end.
DbResult<const FieldDef*> reached(Database& db, Reach& reach, const Column& c,
                                  const TableDef& table, const std::string& from,
                                  const Sight& sight, const std::map<std::string, Sight>& sights) {
  const std::string& name = *c.via;
  auto at = reach.by_name.find(name);
  if (at == reach.by_name.end()) {
    auto join = core::relationship(db, name);
    if (!join) return std::unexpected(join.error());
    auto ends = join->other_end(table.ident.text());
    if (!ends)
      return std::unexpected(DbError::invalid(
          fmt::format("'{}' does not join anything to '{}'", name, table.display_name)));
    const auto& [near, far_side] = *ends;
    // Following a join through a field kept from the caller would tell them its value.
    for (const Identifier& f : near.fields) {
      // Worded like a field that does not exist, so the refusal does not say that it is hidden.
      if (sight.hidden.contains(f)) return std::unexpected(no_such_field(f, table.display_name));
    }
    // A relationship with no entry in sights is read with a default Sight. A caller that means to
    // limit the far table must therefore give an entry under the relationship's name, not the
    // table's.
    static const Sight open;
    auto seen = sights.find(name);
    const Sight& far_sight = seen == sights.end() ? open : seen->second;
    auto described = db.describe_table(far_side.table);
    if (!described) return std::unexpected(described.error());
    TableDef far = far_sight.veiled(std::move(*described));
    auto source = db.read_from(far_side.table);
    if (!source) return std::unexpected(source.error());
    Joined j;
    // Numbered by the joins stored so far, so the first is "j0" and the next "j1"; each is stored
    // before another alias is made.
    j.alias = fmt::format("\"j{}\"", reach.joins.size());
    const std::vector<std::string> far_cols = far_side.columns(j.alias);
    const std::vector<std::string> near_cols = near.columns(from);
    std::string on;
    // The two sides' columns are paired by position, and a relationship over several fields needs
    // every pair to match.
    for (std::size_t i = 0; i < far_cols.size() && i < near_cols.size(); ++i) {
      if (i) on += " AND ";
      on += far_cols[i] + " = " + near_cols[i];
    }
    // The row filter sits inside the joined source, so a far record kept from the caller simply
    // finds no match and its columns come back null. In the outer WHERE it would drop the report's
    // own row as well.
    const std::string far_source =
        far_sight.row_filter
            ? fmt::format("(SELECT * FROM {} WHERE ({}))", *source, *far_sight.row_filter)
            : *source;
    j.text = fmt::format(" LEFT JOIN {} AS {} ON {}", far_source, j.alias, on);
    // A far side that could match several records would repeat the report's rows, and the listing
    // would no longer agree with counts taken without the joins.
    if (!far_side.is_unique(far)) {
      const FieldDef* f = far.field(c.field);
      return std::unexpected(DbError::invalid(fmt::format(
          "'{}' can bring back more than one record per row, so '{}' cannot be a column. Put "
          "those on a form instead.",
          name, f ? f->display_name : c.field.text())));
    }
    j.far = std::move(far);
    // The position is taken before the push, when the size equals the index the new join will get.
    // Both happen after the last refusal, so a failed join leaves nothing behind.
    at = reach.by_name.emplace(name, reach.joins.size()).first;
    reach.joins.push_back(std::move(j));
  }
  const Joined& j = reach.joins[at->second];
  const FieldDef* f = j.far.field(c.field);
  if (!f) return std::unexpected(no_such_field(c.field, j.far.display_name));
  return f;
}

// The ORDER BY term of one field: text by its collation key, then ascending or not.
std::string sort_term(const std::string& col, const FieldDef* f, bool descending) {
  if (!f) return fmt::format("{} {}", col, descending ? "DESC" : "ASC");
  return order_term(col, f->field_type, descending, true, 0);
}

// Counts and totals of every group in one statement, by the group field's stored value.
struct GroupFigures {
  std::uint64_t count = 0;
  std::vector<Figure> totals;
};

// Each result row holds the key in column 0, the count in column 1 and the totals from column 2
// on, so total i is read at i + 2.
DbResult<std::vector<std::pair<Value, GroupFigures>>> group_figures(
    Database& db, const Selected& s, const FieldDef& group, const std::vector<FieldDef>& fields,
    const std::vector<Total>& totals) {
  const std::string key = sql_column(s.from, group.ident);
  std::string sql = "SELECT " + key + ", count(*)";
  std::vector<const FieldDef*> of;
  for (const Total& t : totals) {
    const FieldDef* f = field_in(fields, t.field);
    if (!f) return std::unexpected(no_such_field(t.field, "this table"));
    of.push_back(f);
    sql += ", " + summary_call(t.summary, sql_column(s.from, f->ident), f->field_type);
  }
  // GROUP BY 1 means the first selected column, so the key must stay first in the SELECT.
  sql += fmt::format(" FROM {}{} GROUP BY 1", s.from, s.where);
  auto st = prepared(db, sql, s.values);
  if (!st) return std::unexpected(st.error());
  std::vector<std::pair<Value, GroupFigures>> out;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    GroupFigures g;
    g.count = static_cast<std::uint64_t>(std::get<std::int64_t>(column_sql(st->raw(), 1)));
    for (std::size_t i = 0; i < totals.size(); ++i) {
      g.totals.push_back(Figure{totals[i].field, totals[i].summary,
                                summarised_at(totals[i].summary, of[i]->field_type,
                                              column_sql(st->raw(), static_cast<int>(i + 2)))});
    }
    out.emplace_back(Value::from_storage(group.field_type, column_sql(st->raw(), 0)), std::move(g));
  }
  return out;
}

}  // namespace

// The field is quoted here but the source is put in as given, so it must already be fit for SQL.
std::string sql_column(std::string_view source, const Identifier& field) {
  return fmt::format("{}.{}", source, field.quoted());
}

// Works out totals over the whole selection in one row. The values bound are those in the last
// argument, not selected.values, so a caller with an extra condition passes the selection's values
// followed by its own.
DbResult<std::vector<Figure>> figures(Database& db, const Selected& selected,
                                      const std::vector<FieldDef>& fields,
                                      const std::vector<Total>& totals, std::string_view extra,
                                      const std::vector<SqlValue>& values) {
  std::vector<Figure> out;
  if (totals.empty()) return out;
  std::string sql = "SELECT ";
  std::vector<const FieldDef*> of;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const FieldDef* f = field_in(fields, totals[i].field);
    if (!f) return std::unexpected(no_such_field(totals[i].field, "this table"));
    of.push_back(f);
    if (i) sql += ", ";
    sql += summary_call(totals[i].summary, sql_column(selected.from, f->ident), f->field_type);
  }
  sql += " FROM " + selected.from + selected.where;
  // The selection's text brings its own WHERE when it is not empty, so the extra condition either
  // continues it or starts one.
  if (!extra.empty())
    sql += fmt::format("{}{}", selected.where.empty() ? " WHERE " : " AND ", extra);
  auto st = prepared(db, sql, values);
  if (!st) return std::unexpected(st.error());
  // Aggregates without GROUP BY give one row even when no record matches, so a single step is
  // enough.
  if (auto row = st->row(); !row) return std::unexpected(DbError(row.error()));
  for (std::size_t i = 0; i < totals.size(); ++i) {
    out.push_back(Figure{totals[i].field, totals[i].summary,
                         summarised_at(totals[i].summary, of[i]->field_type,
                                       column_sql(st->raw(), static_cast<int>(i)))});
  }
  return out;
}

DbResult<GroupTest> group_clause(const Identifier& field, const Value& key, const TableDef& table) {
  // In SQL a comparison with NULL by = is never true, so the group of empty values needs IS NULL
  // and binds nothing.
  if (key.is_null()) return GroupTest{field.quoted() + " IS NULL", {}};
  const FieldDef* f = table.field(field);
  if (!f) return std::unexpected(no_such_field(field, table.display_name));
  auto stored = key.to_storage(f->field_type, f->display_name);
  if (!stored) return std::unexpected(DbError::from(stored.error()));
  // A bare ? in SQLite takes the number after the largest used so far, so this value has to be
  // bound after those of the clauses before it.
  return GroupTest{field.quoted() + " = ?", {std::move(*stored)}};
}

// Takes the report by value because checking and settling change it; the changed copy is what
// comes back in the result.
DbResult<RunReport> run_report(Database& db, Report report, const std::vector<Value>& given,
                               const Sight& sight, const std::map<std::string, Sight>& sights) {
  auto described = db.describe_table(report.table);
  if (!described) return std::unexpected(described.error());
  // Field lookups from here on use the veiled table, so what the caller may not see is treated by
  // the check as not there.
  const TableDef table = sight.veiled(std::move(*described));
  if (auto ok = report.check(table); !ok) return std::unexpected(ok.error());
  // The check leaves the text size alone, so an unfit size is brought into range here and does not
  // stop the run.
  settle_text_size(report);
  auto source = db.read_from(report.table);
  if (!source) return std::unexpected(source.error());

  std::vector<Value> answers;
  auto where = selection(db, report, table, given, answers);
  if (!where) return std::unexpected(where.error());
  *where = where->narrowed(sight.row_filter);
  // An empty string stands for no condition, which later steps test for. The values are moved out,
  // so where is finished with after this line.
  Selected s{*source, where->clause ? " WHERE " + *where->clause : "", std::move(where->params)};

  if (std::holds_alternative<layout::Crosstab>(report.layout))
    return run_crosstab(db, std::move(report), table.fields, s, std::move(answers));
  if (std::holds_alternative<layout::Chart>(report.layout))
    return run_chart(db, std::move(report), table.fields, s, std::move(answers));

  const bool certificate = std::holds_alternative<layout::Certificate>(report.layout);
  std::vector<Column> columns;
  std::optional<Identifier> group_by;
  std::vector<Total> totals;
  if (const auto* list = std::get_if<layout::List>(&report.layout)) {
    columns = list->columns;
    group_by = list->group_by;
    totals = list->totals;
  } else {
    // The wording of labels, letters and certificates can name any field, so these layouts read
    // every visible one, in table order.
    for (const FieldDef& f : table.fields) columns.push_back(Column{std::nullopt, f.ident, {}, 1});
  }

  RunReport run;
  Reach reach;
  std::string select;
  for (const Column& c : columns) {
    const FieldDef* f = nullptr;
    std::string expression;
    if (c.via) {
      auto far = reached(db, reach, c, table, s.from, sight, sights);
      if (!far) return std::unexpected(far.error());
      f = *far;
      // The join is looked up again by name because reached returns only the field.
      expression = sql_column(reach.joins[reach.by_name.at(*c.via)].alias, f->ident);
    } else {
      f = table.field(c.field);
      if (!f) return std::unexpected(no_such_field(c.field, table.display_name));
      expression = sql_column(s.from, f->ident);
    }
    if (!select.empty()) select += ", ";
    select += expression;
    run.columns.push_back(f->ident);
    // Copied at once, since the field may live inside a stored join that moves when the next one
    // is added. These copies also give the types for reading the rows back.
    run.column_fields.push_back(*f);
  }
  const FieldDef* group = group_by ? table.field(*group_by) : nullptr;
  if (group_by && !group) return std::unexpected(no_such_field(*group_by, table.display_name));

  // Counted without the limit or the joins, so total_rows can be higher than listed_rows when the
  // listing is cut short.
  auto counted = count_where(db, s.from, s.where, "", s.values);
  if (!counted) return std::unexpected(counted.error());
  run.total_rows = static_cast<std::uint64_t>(*counted);

  std::vector<std::string> order;
  // The group comes first in the order so that its rows arrive together; the reading loop starts a
  // new group whenever the key changes.
  if (group) {
    const std::string g = sql_column(s.from, group->ident);
    order.push_back(sort_term(g, group, false));
    // The exact text after the collation key keeps identical texts together.
    if (is_text_like(group->field_type)) order.push_back(g + " ASC");
    // Selected after the shown columns, which puts the key at index n when rows are read.
    select += ", " + g;
  }
  for (const SortBy& term : report.sort)
    order.push_back(
        sort_term(sql_column(s.from, term.field), table.field(term.field), term.descending));
  // The record's id settles ties, so equal rows keep one order and the limit cuts at the same
  // place each time.
  order.push_back(sql_column(s.from, Identifier("_id")) + " ASC");
  if (certificate) select += ", " + sql_column(s.from, Identifier("_id"));

  std::string joins;
  for (const Joined& j : reach.joins) joins += j.text;
  // The selection names the report table's columns bare; beside joined tables it is
  // applied to the report table alone, so no name can be read from another table.
  const std::string rows_from =
      reach.joins.empty() || s.where.empty()
          ? s.from + joins + s.where
          : fmt::format("(SELECT * FROM {}{}) AS {}{}", s.from, s.where, s.from, joins);
  std::string order_text;
  for (std::size_t i = 0; i < order.size(); ++i) order_text += (i ? ", " : "") + order[i];
  std::vector<SqlValue> values = s.values;
  // The limit is added as the last value, so its number equals the size of the list: with three
  // selection values it is ?4.
  values.emplace_back(static_cast<std::int64_t>(report_listing_cut));
  auto st = prepared(db,
                     fmt::format("SELECT {} FROM {} ORDER BY {} LIMIT ?{}", select, rows_from,
                                 order_text, values.size()),
                     values);
  if (!st) return std::unexpected(st.error());
  const int n = static_cast<int>(columns.size());
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    std::vector<Value> row;
    row.reserve(columns.size());
    for (int i = 0; i < n; ++i)
      row.push_back(Value::from_storage(run.column_fields[static_cast<std::size_t>(i)].field_type,
                                        column_sql(st->raw(), i)));
    // Without a group field the key is null for each row, so they all gather in one group.
    Value key =
        group ? Value::from_storage(group->field_type, column_sql(st->raw(), n)) : Value::null();
    if (run.groups.empty() || !(run.groups.back().key == key)) {
      Group g;
      g.key = std::move(key);
      run.groups.push_back(std::move(g));
    }
    Group& g = run.groups.back();
    g.rows.push_back(std::move(row));
    // The id was selected last, behind the group value if there is one.
    if (certificate)
      g.ids.push_back(std::get<std::int64_t>(column_sql(st->raw(), n + (group ? 1 : 0))));
    ++run.listed_rows;
  }

  // Reckoned from the selection and not from the rows read above, so totals cover records beyond
  // the limit too.
  auto all = figures(db, s, table.fields, totals, "", s.values);
  if (!all) return std::unexpected(all.error());
  if (group) {
    auto each = group_figures(db, s, *group, table.fields, totals);
    if (!each) return std::unexpected(each.error());
    // Keys come back in the database's order, not the listing's: matched by value.
    std::unordered_map<std::string, GroupFigures*> by_key;
    // The key's JSON text serves as the map key. Both sides are built from storage with the group
    // field's type, so equal stored values give equal text. The map points into each, which must
    // outlive it.
    for (auto& [k, f] : *each) by_key.emplace(json::to_text(k), &f);
    for (Group& g : run.groups) {
      auto found = by_key.find(json::to_text(g.key));
      if (found == by_key.end()) continue;
      g.count = found->second->count;
      g.totals = std::move(found->second->totals);
    }
  } else if (!run.groups.empty()) {
    // The single group gets the full count, not the number of rows listed. Its totals are copied
    // because the originals are moved into the run below. With no rows there is no group, and just
    // the run's own totals are set.
    run.groups.front().count = run.total_rows;
    run.groups.front().totals = *all;
  }
  run.totals = std::move(*all);
  run.report = std::move(report);
  run.answers = std::move(answers);
  return run;
}

}  // namespace orvan::core
