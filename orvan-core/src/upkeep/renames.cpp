#include "upkeep/renames.hpp"

#include "designs/saved_forms.hpp"
#include "designs/stored.hpp"
#include "finds/design_walk.hpp"
#include "orvan/core/finds/pins.hpp"
#include "orvan/core/formula/formula.hpp"
#include "reports/saved_reports.hpp"
#include "orvan/core/schema/table_def.hpp"

namespace orvan::core {

DbResult<void> rewrite_certificates(Database& db, const std::optional<Identifier>& table,
                                    const std::function<bool(Form&)>& change) {
  return rewrite_reports(db, [&](Report& report) {
    auto* certificate = std::get_if<layout::Certificate>(&report.layout);
    return certificate && (!table || report.table == *table) && change(certificate->form);
  });
}

DbResult<void> rewrite_steps(Database& db, const std::optional<Identifier>& table,
                             const std::function<bool(Steps&)>& rule) {
  auto forms = rewrite_form_rows(db, table, [&](const Identifier&, Form& f) -> DbResult<bool> {
    return change_buttons(f, rule);
  });
  if (!forms) return forms;
  auto certificates =
      rewrite_certificates(db, table, [&](Form& f) { return change_buttons(f, rule); });
  if (!certificates) return certificates;
  return rewrite_macros(db, table, [&](Macro& m) { return rule(m.steps); });
}

DbResult<void> form_renamed(Database& db, const Identifier& table, std::string_view from,
                            std::string_view to) {
  return rewrite_steps(db, table, [&](Steps& s) { return rename_in(s, Named::Form, from, to); });
}

DbResult<void> macro_renamed(Database& db, const Identifier& table, std::string_view from,
                             std::string_view to) {
  auto forms = rewrite_form_rows(db, table, [&](const Identifier&, Form& f) -> DbResult<bool> {
    return rename_macro_in(f, from, to);
  });
  if (!forms) return forms;
  auto certificates =
      rewrite_certificates(db, table, [&](Form& f) { return rename_macro_in(f, from, to); });
  if (!certificates) return certificates;
  return rewrite_macros(db, table,
                        [&](Macro& m) { return rename_in(m.steps, Named::Macro, from, to); });
}

DbResult<void> field_renamed_in_steps(Database& db, const TableDef& table, const Identifier& field,
                                      std::string_view new_name) {
  const formula::Around around = in_a_step(table);
  auto rule = [&](Steps& steps) {
    return rename_field_in(steps, around, table.ident, field, new_name);
  };
  return rewrite_steps(db, table.ident, rule);
}

DbResult<void> report_renamed(Database& db, std::string_view from, std::string_view to) {
  if (auto r = rename_pin(db, pinned_reports_key, from, to); !r) return r;
  return rewrite_steps(db, std::nullopt,
                       [&](Steps& s) { return rename_in(s, Named::Report, from, to); });
}

DbResult<void> find_renamed(Database& db, const Identifier& table, std::string_view from,
                            std::string_view to) {
  if (auto r = walk::rename_in_reports(db, table, from, to); !r) return r;
  return rewrite_steps(db, table, [&](Steps& s) { return rename_in(s, Named::Find, from, to); });
}

DbResult<void> query_renamed(Database& db, std::string_view from, std::string_view to) {
  if (auto r = rename_pin(db, pinned_queries_key, from, to); !r) return r;
  return rewrite_steps(db, std::nullopt,
                       [&](Steps& s) { return rename_in(s, Named::Query, from, to); });
}

}  // namespace orvan::core
