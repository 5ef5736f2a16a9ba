#include "upkeep/usage.hpp"

#include "designs/saved_forms.hpp"
#include "designs/stored.hpp"
#include "finds/design_walk.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

DbResult<FindUsage> find_usage(Database& db, const Identifier& table, std::string_view name) {
  const std::string_view wanted = trim(name);
  FindUsage usage;
  auto reports = walk::reports(db);
  if (!reports) return std::unexpected(reports.error());
  for (const auto& r : *reports) {
    if (walk::report_finds(r.design, table, wanted)) usage.reports.push_back(r.name);
  }
  auto forms = form_rows(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (const FormRow& f : *forms) {
    if (f.form &&
        any_button(*f.form, [&](const Steps& s) { return names_design(s, Named::Find, wanted); }))
      usage.forms.push_back(f.name);
  }
  auto macros = stored_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (const auto& m : *macros) {
    if (m.macro && names_design(m.macro->steps, Named::Find, wanted))
      usage.macros.push_back(m.name);
  }
  return usage;
}

DbResult<QueryUsage> query_usage(Database& db, std::string_view name,
                                 const std::set<Identifier>& readable) {
  const std::string_view wanted = trim(name);
  QueryUsage usage;
  if (readable.empty()) return usage;
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  for (const TableSummary& t : *tables) {
    if (!readable.contains(t.ident)) continue;
    auto forms = form_rows(db, t.ident);
    if (!forms) return std::unexpected(forms.error());
    for (const FormRow& f : *forms) {
      if (f.form && any_button(*f.form, [&](const Steps& s) {
            return names_design(s, Named::Query, wanted);
          }))
        usage.forms.push_back(FormOnTable{f.name, t.display_name});
    }
  }
  return usage;
}

}  // namespace orvan::core
