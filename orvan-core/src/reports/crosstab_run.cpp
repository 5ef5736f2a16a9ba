// Crosstabs and charts: everything grouped and summarised by SQLite; the program reads
// one row per heading, cell or label. Limits are tested on the headings before the other
// figures are kept.

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "orvan/core/records/reading.hpp"
#include "orvan/core/reports/run_report.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

namespace {

// Gives a reference into `fields`, or to one shared empty definition when nothing matches. Callers
// keep its address, so `fields` must outlive what they build from it.
const FieldDef& field_of(const std::vector<FieldDef>& fields, const Identifier& ident) {
  for (const FieldDef& f : fields) {
    if (f.ident == ident) return f;
  }
  // A checked report names only fields the caller sees.
  static const FieldDef none;
  return none;
}

DbResult<std::int64_t> counted(Database& db, const Selected& s) {
  return count_where(db, s.from, s.where, "", s.values);
}

// Rows of `sql` bound with the selection's values, each handed to `each`.
template <class Each>
DbResult<void> each_selected(Database& db, const std::string& sql, const Selected& s, Each&& each) {
  // The callback gets the raw statement standing on the current row and must take what it needs
  // before returning, since the next step replaces that row. A selection without rows ends in
  // success with no call made.
  auto st = prepared(db, sql, s.values);
  if (!st) return std::unexpected(st.error());
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) return {};
    each(st->raw());
  }
}

// The key text of a key list: its values as one compact JSON array.
std::string encoded(const std::vector<Value>& keys) { return json::to_text(keys); }

using Keys = std::vector<Value>;
using Fields = std::vector<const FieldDef*>;

// Every figure of a crosstab from one statement. SQLite groups the selected records once
// into cells; the totals of every level are summarised from those cells where the cells'
// own figures add up exactly (counts, least and greatest, and sums and averages of whole
// numbers and amounts), and from the records again otherwise, where floating sums taken in
// another order could differ in their last digits. The side's full headings come first, in
// heading order, so their limits are tested before the rest is read.
class CrosstabStatement {
 public:
  // Builds the whole SQL text here and keeps only references to its arguments, which must outlive
  // the object. With one field on each side, `_cells` has the figure as v, the record count as k
  // and the keys as k0 and k1, down before across. An average over whole numbers adds s and n.
  CrosstabStatement(const Selected& s, const Fields& down, const Fields& across, const Total& cell,
                    const FieldDef& cell_field, bool subtotals)
      : s_(s), down_(down), across_(across), cell_(cell), cell_field_(cell_field) {
    std::string cells = fmt::format("SELECT {} AS v, {}count(*) AS k", summary(), parts());
    std::string groups;
    for (std::size_t i = 0; i < width(); ++i) {
      cells += fmt::format(", {} AS {}", level(*key_field(i)), key_name(i));
      groups += (i ? ", " : "") + level(*key_field(i));
    }
    cells += fmt::format(" FROM {}{} GROUP BY {}", s.from, s.where, groups);

    std::string branches;
    // Each pair of depths becomes one SELECT. Two fields down and one across with subtotals give
    // depths 0, 1, 2 and 0, 1, so six branches; without subtotals the depths are 0, 2 and 0, 1, so
    // four.
    for (std::size_t d : depths(down.size(), subtotals)) {
      for (std::size_t a : depths(across.size(), subtotals)) {
        branches += (branches.empty() ? "" : " UNION ALL ") + branch(d, a);
      }
    }
    // The first three columns are the heading flag and the two depths, so rows flagged 0 come
    // before all figures. Reading the result in one pass depends on this.
    std::string order = "1, 2, 3";
    for (std::size_t i = 0; i < width(); ++i) {
      // Key columns are named by their place counted from 1, so the first is 4. Text is sorted by
      // `orvan_text` and then by its plain value: texts that the collation holds equal still get a
      // fixed order, and the rows of one outer key stay together, as `printed` needs.
      const bool text = is_text_like(key_field(i)->field_type);
      order += fmt::format(", {0}{1}, {0}", i + first_key + 1, text ? " COLLATE orvan_text" : "");
    }
    sql_ = fmt::format("WITH _cells AS MATERIALIZED ({}) {} ORDER BY {}", cells, branches, order);
  }

