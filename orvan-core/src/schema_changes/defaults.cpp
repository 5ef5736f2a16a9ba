/*
 * Changes two settings of a single field: its default value and its highlights. Both setters
 * refuse system tables, read the table's definition and make their checks before the first write.
 * A new default goes into a changed copy of the definition, which rebuild_table_with turns into
 * the table, with the view remade by the callback handed to it. Highlights need no rebuild: each
 * condition is compiled against the table's surroundings, and the whole list then replaces the old
 * one in a single catalog UPDATE.
 */
#include "schema_changes/defaults.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/joined.hpp"
#include "schema_changes/rebuild.hpp"
#include "schema_changes/views.hpp"

namespace orvan::core::schema_changes {

namespace {

constexpr std::size_t MOST_HIGHLIGHTS = 4;

// The names of the saved text styles.
DbResult<std::vector<std::string>> style_names(Database& db) {
  // The sort order has no bearing on the check in set_field_formatting, which compares names
  // exactly: a style saved as “Bold” is not found as “bold”.
  return first_texts(db, "SELECT name FROM _sys_styles ORDER BY name COLLATE NOCASE");
}

}  // namespace

// With either side missing, the two are the same just when both are missing, so none against 5 is
// a change. The early return also keeps the line below from dereferencing an empty optional.
bool same_default(const std::optional<FieldDefault>& a, const std::optional<FieldDefault>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

DbResult<void> set_field_default(Database& db, const Identifier& table, const Identifier& field,
                                 const std::optional<FieldDefault>& value) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto found = field_in(*def, field);
  if (!found) return std::unexpected(found.error());
  const FieldDef& f = **found;
  if (f.formula || f.calculated || f.summarises) {
    return std::unexpected(
        DbError::invalid(fmt::format("“{}” is worked out from other fields, so it holds what its "
                                     "formula works out from the moment the record is created, "
                                     "and cannot have a default value.",
                                     f.display_name))
            .said(Said("default.formula", {{"field", f.display_name}})));
  }
  if (value) {
    // Called for its refusal alone; the SQL text is dropped. It runs ahead of the comparison
    // below, so a default the field cannot hold is refused even when it equals the present one.
    auto sql = db.default_sql(*value, f.ident, f.field_type, f.display_name);
    if (!sql) return std::unexpected(sql.error());
  }
  // Leaves before the costly part: without this, saving an unchanged default would rebuild the
  // whole table.
  if (same_default(f.default_value, value)) return {};
  TableDef target = *def;
  // The target differs from the table as it stands in this one field's default; all the rest is
  // carried over from the copy.
  for (auto& each : target.fields)
    if (each.ident == field) each.default_value = value;
  return rebuild_table_with(db, target, keep_every_field, std::nullopt,
                            [&](Database& d) { return rebuild_view(d, table); });
}

DbResult<void> set_field_formatting(Database& db, const Identifier& table, const Identifier& field,
                                    const std::vector<Highlight>& highlights) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  const FieldDef* f = def->field(field);
  if (f == nullptr) {
    return std::unexpected(DbError::invalid(
        fmt::format("there is no field '{}' in '{}'", field.text(), table.text())));
  }
  // Counted before any condition is compiled: four highlights go on to the checks, five are
  // refused here. An empty list passes every check and clears the highlights.
  if (highlights.size() > MOST_HIGHLIGHTS) {
    return std::unexpected(DbError::invalid(fmt::format(
        "a field can wear {} highlights, and this has {} — the first that matches wins, so more "
        "would never be seen anyway",
        MOST_HIGHLIGHTS, highlights.size())));
  }
  auto styles = style_names(db);
  if (!styles) return std::unexpected(styles.error());
  auto surroundings = around(db, *def);
  if (!surroundings) return std::unexpected(surroundings.error());
  for (const auto& h : highlights) {
    auto compiled = formula::compile(h.when, *surroundings);
    if (!compiled) return std::unexpected(formula_refusal(compiled.error()));
    // A condition has to pass the same storable check as a calculated field's formula, although it
    // is kept in the catalog and makes no column.
    if (auto fits = storable(db, *surroundings, *compiled); !fits) return fits;
    if (!compiled->summarises.empty()) {
      return std::unexpected(DbError::invalid(fmt::format(
          "a highlight cannot summarise other records: '{}' is worked out from the records at "
          "the other end of a join. Put the summary in a field, and write the condition about "
          "that.",
          joined(compiled->summarises, "', '"))));
    }
    // The kind comes from the compiled formula: a condition that works out to a number is refused,
    // while comparing that number with 0 gives yes or no and passes.
    if (!compiled->kind.is(formula::Kind::Sort::YesNo)) {
      return std::unexpected(DbError::invalid(
          fmt::format("a highlight's condition has to be a yes-or-no test, and this works out "
                      "to {}. Try something like {} > 0.",
                      compiled->kind.word(), f->display_name)));
    }
    if (std::find(styles->begin(), styles->end(), h.style) == styles->end()) {
      return std::unexpected(DbError::invalid(fmt::format("there is no style called '{}'", h.style))
                                 .said(Said("style.noSuch", {{"name", h.style}})));
    }
  }
  // One UPDATE is atomic in SQLite, so no transaction is opened around it. It replaces the stored
  // list as a whole, and nothing has been written if a check above failed.
  auto st = db.statement(
      "UPDATE _sys_field_meta SET formatting = ?3 WHERE table_ident = ?1 AND field_ident = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, field.text()).bind(3, schema::formatting_column(highlights));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
