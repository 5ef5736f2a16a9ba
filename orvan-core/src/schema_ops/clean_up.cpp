/*
 * Carries the loss of one field through the stored designs and lists those that cannot be read.
 * The clean-up goes kind by kind: designs that depend on the field as a whole are deleted, while
 * others lose just the part that reads it and are written back. Finds go first, because the names
 * deleted there decide which reports follow. Formulas are judged with the description and
 * surroundings the caller took before the drop, since the field's name must still resolve in them.
 */
#include "schema_ops/clean_up.hpp"

#include <algorithm>

#include "designs/saved_forms.hpp"
#include "designs/saved_macros.hpp"
#include "designs/stored.hpp"
#include "finds/saved_finds.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "formula/names.hpp"
#include "reports/saved_reports.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "schema_ops/rows.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"

namespace orvan::core::schema_ops {

namespace {

// Field items and reading button steps out of a form of the dropped field's table;
// buttons left without steps go. True when anything went.
bool clean_own_form(Form& form, const formula::Around& own, const Identifier& table,
                    const Identifier& field) {
  std::size_t items = form.items.size();
  std::erase_if(form.items, [&](const Item& i) {
    const auto* f = std::get_if<item::Field>(&i);
    return f != nullptr && f->field == field;
  });
  bool lost_step = false;
  for (auto& item : form.items) {
    if (auto* b = std::get_if<item::Button>(&item)) {
      // The erase stands before the `||` so that it runs for each button; the other way round, the
      // first button to lose a step would keep the later ones from being cleaned.
      lost_step =
          std::erase_if(b->steps, [&](const Step& s) { return step_reads(s, own, table, field); }) >
              0 ||
          lost_step;
    }
  }
  std::erase_if(form.items, [](const Item& i) {
    const auto* b = std::get_if<item::Button>(&i);
    return b != nullptr && b->steps.empty();
  });
  // The count alone would miss a button that keeps some steps: with three steps and one erased,
  // the form has as many items as before, yet must be written.
  return lost_step || form.items.size() != items;
}

}  // namespace

DbResult<void> clean_designs_after_drop(Database& db, const Identifier& table,
                                        const Identifier& field, const TableDef& def,
                                        const formula::Around& around) {
  // Reports refer to a find by name. Once a find is deleted here its contents can no longer be
  // looked up, so its name is kept for the report check below.
  std::vector<std::string> deleted;
  auto finds = list_finds(db, table);
  if (!finds) return std::unexpected(finds.error());
  for (const auto& f : *finds) {
    if (f.refused || !find_reads(f.find, field)) continue;
    deleted.push_back(f.name);
    if (auto r = delete_find(db, table, f.name); !r) return r;
  }

  auto reports = list_reports(db);
  if (!reports) return std::unexpected(reports.error());
  for (const auto& saved : *reports) {
    if (saved.refused) continue;
    auto reads = report_reads(db, saved.report, table, field, deleted);
    if (!reads) return std::unexpected(reads.error());
    if (*reads) {
      if (auto r = delete_report_row(db, saved.id); !r) return r;
    }
  }

  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (auto& q : *queries) {
    if (q.refused || q.query.table != table) continue;
    if (query_reads(q.query, field)) {
      if (auto r = delete_query(db, q.name); !r) return r;
      continue;
    }
    // A worksheet that only sorts by the field stays, sorted by the rest.
    if (std::erase_if(q.query.sort, [&](const SortBy& s) { return s.field == field; }) == 0)
      continue;
    if (auto r = write_query(db, q.name, q.query); !r) return r;
  }

  // The dropped field's own highlights are passed over. Another field is written only if its list
  // got shorter: of three highlights with one testing the field, the other two are stored again in
  // their order.
  for (const auto& f : def.fields) {
    if (f.ident == field || f.formatting.empty()) continue;
    std::vector<Highlight> kept;
    for (const auto& h : f.formatting)
      if (!formula::names_field(h.when, around, table, field)) kept.push_back(h);
    if (kept.size() == f.formatting.size()) continue;
    if (auto r = set_highlights(db, table, f.ident, kept); !r) return r;
  }

  formula::Around own = in_a_step(def);
  auto forms = rewrite_form_rows(
      db, std::nullopt, [&](const Identifier& form_table, Form& form) -> DbResult<bool> {
        // Both clean-ups must run, so the first result is held in a variable and the second call
        // stands before the `||`. A form of this table can also hold a panel that leads back to
        // the same table.
        bool changed = form_table == table && clean_own_form(form, own, table, field);
        return clean_panels(db, form.items, form_table, table, field) || changed;
      });
  if (!forms) return forms;

  // The reports are listed again because some were deleted above. A certificate's form is a copy,
  // so the cleaned one has to be put back into the report before that is written.
  auto certificates = list_reports(db);
  if (!certificates) return std::unexpected(certificates.error());
  for (auto& saved : *certificates) {
    auto form = saved.refused ? std::nullopt : certificate_form(saved.report);
    if (!form || !clean_panels(db, form->items, saved.report.table, table, field)) continue;
    set_certificate_form(saved.report, *form);
    if (auto r = write_report(db, saved.id, saved.report); !r) return r;
  }

  auto macros = rewrite_macros(db, table, [&](Macro& m) {
    return std::erase_if(m.steps, [&](const Step& s) { return step_reads(s, own, table, field); }) >
           0;
  });
  if (!macros) return macros;

  // A role's access to the field stays: it keeps the field's history from those it was
  // hidden from, and a later field is never given an identifier an access still names.
  auto st = db.statement("SELECT role_id, row_filter FROM _sys_permissions WHERE table_ident = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto grants = all_rows<std::int64_t, std::optional<std::string>>(*st);
  if (!grants) return std::unexpected(grants.error());
  for (const auto& [role, filter] : *grants) {
    // Removing the filter would open every row to the role, and keeping it would leave a formula
    // naming a field that is gone. A filter of false lets no row through, so access can shrink
    // here but not grow.
    if (filter && formula::names_field(*filter, own, table, field)) {
      if (auto r = filter_to_false(db, role, table); !r) return r;
    }
  }
  return {};
}

DbResult<std::vector<UnreadableDesign>> unreadable_designs(Database& db, const Identifier& table) {
  std::vector<UnreadableDesign> out;
  auto finds = list_finds(db, table);
  if (!finds) return std::unexpected(finds.error());
  for (const auto& f : *finds)
    if (f.refused) out.push_back({"find", f.name});
  auto forms = form_rows(db, std::nullopt);
  if (!forms) return std::unexpected(forms.error());
  // A form row shows that it did not read by having no form, where the other kinds carry a refused
  // mark; its name comes from the row itself.
  for (const auto& f : *forms)
    if (!f.form) out.push_back({"form", f.name});
  auto macros = list_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (const auto& m : *macros)
    if (m.refused) out.push_back({"macro", m.macro.name});
  auto listed = list_reports(db);
  if (!listed) return std::unexpected(listed.error());
  for (const auto& r : *listed)
    if (r.refused) out.push_back({"report", r.report.name});
  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (const auto& q : *queries)
    if (q.refused) out.push_back({"worksheet", q.name});
  return out;
}

}  // namespace orvan::core::schema_ops