  const std::string& sql() const { return sql_; }

  // The columns of a row: whether it is a heading line (0) or a figure (1), the depth down
  // and across, the keys of both sides (null past the depth), the figure and the records.
  static constexpr int first_key = 3;
  // With two fields down and one across, the keys are columns 3 to 5, the figure is 6 and the
  // record count is 7.
  int figure_at() const { return static_cast<int>(first_key + width()); }
  int count_at() const { return figure_at() + 1; }

  Value figure(sqlite3_stmt* st) const {
    return summarised_at(cell_.summary, cell_field_.field_type, column_sql(st, figure_at()));
  }
  // Reads only the first `depth` keys of one side. The across keys start after all the down keys,
  // even where those are null, because each branch fills the same columns. Depth 0 gives an empty
  // list, which stands for the total over that side.
  Keys keys(sqlite3_stmt* st, bool down, std::size_t depth) const {
    Keys out;
    const std::size_t from = down ? 0 : down_.size();
    for (std::size_t i = 0; i < depth; ++i)
      out.push_back(Value::from_storage(key_field(from + i)->field_type,
                                        column_sql(st, static_cast<int>(first_key + from + i))));
    return out;
  }

 private:
  std::size_t width() const { return down_.size() + across_.size(); }
  const FieldDef* key_field(std::size_t i) const {
    return i < down_.size() ? down_[i] : across_[i - down_.size()];
  }
  static std::string key_name(std::size_t i) { return fmt::format("k{}", i); }

  // An empty text and no value at all are one key: none.
  std::string level(const FieldDef& f) const {
    return fmt::format("NULLIF({}, '')", sql_column(s_.from, f.ident));
  }
  std::string summary() const {
    return summary_call(cell_.summary, sql_column(s_.from, cell_field_.ident),
                        cell_field_.field_type);
  }
  bool whole_numbers() const {
    return std::holds_alternative<field_type::Integer>(cell_field_.field_type) ||
           std::holds_alternative<field_type::Decimal>(cell_field_.field_type);
  }
  // False leaves sums and averages of other field types, whose totals are then worked out from the
  // records in `branch`.
  bool from_cells() const {
    return cell_.summary == Summary::count || cell_.summary == Summary::least ||
           cell_.summary == Summary::greatest || whole_numbers();
  }
  // What an average over cells needs besides each cell's own.
  std::string parts() const {
    // Averages cannot be averaged again: a cell of one record at 10 and one of three records at 20
    // would give 15, while the true figure is 70 / 4 = 17.5. So each cell also carries its sum and
    // its count of values.
    if (cell_.summary != Summary::average || !whole_numbers()) return "";
    const std::string c = sql_column(s_.from, cell_field_.ident);
    return fmt::format("total({0}) AS s, count({0}) AS n, ", c);
  }
  // The figure of several cells together.
  std::string combined() const {
    switch (cell_.summary) {
      case Summary::count:
        // Counts of cells are added, not counted again; without any cell, sum gives null, which is
        // turned into 0.
        return "coalesce(sum(v), 0)";
      case Summary::average:
        // When no cell holds a value the divisor is 0 or null, and SQLite then gives null rather
        // than an error.
        return "total(s) / sum(n)";
      default:
        // The least of the cells' least values is the least of all records, and the same holds for
        // the greatest and for sums, so the summary is simply applied once more to v.
        return summary_call(cell_.summary, "v", cell_field_.field_type);
    }
  }

  // The levels a side is totalled at: none, every inner one when subtotals are shown, all.
  static std::vector<std::size_t> depths(std::size_t fields, bool subtotals) {
    // Three fields give 0, 1, 2, 3 with subtotals and 0, 3 without. A side needs at least one
    // field, or depth 0 would be listed twice and its branches doubled.
    std::vector<std::size_t> out{0};
    if (subtotals)
      for (std::size_t i = 1; i < fields; ++i) out.push_back(i);
    out.push_back(fields);
    return out;
  }

