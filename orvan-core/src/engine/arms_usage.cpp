// The step of the field usage command: what else reads a field, asked before it is
// dropped or retyped. A caller who does not see everything is told only of the designs
// and fields they are shown, and of nothing when the field itself is kept from them.

#include <algorithm>

#include "designs/saved_forms.hpp"
#include "designs/saved_macros.hpp"
#include "engine/arms.hpp"
#include "engine/unseen.hpp"
#include "finds/saved_finds.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "reports/saved_reports.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"

namespace orvan::core {

namespace {

using Names = std::vector<std::string>;

// `names` without those `gone` says go.
template <class Gone>
void keep_only(Names& names, Gone&& gone) {
  std::erase_if(names, [&](const std::string& n) { return gone(n); });
}

// The usage of `field` as a caller who does not see everything is told it.
DbResult<void> as_seen(Database& db, const Unseen& unseen, const Identifier& table,
                       const Identifier& field, schema_ops::FieldUsage& usage) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto kept_name = [&](const std::string& shown) {
    return std::ranges::any_of(def->fields, [&](const FieldDef& f) {
      return f.display_name == shown && unseen.kept(table, f.ident);
    });
  };
  keep_only(usage.calculations, kept_name);
  keep_only(usage.checks, kept_name);
  keep_only(usage.highlights, kept_name);
  for (Names& group : usage.unique_together) keep_only(group, kept_name);

  auto finds = list_finds(db, table);
  if (!finds) return std::unexpected(finds.error());
  keep_only(usage.saved_finds, [&](const std::string& name) {
    return std::ranges::any_of(*finds, [&](const SavedFind& f) {
      return f.name == name && unseen.find_names(table, f.find);
    });
  });

  // A form is told of when, as the caller is shown it, it still reads the field.
  auto forms = form_rows(db, std::nullopt);
  if (!forms) return std::unexpected(forms.error());
  const formula::Around own = in_a_step(*def);
  Names forms_seen;
  for (const FormRow& row : *forms) {
    if (!row.form || !unseen.readable(row.table)) continue;
    auto shown = unseen.trimmed(db, row.table, *row.form);
    if (!shown) return std::unexpected(shown.error());
    if (schema_ops::form_reads(db, *shown, row.table, own, table, field))
      forms_seen.push_back(row.form->name);
  }
  keep_only(usage.forms, [&](const std::string& name) {
    return std::ranges::find(forms_seen, name) == forms_seen.end();
  });

  auto reports = list_reports(db);
  if (!reports) return std::unexpected(reports.error());
  Names reports_kept;
  for (const SavedReport& r : *reports) {
    if (r.refused) continue;
    auto names = unseen.report_names(db, r.report);
    if (!names) return std::unexpected(names.error());
    if (*names || !unseen.readable(r.report.table)) reports_kept.push_back(r.report.name);
  }
  keep_only(usage.reports, [&](const std::string& name) {
    return std::ranges::find(reports_kept, name) != reports_kept.end();
  });

  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  keep_only(usage.worksheets, [&](const std::string& name) {
    return std::ranges::any_of(*queries, [&](const SavedQuery& q) {
      return q.name == name && unseen.query_names(q.query);
    });
  });

  auto macros = list_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  auto macro_kept = [&](const std::string& name) {
    return std::ranges::any_of(*macros, [&](const SavedMacro& m) {
      return m.macro.name == name && unseen.steps_name(*def, m.macro.steps);
    });
  };
  keep_only(usage.macros, macro_kept);

  // A button is told of when one of that label, kept on the caller's form, tests the field.
  std::erase_if(usage.tests, [&](const schema_ops::TestUse& use) {
    if (!use.form) return macro_kept(use.name);
    for (const FormRow& row : *forms) {
      if (!row.form || row.table != table || row.form->name != *use.form) continue;
      for (const Item& item : row.form->items) {
        const auto* b = std::get_if<item::Button>(&item);
        if (b == nullptr || b->label != use.name || unseen.item_names(db, *def, item)) continue;
        if (std::ranges::any_of(b->steps, [&](const Step& s) {
              return schema_ops::test_reads(s, own, table, field);
            }))
          return false;
      }
    }
    return true;
  });

  // Summaries of other tables, told by display names.
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  std::vector<schema_ops::SummaryUse> summaries;
  for (auto& s : usage.summaries) {
    bool shown = false;
    for (const TableSummary& t : *tables) {
      if (t.display_name != s.table.text() || !unseen.readable(t.ident)) continue;
      auto far = db.describe_table(t.ident);
      if (!far) return std::unexpected(far.error());
      shown = std::ranges::any_of(far->fields, [&](const FieldDef& f) {
        return f.display_name == s.field.text() && !unseen.kept(t.ident, f.ident);
      });
      break;
    }
    if (shown) summaries.push_back(std::move(s));
  }
  usage.summaries = std::move(summaries);
  return {};
}

}  // namespace

Answer Arms::run(Engine& e, const Caller& c, const command::FieldUsage& a) {
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  // Nothing says a field kept from the caller exists.
  if (unseen->kept(a.table, a.field)) return Response(response::Usage{schema_ops::FieldUsage{}});
  auto usage = schema_ops::field_usage(e.db_, a.table, a.field);
  if (!usage) return failed(std::move(usage.error()));
  if (!c.at_host) {
    if (auto r = as_seen(e.db_, *unseen, a.table, a.field, *usage); !r)
      return failed(std::move(r.error()));
  }
  return Response(response::Usage{std::move(*usage)});
}

}  // namespace orvan::core
