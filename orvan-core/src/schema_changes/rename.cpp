/*
 * Gives a field a new display name and rewrites the formula texts that spell the old one.
 * rename_field turns down bad input first, then works through field formulas, rules and
 * highlights, role filters and design steps inside one transaction, and sets the catalog name
 * last. Each helper parses a text against a table definition and writes back only what changed.
 */
#include "schema_changes/rename.hpp"

#include <fmt/core.h>

#include "designs/saved_macros.hpp"
#include "orvan/core/designs/steps.hpp"
#include "formula/names.hpp"
#include "orvan/core/schema/highlight.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "storage/catalog.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/utf8.hpp"
#include "upkeep/renames.hpp"

namespace orvan::core::schema_changes {

namespace {

// `column` is pasted into the SQL because a column name cannot be bound, so pass only a literal,
// as the callers here do with "formula", "rules" and "formatting". A field without a metadata row
// matches nothing, and that still counts as success.
DbResult<void> set_meta_column(Database& db, std::string_view column, const Identifier& table,
                               const Identifier& field, const std::optional<std::string>& value) {
  auto st = db.statement(fmt::format(
      "UPDATE _sys_field_meta SET {} = ?3 WHERE table_ident = ?1 AND field_ident = ?2", column));
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, field.text()).bind(3, value);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// Formulas of every table, and the rules and highlights of the field's own table.
DbResult<void> rename_in_fields(Database& db, const Identifier& table, const Identifier& field,
                                const std::string& name) {
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  for (const TableSummary& t : *tables) {
    auto def = db.describe_table(t.ident);
    if (!def) return std::unexpected(def.error());
    // The names in a formula are resolved against this context, built from the definition of the
    // table that holds the formula, not of the table that holds the renamed field.
    auto full = around(db, *def);
    if (!full) return std::unexpected(full.error());
    const bool own = t.ident == table;
    for (const FieldDef& f : def->fields) {
      // Rewrites `text` in place and tells whether it did. No result from formula::rename_field
      // leaves the text alone, and the callers then skip the write.
      auto renamed = [&](std::string& text) {
        auto changed = formula::rename_field(text, *full, table, field, name);
        if (changed) text = std::move(*changed);
        return changed.has_value();
      };
      if (f.formula) {
        std::string text = *f.formula;
        if (renamed(text)) {
          if (auto r = set_meta_column(db, "formula", t.ident, f.ident, text); !r) return r;
        }
      }
      if (!own) continue;
      // A working copy, as `f` is const. One column holds the whole list, so a single changed rule
      // writes all of them back.
      std::vector<Rule> rules = f.rules;
      bool rules_changed = false;
      for (Rule& rule : rules) {
        // Only this kind of rule has its text rewritten here. renamed() stands to the left of the
        // ||, so it still runs once an earlier rule has changed; the other way round, later rules
        // would keep the old name.
        if (auto* must = std::get_if<rule::MustBeTrue>(&rule))
          rules_changed = renamed(must->formula) || rules_changed;
      }
      if (rules_changed) {
        if (auto r = set_meta_column(db, "rules", t.ident, f.ident, schema::rules_column(rules));
            !r)
          return r;
      }
      std::vector<Highlight> highlights = f.formatting;
      bool highlights_changed = false;
      // Same order of operands as for the rules, for the same reason.
      for (Highlight& h : highlights) highlights_changed = renamed(h.when) || highlights_changed;
      if (highlights_changed) {
        if (auto r = set_meta_column(db, "formatting", t.ident, f.ident,
                                     schema::formatting_column(highlights));
            !r)
          return r;
      }
    }
  }
  return {};
}

DbResult<void> rename_in_filters(Database& db, const TableDef& table, const Identifier& field,
                                 const std::string& name) {
  auto st = db.statement(
      "SELECT role_id, row_filter FROM _sys_permissions WHERE table_ident = ?1 AND row_filter IS "
      "NOT NULL");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.ident.text());
  // The rows are collected before the loop, so the updates do not run while a query is still
  // stepping through the same table.
  auto rows = all_rows<std::int64_t, std::string>(*st);
  if (!rows) return std::unexpected(rows.error());
  // `table` was described before the transaction began, so filters are matched against the field's
  // old name.
  const formula::Around own = in_a_step(table);
  for (const auto& [role, filter] : *rows) {
    auto changed = formula::rename_field(filter, own, table.ident, field, name);
    if (!changed) continue;
    auto up = db.statement(
        "UPDATE _sys_permissions SET row_filter = ?3 WHERE role_id = ?1 AND table_ident = ?2");
    if (!up) return std::unexpected(up.error());
    up->bind(1, role).bind(2, table.ident.text()).bind(3, *changed);
    if (auto r = up->run(); !r) return std::unexpected(DbError(r.error()));
  }
  return {};
}

}  // namespace

DbResult<void> rename_field(Database& db, const Identifier& table, const Identifier& field,
                            std::string_view display_name) {
  // Trimmed before the test, so a name of blanks alone is refused and " Total " is stored as
  // "Total".
  const std::string name(trim(display_name));
  if (name.empty())
    return std::unexpected(
        DbError::invalid("a field needs a name").said(Said("schema.fieldNeedsName")));
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  if (auto found = field_in(*def, field); !found) return std::unexpected(found.error());

  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  if (auto r = rename_in_fields(db, table, field, name); !r) return r;
  if (auto r = rename_in_filters(db, *def, field, name); !r) return r;
  if (auto r = field_renamed_in_steps(db, *def, field, name); !r) return r;
  // Comes last because rename_in_fields describes each table afresh: with the new name already in
  // the catalog, texts that spell the old one would no longer resolve to the field.
  if (auto r = catalog::set_field_display_name(db, table.text(), field.text(), name); !r)
    return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