  // Writes the SELECT for one pair of depths. At full depth on both sides it copies the cells as
  // they are; at any other pair it groups by the keys within the depths, either over `_cells` or
  // over the selected records.
  std::string branch(std::size_t d, std::size_t a) const {
    const bool cells = d == down_.size() && a == across_.size();
    // A heading row has one side at full depth and the other at 0, so it names a row or column and
    // also carries that row's or column's total.
    const bool heading = (d == down_.size() && a == 0) || (d == 0 && a == across_.size());
    const bool over_cells = cells || from_cells();
    std::string select = fmt::format("SELECT {}, {}, {}", heading ? 0 : 1, d, a);
    std::string groups;
    for (std::size_t i = 0; i < width(); ++i) {
      const bool kept = i < down_.size() ? i < d : i - down_.size() < a;
      if (!kept) {
        // A key past the depth still takes its column, since UNION ALL needs the same number of
        // columns from every branch.
        select += ", NULL";
        continue;
      }
      // The short names exist only in `_cells`; over the records the full expression is needed,
      // and it turns empty text into null just as the cells do.
      const std::string key = over_cells ? key_name(i) : level(*key_field(i));
      select += ", " + key;
      if (!cells) groups += (groups.empty() ? "" : ", ") + key;
    }
    if (cells) return select + ", v, k FROM _cells";
    if (over_cells)
      select += fmt::format(", {}, coalesce(sum(k), 0) FROM _cells", combined());
    else
      select += fmt::format(", {}, count(*) FROM {}{}", summary(), s_.from, s_.where);
    // At depth 0 on both sides there is no GROUP BY, so SQLite gives exactly one row even when no
    // record is selected. That row is the grand total.
    if (!groups.empty()) select += " GROUP BY " + groups;
    return select;
  }

  const Selected& s_;
  const Fields& down_;
  const Fields& across_;
  const Total& cell_;
  const FieldDef& cell_field_;
  std::string sql_;
};

// Where subtotal headings stand: after the last full heading of each group, deepest first.
std::vector<Keys> printed(const std::vector<Keys>& keys, bool subtotals) {
  // A side with a single field has no inner level, so its headings are returned unchanged.
  if (keys.empty() || !subtotals || keys.front().size() < 2) return keys;
  std::vector<Keys> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Keys& k = keys[i];
    out.push_back(k);
    // The headings [A, x], [A, y], [B, x] become [A, x], [A, y], [A], [B, x], [B]. The count stops
    // at 1, so the total over the whole side is not listed here.
    for (std::size_t c = k.size() - 1; c >= 1; --c) {
      // A group goes on while the next heading shares its first `c` keys. This holds only for
      // sorted input, where equal prefixes are neighbours; the last heading has no successor and
      // closes every group it is in.
      const bool same =
          i + 1 < keys.size() &&
          std::equal(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(c), keys[i + 1].begin());
      if (!same) out.emplace_back(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(c));
    }
  }
  return out;
}

// `count` is the number of printed headings, subtotal lines included, so the advice to untick
// Subtotals is given only when they are on. With a single field across there is no level to
// remove, and the hint speaks of the field's values instead.
DbError too_far(bool down, std::size_t count, bool several, bool subtotals) {
  std::string_view key;
  std::string_view hint;
  if (down) {
    key = subtotals ? "design.crosstabTooLong" : "design.crosstabTooLongNoSubtotals";
  } else if (!several) {
    key = "design.crosstabTooWideOne";
  } else {
    key = subtotals ? "design.crosstabTooWide" : "design.crosstabTooWideNoSubtotals";
  }
  if (!down && !several)
    hint = "Choose a field with fewer values, or choose fewer records.";
  else
    hint = subtotals ? "Remove a level, untick Subtotals, or choose fewer records."
                     : "Remove a level, or choose fewer records.";
  const std::size_t most = down ? crosstab_most_down : crosstab_most_across;
  const std::string sentence =
      down ? fmt::format("Down the side, this crosstab would have {} rows.", count)
           : fmt::format("Across the top, this crosstab would have {} columns.", count);
  return DbError::invalid(
             fmt::format("{} A crosstab can have at most {}. {}", sentence, most, hint))
      .said(Said(std::string(key),
                 {{"count", std::to_string(count)}, {"most", std::to_string(most)}}));
}

// One value for a full heading: the key itself, or the plain texts of several joined.
Value as_one(const Keys& keys) {
  // A single key keeps its own type. Several become text, so the keys 2024 and Paris give "2024 ·
  // Paris", with a missing key shown as a dash by `plain`.
  if (keys.size() == 1) return keys.front();
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? " · " : "") + plain(keys[i]);
  return Value::text(std::move(text));
}

