/*
 * Checks that the forms, finds, reports, macros, saved queries and relationships named by a step
 * list exist. check_step_names walks the steps in order and hands each to check_one, which asks a
 * shared Lookups for the list that the step's kind needs. Lookups reads a list from the database
 * on first use and keeps it for the rest of that one check. A failed read is passed on as its own
 * error, apart from a refusal, and the first of either ends the walk.
 */
#include "designs/step_names.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "designs/refuse.hpp"
#include "designs/saved_forms.hpp"
#include "designs/stored.hpp"
#include "finds/design_walk.hpp"
#include "finds/saved_finds.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {

namespace {

using designs::refuse;

using Names = std::vector<std::string>;

// The match is exact, case included, so a step naming "invoices" does not find "Invoices".
bool has(const Names& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The names of each kind of design, read once per check and only when a step asks.
struct Lookups {
  // Both references are borrowed, so a Lookups must not outlive the call it serves. Nothing
  // refreshes the lists: a design stored after its list was read would not be seen.
  Database& db;
  const TableDef& table;
  // An empty optional means not read yet, an empty list means read and none found. Keeping the two
  // apart stops a table without finds from being read again at each run_find step.
  std::optional<Names> forms, finds, reports, queries, macros;
  std::optional<std::vector<Related>> relationships;

  // The methods below share this pattern. An error returns before the optional is filled, so a
  // failed read is never mistaken for an empty list. The pointer given back leads into this object
  // and stays good because a list, once filled, is not changed.
  DbResult<const Names*> form_names() {
    if (!forms) {
      auto listed = form_rows(db, table.ident);
      if (!listed) return std::unexpected(listed.error());
      forms.emplace();
      for (const auto& f : *listed) forms->push_back(f.name);
    }
    return &*forms;
  }
  // Finds, like forms and macros, are listed for the table at hand, so a find of the same name on
  // another table does not count.
  DbResult<const Names*> find_names() {
    if (!finds) {
      auto listed = list_finds(db, table.ident);
      if (!listed) return std::unexpected(listed.error());
      finds.emplace();
      for (const auto& f : *listed) finds->push_back(f.name);
    }
    return &*finds;
  }
  // Reports are listed for the whole database, as saved queries are, so a button may name a report
  // whatever table it is built on.
  DbResult<const Names*> report_names() {
    if (!reports) {
      auto listed = walk::reports(db);
      if (!listed) return std::unexpected(listed.error());
      reports.emplace();
      for (const auto& r : *listed) reports->push_back(r.name);
    }
    return &*reports;
  }
  DbResult<const Names*> query_names() {
    if (!queries) {
      auto listed = list_queries(db);
      if (!listed) return std::unexpected(listed.error());
      queries.emplace();
      for (const auto& q : *listed) queries->push_back(q.name);
    }
    return &*queries;
  }
  DbResult<const Names*> macro_names() {
    if (!macros) {
      auto listed = stored_macros(db, table.ident);
      if (!listed) return std::unexpected(listed.error());
      macros.emplace();
      for (const auto& m : *listed) {
        // An entry that holds no macro is skipped, so a step naming it is refused as if there were
        // none by that name.
        if (m.macro) macros->push_back(m.macro->name);
      }
    }
    return &*macros;
  }
  DbResult<const std::vector<Related>*> joins() {
    if (!relationships) {
      auto listed = core::list_relationships(db);
      if (!listed) return std::unexpected(listed.error());
      // Relationships are kept whole, not as names, because check_one must also see which tables
      // they join.
      relationships = std::move(*listed);
    }
    return &*relationships;
  }
};

DbResult<void> check_macro(Lookups& look, std::string_view label, const std::string& name) {
  auto names = look.macro_names();
  if (!names) return std::unexpected(names.error());
  // The first star opens the DbResult, the second follows the pointer into the Lookups.
  if (has(**names, name)) return {};
  return refuse(
      fmt::format("'{}' runs the macro '{}', and '{}' has no macro by that name", label, name,
                  look.table.display_name),
      Said("design.noSuchMacro",
           {{"label", std::string(label)}, {"name", name}, {"table", look.table.display_name}}));
}

// The callers word the refusal, since previewing, printing and saving as a web page each read
// differently. The sentence is therefore built even when the report turns out to be there. `said`
// is empty for a preview.
DbResult<void> check_report(Lookups& look, const std::string& name, std::string sentence,
                            std::optional<Said> said) {
  auto names = look.report_names();
  if (!names) return std::unexpected(names.error());
  if (has(**names, name)) return {};
  return refuse(std::move(sentence), std::move(said));
}

DbResult<void> check_one(Lookups& look, std::string_view label, const Step& s,
                         const std::optional<std::string_view>& saving_form) {
  using namespace step;
  const std::string& table = look.table.display_name;
  const std::string l(label);
  return std::visit(
      [&](const auto& v) -> DbResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ShowForm>) {
          // A step with no form names nothing to look up. The form being saved is accepted before
          // the list is read, because a new form is not in the list yet and a button on it could
          // otherwise never show that form.
          if (!v.form || (saving_form && *v.form == *saving_form)) return {};
          auto names = look.form_names();
          if (!names) return std::unexpected(names.error());
          if (has(**names, *v.form)) return {};
          return refuse(fmt::format("'{}' shows the form '{}', and '{}' has no form by that name",
                                    label, *v.form, table));
        } else if constexpr (std::is_same_v<T, RunFind>) {
          auto names = look.find_names();
          if (!names) return std::unexpected(names.error());
          if (has(**names, v.name)) return {};
          return refuse(
              fmt::format("'{}' runs the find '{}', and '{}' has no saved find by that "
                          "name",
                          label, v.name, table));
        } else if constexpr (std::is_same_v<T, PreviewReport>) {
          return check_report(
              look, v.name,
              fmt::format("'{}' previews the report '{}', and there is no report by that name",
                          label, v.name),
              std::nullopt);
        } else if constexpr (std::is_same_v<T, PrintReport>) {
          return check_report(
              look, v.name,
              fmt::format("'{}' prints the report '{}', and there is no report by that name", label,
                          v.name),
              Said("design.stepNoReport", {{"label", l}, {"name", v.name}}));
        } else if constexpr (std::is_same_v<T, ExportRecords>) {
          if (!v.web_page) return {};
          const std::string& name = v.web_page->report;
          return check_report(look, name,
                              fmt::format("'{}' saves the report '{}' as a web page, and there "
                                          "is no report by that name",
                                          label, name),
                              Said("design.stepNoWebPageReport", {{"label", l}, {"name", name}}));
        } else if constexpr (std::is_same_v<T, RunMacro> || std::is_same_v<T, ForEachRecord>) {
          return check_macro(look, label, v.name);
        } else if constexpr (std::is_same_v<T, RunMacroIf>) {
          // `then` is required and checked first; `otherwise` may be absent, and is looked up only
          // when `then` was found.
          if (auto r = check_macro(look, label, v.then); !r) return r;
          if (v.otherwise) return check_macro(look, label, *v.otherwise);
          return {};
        } else if constexpr (std::is_same_v<T, ShowRelated>) {
          auto joins = look.joins();
          if (!joins) return std::unexpected(joins.error());
          for (const Related& r : **joins) {
            // The first relationship with the name settles the matter, by acceptance or by
            // refusal. Either end may be this table, so a join from Orders to Customers serves
            // buttons on both. The refusal after the loop is reached only when no name matched.
            if (r.name != v.relationship) continue;
            if (r.from.table == look.table.ident || r.to.table == look.table.ident) return {};
            return refuse(fmt::format("'{}' shows the records related through '{}', and '{}' "
                                      "does not join anything to '{}'",
                                      label, v.relationship, v.relationship, table),
                          Said("design.stepJoinElsewhere",
                               {{"label", l}, {"name", v.relationship}, {"table", table}}));
          }
          return refuse(fmt::format("'{}' shows the records related through '{}', and there is "
                                    "no relationship by that name",
                                    label, v.relationship),
                        Said("design.stepNoJoin", {{"label", l}, {"name", v.relationship}}));
        } else if constexpr (std::is_same_v<T, OpenSummary>) {
          auto names = look.query_names();
          if (!names) return std::unexpected(names.error());
          if (has(**names, v.name)) return {};
          return refuse(fmt::format("“{}” opens the saved summary “{}”, and there is no saved "
                                    "summary by that name",
                                    label, v.name),
                        Said("design.stepNoQuery", {{"label", l}, {"name", v.name}}));
        } else {
          // The other kinds name no separate design. The fields they may name are checked against
          // the table's definition by check_steps.
          return {};
        }
      },
      s);
}

}  // namespace

DbResult<void> check_step_names(Database& db, const TableDef& table, std::string_view label,
                                const Steps& steps,
                                const std::optional<std::string_view>& saving_form) {
  // The braces fill the members in declared order: the two references, then the five name lists
  // and the relationships, all unread. A member added in the middle shifts what each brace means.
  Lookups look{db, table, {}, {}, {}, {}, {}, {}};
  for (const Step& s : steps) {
    // All steps share one Lookups, so ten steps that run finds cost one reading of the finds.
    if (auto r = check_one(look, label, s, saving_form); !r) return r;
  }
  return {};
}

}  // namespace orvan::core
