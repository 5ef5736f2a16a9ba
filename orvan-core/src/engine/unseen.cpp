/*
 * Works out which fields are hidden from one caller, then tells whether finds, queries, steps,
 * form items and reports touch one of them. `of` fills `kept_` with the hidden fields of each
 * table and `unreadable_` with the tables the caller may not read. The questions look a table up
 * there and ask the `schema_ops` readers about its hidden fields one at a time. The answers stand
 * for the moment `of` ran: a later change of grants or fields needs a new object.
 */
#include "engine/unseen.hpp"

#include <algorithm>

#include "orvan/core/protocol/conversions.hpp"
#include "reports/report_fields.hpp"
#include "schema_changes/relationships.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"

namespace orvan::core {

Checked<Unseen> Unseen::of(Engine& e, const Caller& caller) {
  Unseen out;
  // Both containers stay empty for a caller at the host, so each question answers false and
  // `trimmed` hands the form back untouched.
  if (caller.at_host) return out;
  auto tables = e.database().list_tables();
  if (!tables) return std::unexpected(to_command_error(std::move(tables.error())));
  for (const TableSummary& t : *tables) {
    auto readable = e.may_read(caller.user_id, false, t.ident);
    if (!readable) return std::unexpected(std::move(readable.error()));
    auto def = e.database().describe_table(t.ident);
    if (!def) return std::unexpected(to_command_error(std::move(def.error())));
    std::vector<Identifier> kept;
    // An unreadable table gets a default sight, which is a value and not an error, so the check
    // below lets it through and `*readable` decides.
    auto seen = *readable ? e.sight(caller.user_id, false, t.ident) : Checked<records::Sight>();
    // A grant that no longer works out shows the caller nothing of its table until it is
    // mended, and is told where its records are read, not in every list.
    if (!seen && seen.error().kind_name() != "invalid") return std::unexpected(seen.error());
    // A sight that failed as "invalid" falls to the other branch, where the table is treated just
    // like one the caller may not read.
    if (*readable && seen) {
      for (const FieldDef& f : def->fields)
        if (seen->hidden.contains(f.ident)) kept.push_back(f.ident);
    } else {
      for (const FieldDef& f : def->fields) kept.push_back(f.ident);
      out.unreadable_.insert(t.ident);
    }
    // No empty list is stored, so finding a table in `kept_` means that at least one of its fields
    // is hidden. An unreadable table without fields is therefore in `unreadable_` alone.
    if (!kept.empty()) out.kept_.emplace(t.ident, std::move(kept));
  }
  return out;
}

bool Unseen::kept(const Identifier& table, const Identifier& field) const {
  auto at = kept_.find(table);
  return at != kept_.end() && std::ranges::find(at->second, field) != at->second.end();
}

bool Unseen::find_names(const Identifier& table, const Find& find) const {
  auto at = kept_.find(table);
  if (at == kept_.end()) return false;
  return std::ranges::any_of(at->second,
                             [&](const Identifier& f) { return schema_ops::find_reads(find, f); });
}

bool Unseen::query_names(const Query& query) const {
  auto at = kept_.find(query.table);
  if (at == kept_.end()) return false;
  return std::ranges::any_of(
      at->second, [&](const Identifier& f) { return schema_ops::query_reads(query, f); });
}

bool Unseen::steps_name(const TableDef& table, const Steps& steps) const {
  auto at = kept_.find(table.ident);
  if (at == kept_.end()) return false;
  const formula::Around own = in_a_step(table);
  return std::ranges::any_of(steps, [&](const Step& s) {
    return std::ranges::any_of(at->second, [&](const Identifier& f) {
      return schema_ops::step_reads(s, own, table.ident, f);
    });
  });
}

// Fields and buttons are judged against the form's own table. A related panel is judged by the
// near side of its join first, then by the far table; an item of a further kind counts as naming
// nothing hidden.
bool Unseen::item_names(Database& db, const TableDef& table, const Item& item) const {
  if (const auto* f = std::get_if<item::Field>(&item)) return kept(table.ident, f->field);
  if (const auto* b = std::get_if<item::Button>(&item)) return steps_name(table, b->steps);
  const auto* panel = std::get_if<item::Related>(&item);
  if (panel == nullptr) return false;
  auto join = core::relationship(db, panel->relationship);
  if (!join) return false;  // a panel on no join shows nothing
  auto ends = join->other_end(table.ident.text());
  if (!ends) return false;
  const auto& [near, far] = *ends;
  // Following a join through a kept field would tell what it holds.
  if (std::ranges::any_of(near.fields, [&](const Identifier& f) { return kept(table.ident, f); }))
    return true;
  if (unreadable_.contains(far.table)) return true;
  auto at = kept_.find(far.table);
  if (at == kept_.end()) return false;
  // `panels_read` takes a list of items, so this one is wrapped to be judged by itself.
  const std::vector<Item> alone{item};
  return std::ranges::any_of(at->second, [&](const Identifier& f) {
    return schema_ops::panels_read(db, alone, table.ident, far.table, f);
  });
}

DbResult<Form> Unseen::trimmed(Database& db, const Identifier& table, Form form) const {
  // With nothing hidden anywhere the table need not even be described.
  if (kept_.empty()) return form;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  std::erase_if(form.items, [&](const Item& item) { return item_names(db, *def, item); });
  return form;
}

DbResult<bool> Unseen::report_names(Database& db, const Report& report) const {
  if (kept_.empty()) return false;
  // Starts with the report's own table and adds the table at the far end of each join it uses. A
  // join that leads nowhere adds no table and is not an error here.
  std::vector<Identifier> reached{report.table};
  for (const std::string& name : report_joins(report)) {
    auto far = schema_ops::panel_reaches(db, name, report.table);
    if (far) reached.push_back(std::move(*far));
  }
  for (const Identifier& table : reached) {
    if (unreadable_.contains(table)) return true;
    auto at = kept_.find(table);
    if (at == kept_.end()) continue;
    for (const Identifier& f : at->second) {
      auto reads = schema_ops::report_reads(db, report, table, f, {});
      if (!reads) return std::unexpected(reads.error());
      if (*reads) return true;
    }
  }
  // A report that yields a certificate form carries items as a form does, so they get the same
  // test, which also covers related panels on it.
  if (auto form = schema_ops::certificate_form(report)) {
    auto def = db.describe_table(report.table);
    if (!def) return std::unexpected(def.error());
    if (std::ranges::any_of(form->items,
                            [&](const Item& item) { return item_names(db, *def, item); }))
      return true;
  }
  return false;
}

}  // namespace orvan::core