// The one definition that stands for a side: several fields as one text field.
FieldDef side_field(const Fields& fields) {
  // Starts as a copy of the outermost field and keeps its identifier. With several fields, the
  // name, type and settings that belonged to that one field are replaced or cleared, since the
  // values in the run are then joined texts.
  FieldDef f = *fields.front();
  if (fields.size() == 1) return f;
  std::string name;
  for (std::size_t i = 0; i < fields.size(); ++i)
    name += (i ? " · " : "") + fields[i]->display_name;
  f.display_name = std::move(name);
  f.field_type = field_type::Text{};
  f.rules.clear();
  f.formatting.clear();
  f.formula.reset();
  f.default_value.reset();
  f.calculated = false;
  f.summarises = false;
  return f;
}

// Moves the last figure out of the list, so the caller must not read that entry afterwards; an
// empty list gives null.
Value total_of(std::vector<Figure>& figures) {
  return figures.empty() ? Value::null() : std::move(figures.back().value);
}

// Decimals are held as text, so their sign is read from the first character. Null and values that
// are not numbers count as not negative.
bool negative(const Value& v) {
  if (const auto* i = v.get_if<Value::Integer>()) return i->value < 0;
  if (const auto* n = v.get_if<Value::Number>()) return n->value < 0;
  if (const auto* d = v.get_if<Value::Decimal>()) return d->text.starts_with('-');
  return false;
}

}  // namespace

std::string plain(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Value::Null>) {
          return "—";
        } else if constexpr (std::is_same_v<V, Value::Text>) {
          // A dash stands for a missing value, so a text that is itself a dash is put in quotes to
          // tell the two apart.
          if (v.text == "—") return "“—”";
          std::string out;
          std::size_t at = 0;
          bool first = true;
          while (at < v.text.size()) {
            std::size_t end = v.text.find('\n', at);
            std::string_view line(v.text.data() + at,
                                  (end == std::string::npos ? v.text.size() : end) - at);
            // A carriage return is dropped only before a line break: "a\r\nb" gives "a, b". A line
            // break at the very end adds no empty part, because the loop stops once `at` reaches
            // the end of the text.
            if (line.ends_with('\r') && end != std::string::npos) line.remove_suffix(1);
            out += (first ? "" : ", ") + std::string(line);
            first = false;
            if (end == std::string::npos) break;
            at = end + 1;
          }
          return out;
        } else if constexpr (std::is_same_v<V, Value::Integer>) {
          return std::to_string(v.value);
        } else if constexpr (std::is_same_v<V, Value::Number>) {
          std::string s = fmt::format("{}", v.value);
          // Numbers whose shortest form has an exponent are written out in full. 1e+20 becomes its
          // digits with 17 zeros after the point; trimming stops at the point, so the zeros of the
          // whole part stay, and then the point goes too.
          if (s.find_first_of("eE") == std::string::npos) return s;
          s = fmt::format("{:.17f}", v.value);
          while (s.ends_with('0')) s.pop_back();
          if (s.ends_with('.')) s.pop_back();
          return s;
        } else if constexpr (std::is_same_v<V, Value::Boolean>) {
          return v.value ? "✓" : "✗";
        } else {
          return v.text;
        }
      },
      value.variant());
}

