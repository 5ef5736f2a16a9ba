// Crosstabs and charts: everything grouped and summarised by SQLite; the program reads
// one row per heading or label. Limits are tested on the headings before any figure is
// worked out.

#include <fmt/core.h>

#include <algorithm>
#include <unordered_map>

#include "records/reading.hpp"
#include "reports/run_report.hpp"
#include "storage/database.hpp"

namespace orvan::core {

namespace {

const FieldDef& field_of(const std::vector<FieldDef>& fields, const Identifier& ident) {
  for (const FieldDef& f : fields) {
    if (f.ident == ident) return f;
  }
  // A checked report names only fields the caller sees.
  static const FieldDef none;
  return none;
}

std::string column(std::string_view source, const Identifier& field) {
  return fmt::format("{}.{}", source, field.quoted());
}

DbResult<std::int64_t> counted(Database& db, const Selected& s) {
  return count_where(db, s.from, s.where, "", s.values);
}

// Rows of `sql` bound with the selection's values, each handed to `each`.
template <class Each>
DbResult<void> each_selected(Database& db, const std::string& sql, const Selected& s, Each&& each) {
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

class Figures {
 public:
  Figures(Database& db, const Selected& s, const Total& cell, const FieldDef& cell_field)
      : db_(db), s_(s), cell_(cell), cell_field_(cell_field) {}

  // An empty text and no value at all are one key: none.
  std::string level(const FieldDef& f) const {
    return fmt::format("NULLIF({}, '')", column(s_.from, f.ident));
  }

  std::string levels(const Fields& fields) const {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + level(*fields[i]);
    return out;
  }

  // Every distinct key list of one side in heading order; the same statement works out
  // the figure of each (the side's totals at its full level) into `map`, so the keys cost
  // no scan of their own. Grouping and DISTINCT compare alike: by stored value.
  DbResult<std::vector<Keys>> keys(const Fields& fields, bool down,
                                   std::unordered_map<std::string, Value>& map) const {
    const std::string keys = levels(fields);
    std::string order;
    for (std::size_t n = 2; n <= fields.size() + 1; ++n) {
      order += fmt::format("{}{}{} ASC, {} ASC", n > 2 ? ", " : "", n,
                           is_text_like(fields[n - 2]->field_type) ? " COLLATE orvan_text" : "", n);
    }
    std::vector<Keys> out;
    auto r = each_selected(db_,
                           fmt::format("SELECT {}, {} FROM {}{} GROUP BY {} ORDER BY {}", summary(),
                                       keys, s_.from, s_.where, keys, order),
                           s_, [&](sqlite3_stmt* st) {
                             Keys k;
                             for (std::size_t j = 0; j < fields.size(); ++j)
                               k.push_back(Value::from_storage(
                                   fields[j]->field_type, column_sql(st, static_cast<int>(j + 1))));
                             const std::string text = encoded(k);
                             map.insert_or_assign(down ? text + '\x01' + "[]" : "[]\x01" + text,
                                                  figure(st));
                             out.push_back(std::move(k));
                           });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  // The figures of every combination of the first `down` and `across` levels that occurs.
  DbResult<void> by(const Fields& down, const Fields& across,
                    std::unordered_map<std::string, Value>& map) const {
    Fields both = down;
    both.insert(both.end(), across.begin(), across.end());
    const std::string keys = levels(both);
    return each_selected(db_,
                         fmt::format("SELECT {}, {} FROM {}{} GROUP BY {}", summary(), keys,
                                     s_.from, s_.where, keys),
                         s_, [&](sqlite3_stmt* st) {
                           Keys d;
                           Keys a;
                           for (std::size_t j = 0; j < both.size(); ++j) {
                             Value v = Value::from_storage(both[j]->field_type,
                                                           column_sql(st, static_cast<int>(j + 1)));
                             (j < down.size() ? d : a).push_back(std::move(v));
                           }
                           map.insert_or_assign(encoded(d) + '\x01' + encoded(a), figure(st));
                         });
  }

 private:
  std::string summary() const {
    return summary_call(cell_.summary, column(s_.from, cell_field_.ident), cell_field_.field_type);
  }
  Value figure(sqlite3_stmt* st) const {
    return summarised_at(cell_.summary, cell_field_.field_type, column_sql(st, 0));
  }

  Database& db_;
  const Selected& s_;
  const Total& cell_;
  const FieldDef& cell_field_;
};

// Where subtotal headings stand: after the last full heading of each group, deepest first.
std::vector<Keys> printed(const std::vector<Keys>& keys, bool subtotals) {
  if (keys.empty() || !subtotals || keys.front().size() < 2) return keys;
  std::vector<Keys> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Keys& k = keys[i];
    out.push_back(k);
    for (std::size_t c = k.size() - 1; c >= 1; --c) {
      const bool same =
          i + 1 < keys.size() &&
          std::equal(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(c), keys[i + 1].begin());
      if (!same) out.emplace_back(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(c));
    }
  }
  return out;
}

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
  if (keys.size() == 1) return keys.front();
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? " · " : "") + plain(keys[i]);
  return Value::text(std::move(text));
}

// The one definition that stands for a side: several fields as one text field.
FieldDef side_field(const Fields& fields) {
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

Value total_of(std::vector<Figure>& figures) {
  return figures.empty() ? Value::null() : std::move(figures.back().value);
}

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
          if (v.text == "—") return "“—”";
          std::string out;
          std::size_t at = 0;
          bool first = true;
          while (at < v.text.size()) {
            std::size_t end = v.text.find('\n', at);
            std::string_view line(v.text.data() + at,
                                  (end == std::string::npos ? v.text.size() : end) - at);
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

DbResult<RunReport> run_crosstab(Database& db, Report report, const std::vector<FieldDef>& fields,
                                 const Selected& s, std::vector<Value> answers) {
  const auto& x = std::get<layout::Crosstab>(report.layout);
  Fields down{&field_of(fields, x.down)};
  for (const Identifier& f : x.down_inner) down.push_back(&field_of(fields, f));
  Fields across{&field_of(fields, x.across)};
  for (const Identifier& f : x.across_inner) across.push_back(&field_of(fields, f));
  const FieldDef& cell_field = field_of(fields, x.cell.field);

  auto count = counted(db, s);
  if (!count) return std::unexpected(count.error());
  Figures fig(db, s, x.cell, cell_field);
  std::unordered_map<std::string, Value> map;
  auto down_keys = fig.keys(down, true, map);
  if (!down_keys) return std::unexpected(down_keys.error());
  auto across_keys = fig.keys(across, false, map);
  if (!across_keys) return std::unexpected(across_keys.error());
  const std::vector<Keys> across_heads = printed(*across_keys, x.subtotals);
  if (across_heads.size() > crosstab_most_across)
    return std::unexpected(too_far(false, across_heads.size(), across.size() > 1, x.subtotals));
  const std::vector<Keys> down_heads = printed(*down_keys, x.subtotals);
  if (down.size() > 1 && down_heads.size() > crosstab_most_down)
    return std::unexpected(too_far(true, down_heads.size(), true, x.subtotals));

  auto level_list = [](const std::vector<Keys>& heads) {
    std::vector<std::size_t> out{0};
    for (const Keys& k : heads) {
      if (std::find(out.begin(), out.end(), k.size()) == out.end()) out.push_back(k.size());
    }
    return out;
  };
  for (std::size_t d : level_list(down_heads)) {
    for (std::size_t a : level_list(across_heads)) {
      // The whole table's figure is the grand total's; the full levels of one side came
      // with its keys.
      if ((d == 0 && a == 0) || (d == down.size() && a == 0) || (d == 0 && a == across.size()))
        continue;
      if (auto r =
              fig.by(Fields(down.begin(), down.begin() + static_cast<std::ptrdiff_t>(d)),
                     Fields(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(a)), map);
          !r)
        return std::unexpected(r.error());
    }
  }
  auto grand = figures(db, s, fields, {x.cell}, "", s.values);
  if (!grand) return std::unexpected(grand.error());

  auto look = [&](const std::string& d, const std::string& a) {
    auto found = map.find(d + '\x01' + a);
    return found == map.end() ? Value::null() : found->second;
  };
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
  cr.grand_total = total_of(*grand);
  if (down.size() > 1 || across.size() > 1) {
    for (const FieldDef* f : down) lv.down_fields.push_back(*f);
    for (const FieldDef* f : across) lv.across_fields.push_back(*f);
    lv.across = across_heads;
    cr.levels = std::move(lv);
  }

  RunReport run;
  run.columns = {x.down, x.across, x.cell.field};
  run.column_fields = {side_field(down), side_field(across), cell_field};
  run.total_rows = run.listed_rows = static_cast<std::uint64_t>(*count);
  run.crosstab = std::move(cr);
  run.report = std::move(report);
  run.answers = std::move(answers);
  return run;
}

DbResult<RunReport> run_chart(Database& db, Report report, const std::vector<FieldDef>& fields,
                              const Selected& s, std::vector<Value> answers) {
  const auto& chart = std::get<layout::Chart>(report.layout);
  const FieldDef& label = field_of(fields, chart.label);
  const FieldDef& cell = field_of(fields, chart.cell.field);
  auto count = counted(db, s);
  if (!count) return std::unexpected(count.error());
  const std::string label_col = column(s.from, label.ident);

  // The labels are counted before any figure is worked out.
  auto distinct = db.kept_count(fmt::format("SELECT count(*) FROM (SELECT DISTINCT {} FROM {}{})",
                                            label_col, s.from, s.where),
                                s.values);
  if (!distinct) return std::unexpected(distinct.error());
  if (*distinct > chart_most_labels) {
    return std::unexpected(DbError::invalid(
        fmt::format("'{}' has {} different values, which is too many to chart — pick a field "
                    "with a handful of values, or narrow the records",
                    label.display_name, *distinct)));
  }

  ChartRun cr;
  const std::string collate = is_text_like(label.field_type) ? " COLLATE orvan_text" : "";
  auto r = each_selected(
      db,
      fmt::format("SELECT {}, {} FROM {}{} GROUP BY {} ORDER BY {}{} ASC, {} ASC",
                  summary_call(chart.cell.summary, column(s.from, cell.ident), cell.field_type),
                  label_col, s.from, s.where, label_col, label_col, collate, label_col),
      s, [&](sqlite3_stmt* st) {
        cr.figures.push_back(summarised_at(chart.cell.summary, cell.field_type, column_sql(st, 0)));
        cr.labels.push_back(Value::from_storage(label.field_type, column_sql(st, 1)));
      });
  if (!r) return std::unexpected(r.error());
  if (chart.kind == ChartKind::pie && std::any_of(cr.figures.begin(), cr.figures.end(), negative))
    return std::unexpected(
        DbError::invalid("a pie cannot show a negative amount — draw this chart as bars instead"));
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
