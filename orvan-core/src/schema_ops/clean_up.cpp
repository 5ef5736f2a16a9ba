#include "schema_ops/clean_up.hpp"

#include <algorithm>

#include "designs/saved_forms.hpp"
#include "designs/saved_macros.hpp"
#include "designs/stored.hpp"
#include "finds/saved_finds.hpp"
#include "finds/saved_queries.hpp"
#include "formula/names.hpp"
#include "reports/saved_reports.hpp"
#include "schema_changes/tables.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "schema_ops/rows.hpp"
#include "storage/database.hpp"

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
  return lost_step || form.items.size() != items;
}

}  // namespace

DbResult<void> clean_designs_after_drop(Database& db, const Identifier& table,
                                        const Identifier& field, const TableDef& def,
                                        const formula::Around& around) {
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
      if (auto r = delete_report(db, saved.report.name); !r) return r;
    }
  }

  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (const auto& q : *queries) {
    if (q.refused || q.query.table != table || !query_reads(q.query, field)) continue;
    if (auto r = delete_query(db, q.name); !r) return r;
  }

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
        bool changed = form_table == table && clean_own_form(form, own, table, field);
        return clean_panels(db, form.items, form_table, table, field) || changed;
      });
  if (!forms) return forms;

  auto certificates = list_reports(db);
  if (!certificates) return std::unexpected(certificates.error());
  for (auto& saved : *certificates) {
    auto form = saved.refused ? std::nullopt : certificate_form(saved.report);
    if (!form || !clean_panels(db, form->items, saved.report.table, table, field)) continue;
    set_certificate_form(saved.report, *form);
    if (auto r = write_report(db, saved.report); !r) return r;
  }

  auto macros = rewrite_macros(db, table, [&](Macro& m) {
    return std::erase_if(m.steps, [&](const Step& s) { return step_reads(s, own, table, field); }) >
           0;
  });
  if (!macros) return macros;

  auto st = db.statement("SELECT role_id, row_filter FROM _sys_permissions WHERE table_ident = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto grants = schema_changes::all_rows<std::int64_t, std::optional<std::string>>(*st);
  if (!grants) return std::unexpected(grants.error());
  for (const auto& [role, filter] : *grants) {
    if (!filter || !formula::names_field(*filter, own, table, field)) continue;
    if (auto r = filter_to_false(db, role, table); !r) return r;
  }
  return {};
}

DbResult<std::vector<SaidItem>> unreadable_designs(Database& db,
                                                   const std::optional<Identifier>& table) {
  std::vector<SaidItem> out;
  auto name = [&](std::string_view english, std::string_view kind, const std::string& n) {
    out.push_back(reader(english, "change.unreadable." + std::string(kind), "name", n));
  };
  std::vector<Identifier> tables;
  if (table) {
    tables.push_back(*table);
  } else {
    auto all = db.table_names();
    if (!all) return std::unexpected(all.error());
    for (auto& t : *all) tables.emplace_back(std::move(t));
  }
  for (const auto& t : tables) {
    auto finds = list_finds(db, t);
    if (!finds) return std::unexpected(finds.error());
    for (const auto& f : *finds)
      if (f.refused) name("the saved find '{}'", "find", f.name);
  }
  auto forms = form_rows(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (const auto& f : *forms)
    if (!f.form) name("the form '{}'", "form", f.name);
  for (const auto& t : tables) {
    auto macros = list_macros(db, t);
    if (!macros) return std::unexpected(macros.error());
    for (const auto& m : *macros)
      if (m.refused) name("the macro '{}'", "macro", m.macro.name);
  }
  auto listed = list_reports(db);
  if (!listed) return std::unexpected(listed.error());
  for (const auto& r : *listed)
    if (r.refused) name("the report '{}'", "report", r.report.name);
  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (const auto& q : *queries)
    if (q.refused) name("the worksheet '{}'", "worksheet", q.name);
  return out;
}

}  // namespace orvan::core::schema_ops