// Runs the one statement in a single pass, collecting headings and filing every figure under its
// pair of keys, then lays the figures out by the printed headings. `x` refers into `report`, so
// `report` may be moved only after the last use of `x`.
DbResult<RunReport> run_crosstab(Database& db, Report report, const std::vector<FieldDef>& fields,
                                 const Selected& s, std::vector<Value> answers) {
  const auto& x = std::get<layout::Crosstab>(report.layout);
  Fields down{&field_of(fields, x.down)};
  for (const Identifier& f : x.down_inner) down.push_back(&field_of(fields, f));
  Fields across{&field_of(fields, x.across)};
  for (const Identifier& f : x.across_inner) across.push_back(&field_of(fields, f));
  const FieldDef& cell_field = field_of(fields, x.cell.field);

  const CrosstabStatement statement(s, down, across, x.cell, cell_field, x.subtotals);
  auto st = prepared(db, statement.sql(), s.values);
  if (!st) return std::unexpected(st.error());
  std::vector<Keys> down_keys;
  std::vector<Keys> across_keys;
  std::vector<Keys> down_heads;
  std::vector<Keys> across_heads;
  // The key is the JSON of the down keys, a \x01 and the JSON of the across keys. JSON escapes
  // control characters within strings, so the separator cannot be mistaken for part of a key. An
  // empty list, "[]", marks a total over that side.
  std::unordered_map<std::string, Value> map;
  std::int64_t count = 0;
  Value grand = Value::null();
  bool headed = false;
  // Once every heading is known, before any other figure is kept.
  auto head = [&]() -> DbResult<void> {
    headed = true;
    across_heads = printed(across_keys, x.subtotals);
    // The width is tested before the length, so a crosstab that breaks both limits reports the
    // width. Subtotal headings count towards both.
    if (across_heads.size() > crosstab_most_across)
      return std::unexpected(too_far(false, across_heads.size(), across.size() > 1, x.subtotals));
    down_heads = printed(down_keys, x.subtotals);
    // With a single field down, this limit is not applied here.
    if (down.size() > 1 && down_heads.size() > crosstab_most_down)
      return std::unexpected(too_far(true, down_heads.size(), true, x.subtotals));
    return {};
  };
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    sqlite3_stmt* row = st->raw();
    const bool heading = sqlite3_column_int(row, 0) == 0;
    const auto d = static_cast<std::size_t>(sqlite3_column_int(row, 1));
    const auto a = static_cast<std::size_t>(sqlite3_column_int(row, 2));
    // The sort puts all heading rows first, so the first other row shows that the headings are
    // complete and their limits can be tested.
    if (!heading && !headed) {
      if (auto r = head(); !r) return std::unexpected(r.error());
    }
    Keys dk = statement.keys(row, true, d);
    Keys ak = statement.keys(row, false, a);
    // The grand total row carries the number of selected records as its count. It is kept apart
    // from the map and adds no heading.
    if (d == 0 && a == 0) {
      count = sqlite3_column_int64(row, statement.count_at());
      grand = statement.figure(row);
      continue;
    }
    // Heading rows are filed as well, since their figures are the row and column totals. This must
    // come before the next line, which moves the keys away.
    map.insert_or_assign(encoded(dk) + '\x01' + encoded(ak), statement.figure(row));
    if (heading) (a == 0 ? down_keys : across_keys).push_back(std::move(a == 0 ? dk : ak));
  }
  if (!headed) {
    if (auto r = head(); !r) return std::unexpected(r.error());
  }

  // A pair of headings that no record shares has no row in the result, so it gives null and not 0,
  // for a count as well.
  auto look = [&](const std::string& d, const std::string& a) {
    auto found = map.find(d + '\x01' + a);
    return found == map.end() ? Value::null() : found->second;
  };
  // Encoded once here, because every line looks up each of these texts.
  std::vector<std::string> across_texts;
  for (const Keys& k : across_heads) across_texts.push_back(encoded(k));
  CrosstabLevels lv;
  for (const Keys& k : down_heads) {
    const std::string dk = encoded(k);
    CrosstabLine line{k, {}, look(dk, "[]")};
    for (const std::string& ak : across_texts) line.cells.push_back(look(dk, ak));
    lv.down.push_back(std::move(line));
  }
  for (const std::string& ak : across_texts) lv.column_totals.push_back(look("[]", ak));

  CrosstabRun cr;
  // Places of the full headings among the printed ones. With two fields across, [A, x] is full and
  // the subtotal [A] is not. The same places pick the cells out of each line below, so the plain
  // lists hold no subtotals.
  std::vector<std::size_t> full;
  for (std::size_t i = 0; i < across_heads.size(); ++i) {
    if (across_heads[i].size() == across.size()) {
      full.push_back(i);
      cr.across.push_back(as_one(across_heads[i]));
      cr.column_totals.push_back(lv.column_totals[i]);
    }
  }
  for (const CrosstabLine& line : lv.down) {
    if (line.keys.size() != down.size()) continue;
    CrosstabDown row{as_one(line.keys), {}, line.total};
    for (std::size_t i : full) row.cells.push_back(line.cells[i]);
    cr.down.push_back(std::move(row));
  }
  cr.grand_total = std::move(grand);
  // With one field on each side the plain lists already say everything, so the levels are added
  // only when a side has several. They are moved into the result, so `cr.down` has to be filled
  // from them first.
  if (down.size() > 1 || across.size() > 1) {
    for (const FieldDef* f : down) lv.down_fields.push_back(*f);
    for (const FieldDef* f : across) lv.across_fields.push_back(*f);
    lv.across = across_heads;
    cr.levels = std::move(lv);
  }

  RunReport run;
  // The last use of `x`; the report it refers into is moved away a few lines below.
  run.columns = {x.down, x.across, x.cell.field};
  run.column_fields = {side_field(down), side_field(across), cell_field};
  run.total_rows = run.listed_rows = static_cast<std::uint64_t>(count);
  run.crosstab = std::move(cr);
  run.report = std::move(report);
  run.answers = std::move(answers);
  return run;
}

// Counts the records and the labels first, then reads one figure for each label and a total for
// the whole chart. `chart` refers into `report`, which is moved only at the end; `label` and
// `cell` come from `fields` and are not touched by that move.
DbResult<RunReport> run_chart(Database& db, Report report, const std::vector<FieldDef>& fields,
                              const Selected& s, std::vector<Value> answers) {
  const auto& chart = std::get<layout::Chart>(report.layout);
  const FieldDef& label = field_of(fields, chart.label);
  const FieldDef& cell = field_of(fields, chart.cell.field);
  auto count = counted(db, s);
  if (!count) return std::unexpected(count.error());
  const std::string label_col = sql_column(s.from, label.ident);

  // The labels are counted before any figure is worked out.
  auto distinct = db.kept_count(fmt::format("SELECT count(*) FROM (SELECT DISTINCT {} FROM {}{})",
                                            label_col, s.from, s.where),
                                s.values);
  if (!distinct) return std::unexpected(distinct.error());
  // Counting the rows of a DISTINCT subquery includes the null label, which count(DISTINCT ...)
  // would leave out.
  if (*distinct > chart_most_labels) {
    return std::unexpected(DbError::invalid(
        fmt::format("'{}' has {} different values, which is too many to chart — pick a field "
                    "with a handful of values, or narrow the records",
                    label.display_name, *distinct)));
  }

  ChartRun cr;
  // Text labels are sorted by this collation first and by their plain value second, so labels that
  // it holds equal still come in a fixed order.
  const std::string collate = is_text_like(label.field_type) ? " COLLATE orvan_text" : "";
  auto r = each_selected(
      db,
      fmt::format("SELECT {}, {} FROM {}{} GROUP BY {} ORDER BY {}{} ASC, {} ASC",
                  summary_call(chart.cell.summary, sql_column(s.from, cell.ident), cell.field_type),
                  label_col, s.from, s.where, label_col, label_col, collate, label_col),
      s, [&](sqlite3_stmt* st) {
        // Column 0 is the figure and column 1 its label, as the SELECT above lists them. Both
        // lists grow together, so a figure and its label share one index.
        cr.figures.push_back(summarised_at(chart.cell.summary, cell.field_type, column_sql(st, 0)));
        cr.labels.push_back(Value::from_storage(label.field_type, column_sql(st, 1)));
      });
  if (!r) return std::unexpected(r.error());
  // Can be tested only after all figures are read, since a label's summary may be negative or not
  // whatever its single records hold.
  if (chart.kind == ChartKind::pie && std::any_of(cr.figures.begin(), cr.figures.end(), negative))
    return std::unexpected(
        DbError::invalid("a pie cannot show a negative amount — draw this chart as bars instead"));
  // Asked for as a figure of its own and not added up from the labels, because averages, least and
  // greatest values of groups do not add up to that of the whole.
  auto total = figures(db, s, fields, {chart.cell}, "", s.values);
  if (!total) return std::unexpected(total.error());
  cr.total = total_of(*total);

  RunReport run;
  run.columns = {label.ident, cell.ident};
  run.column_fields = {label, cell};
  run.total_rows = run.listed_rows = static_cast<std::uint64_t>(*count);
  run.chart = std::move(cr);
  run.report = std::move(report);
  run.answers = std::move(answers);
  return run;
}

}  // namespace orvan::core
