/*
 * Works out what a change of one field's type does to the designs stored around it, then writes
 * the result. Planning only reads: it lists finds, reports, saved queries, highlights, forms,
 * macros and role filters, changes copies of them in memory, and records which are altered and
 * which must go. Finds come first because reports depend on them: the names of finds that cannot
 * be mended are handed to the report step. Applying walks the finished plan in the same order as
 * its list of affected designs and stops at the first failure, leaving earlier writes for the
 * caller's transaction to undo.
 */
#include "schema_ops/mending.hpp"

#include <algorithm>

#include "designs/saved_forms.hpp"
#include "designs/saved_macros.hpp"
#include "designs/stored.hpp"
#include "finds/saved_finds.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/finds/total.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "reports/saved_reports.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "schema_ops/rows.hpp"
#include "storage/relationship_list.hpp"
#include "users/filters.hpp"

namespace orvan::core::schema_ops {

namespace {

// Types grouped by how their values compare. A change inside one group keeps the sense of a stored
// comparison, so it is not reported; a change between groups is.
enum class Family { numbers, text, dates, times, yes_no };

// Date and timestamp share a family while time has its own, and any type not named here counts as
// numbers. Text to memo is therefore no change of family, but date to time is.
Family family(const FieldType& type) {
  return std::visit(
      []<class T>(const T&) {
        if constexpr (std::is_same_v<T, field_type::Text> || std::is_same_v<T, field_type::Memo>)
          return Family::text;
        else if constexpr (std::is_same_v<T, field_type::Date> ||
                           std::is_same_v<T, field_type::Timestamp>)
          return Family::dates;
        else if constexpr (std::is_same_v<T, field_type::Time>)
          return Family::times;
        else if constexpr (std::is_same_v<T, field_type::Boolean>)
          return Family::yes_no;
        else
          return Family::numbers;
      },
      type);
}

// Empty and not-empty tests hold no value, so they mean the same under any type and never make a
// find count as altered.
bool compares_value(const Test& test) {
  return !std::holds_alternative<test::Empty>(test) &&
         !std::holds_alternative<test::NotEmpty>(test);
}

// Whether the find's criteria on the field now compare values of another kind.
bool compares_across(const Find& find, const Identifier& field, bool family_changes) {
  // Within one family the converted values still compare alike, so the find is mended without
  // being listed as affected.
  if (!family_changes) return false;
  return std::ranges::any_of(find.requests, [&](const Request& r) {
    return std::ranges::any_of(
        r.criteria, [&](const Criterion& c) { return c.field == field && compares_value(c.test); });
  });
}

// Converts in place and leaves the value untouched on failure. A conversion that yields null
// counts as a failure too, since the criterion would lose the value it compares with.
bool converted(Value& value, const FieldType& to) {
  auto v = value.convert(to);
  if (!v || v->is_null()) return false;
  value = std::move(*v);
  return true;
}

// Removes the totals on the field that the new type cannot work out; true when any went.
bool drop_totals(std::vector<Total>& totals, const Identifier& field, const FieldType& to) {
  return std::erase_if(totals, [&](const Total& t) {
           return t.field == field && !summary_suits(t.summary, to);
         }) > 0;
}

// Text can be asked any question, a yes/no field only `is`, and the remaining types anything but
// `contains`. A `contains` parameter thus goes when text becomes a number, while an `is` parameter
// stays.
bool question_suits(Asks asks, const FieldType& to) {
  if (std::holds_alternative<field_type::Text>(to) || std::holds_alternative<field_type::Memo>(to))
    return true;
  if (std::holds_alternative<field_type::Boolean>(to)) return asks == Asks::is;
  return asks != Asks::contains;
}

SaidItem find_item(const std::string& name) {
  return reader("the saved find '{}'", "change.use.find", "name", name);
}

// One report mended for the new type, and whether it can be kept.
std::pair<Report, bool> mend_report(Report report, const Identifier& field, const FieldType& to,
                                    const TableDef& after, bool family_changes,
                                    const std::vector<std::string>& lost, bool& changed) {
  // Parts that can be taken out (list totals, parameters) only set `changed`; a part the report
  // cannot do without makes it unusable. `changed` is only ever raised here, so the caller must
  // pass it in as false.
  bool usable = true;
  if (auto* list = std::get_if<layout::List>(&report.layout))
    changed = drop_totals(list->totals, field, to) || changed;
  // A crosstab or chart is built around its single cell, so an unsuitable summary there cannot be
  // dropped like a list total and costs the whole report.
  const Total* cell = nullptr;
  if (const auto* c = std::get_if<layout::Crosstab>(&report.layout)) cell = &c->cell;
  if (const auto* c = std::get_if<layout::Chart>(&report.layout)) cell = &c->cell;
  if (cell != nullptr && cell->field == field && !summary_suits(cell->summary, to)) usable = false;
  // The removal stands left of `||` so that it runs even when `changed` is already true; the other
  // way round, short-circuiting would skip it.
  changed = std::erase_if(report.parameters,
                          [&](const Parameter& p) {
                            return p.field == field && !question_suits(p.test, to);
                          }) > 0 ||
            changed;
  if (auto* only = std::get_if<report_records::Only>(&report.records)) {
    if (find_reads(only->find, field)) {
      changed = compares_across(only->find, field, family_changes) || changed;
      if (auto mended = mend_find(only->find, field, to, after))
        only->find = std::move(*mended);
      else
        usable = false;
    }
  } else if (const auto* saved = std::get_if<report_records::Saved>(&report.records)) {
    // The report refers to its find by name, so it cannot outlive a find that this same plan
    // deletes.
    if (std::ranges::find(lost, saved->name) != lost.end()) usable = false;
  }
  // The last word belongs to the report's own check against the changed table, which catches what
  // the steps above do not look at. It is skipped once the report is known to be unusable.
  if (usable && !report.check(after)) usable = false;
  return {std::move(report), usable};
}

// The error type is left open so that results of both `formula::compile` and `filter_compiled`
// fit. A formula that compiles to another kind fails just like one that does not compile.
template <class E>
bool yes_no(const std::expected<formula::Compiled, E>& compiled) {
  return compiled && compiled->kind.is(formula::Kind::Sort::YesNo);
}

}  // namespace

// Mending comes before upkeep, matching the order in which `apply_retype` writes.
std::vector<SaidItem> RetypePlan::affected() const {
  std::vector<SaidItem> out = mending.affected;
  out.insert(out.end(), upkeep.affected.begin(), upkeep.affected.end());
  return out;
}

// Works on a copy, so a failure halfway, such as a range whose lower end converts and whose upper
// end does not, leaves the caller's find as it was. With text changed to a number, "is 12" becomes
// a comparison with the number 12, while "is abc" yields none.
std::optional<Find> mend_find(const Find& find, const Identifier& field, const FieldType& to,
                              const TableDef& after) {
  Find mended = find;
  for (auto& request : mended.requests) {
    for (auto& c : request.criteria) {
      if (c.field != field) continue;
      bool ok = std::visit(
          [&]<class T>(T& t) {
            if constexpr (std::is_same_v<T, test::Between>)
              return converted(t.from, to) && converted(t.to, to);
            else if constexpr (requires { t.value; })
              return converted(t.value, to);
            else
              return true;
          },
          c.test);
      if (!ok) return std::nullopt;
    }
  }
  // Converted values alone do not prove the find still works, so it is translated for the new
  // definition. A missing clause means no restriction at all, and such a find is refused rather
  // than left to select every record.
  auto where = mended.to_sql(after);
  if (!where || !where->clause) return std::nullopt;
  return mended;
}

DbResult<Mending> plan_mending(Database& db, const Identifier& table, const TableDef& after,
                               const Identifier& field, const FieldType& from,
                               const FieldType& to) {
  // This is the only use of the old type: it decides what gets reported, not how values are
  // converted.
  bool family_changes = family(from) != family(to);
  Mending plan;
  // Filled by the loop over finds and read by the one over reports, so finds must be planned
  // first.
  std::vector<std::string> lost;

  auto finds = list_finds(db, table);
  if (!finds) return std::unexpected(finds.error());
  for (const auto& f : *finds) {
    if (f.refused || !find_reads(f.find, field)) continue;
    auto mended = mend_find(f.find, field, to, after);
    if (!mended) {
      plan.affected.push_back(find_item(f.name));
      plan.breaking.push_back(find_item(f.name));
      lost.push_back(f.name);
    } else if (compares_across(f.find, field, family_changes)) {
      plan.affected.push_back(find_item(f.name));
    }
    // Every find on the field enters the plan, even one not listed as affected, because its
    // converted values still have to be stored.
    plan.finds.emplace_back(f.name, std::move(mended));
  }

  auto reports = list_reports(db);
  if (!reports) return std::unexpected(reports.error());
  for (const auto& saved : *reports) {
    if (saved.refused) continue;
    auto reads = report_reads(db, saved.report, table, field, lost);
    if (!reads) return std::unexpected(reads.error());
    if (!*reads) continue;
    // A report on another table reaches the field only through a relationship. It is planned
    // unchanged and kept, and is not listed as affected.
    if (saved.report.table != table) {
      plan.reports.push_back({saved.id, saved.report, true});
      continue;
    }
    bool changed = false;
    auto [mended, usable] =
        mend_report(saved.report, field, to, after, family_changes, lost, changed);
    // The name is read here, before the report is moved into the plan below.
    if (!usable || changed)
      plan.affected.push_back(reader("the report '{}'", "change.use.report", "name", mended.name));
    // An unusable report was appended to `affected` just above, so the last entry is certainly
    // this one.
    if (!usable) plan.breaking.push_back(plan.affected.back());
    plan.reports.push_back({saved.id, std::move(mended), usable});
  }

  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (const auto& saved : *queries) {
    // Saved queries of all tables are listed together, and `query_reads` compares only the field,
    // so the table has to be tested first.
    if (saved.refused || saved.query.table != table || !query_reads(saved.query, field)) continue;
    Query q = saved.query;
    bool usable = true;
    bool changed = drop_totals(q.summaries, field, to);
    if (q.find && find_reads(*q.find, field)) {
      changed = compares_across(*q.find, field, family_changes) || changed;
      if (auto mended = mend_find(*q.find, field, to, after))
        q.find = std::move(*mended);
      else
        usable = false;
    }
    // Dropping totals may leave a query that no longer holds together, so the whole query is
    // checked again after mending.
    if (usable && !q.check(after)) usable = false;
    if (!usable || changed)
      plan.affected.push_back(
          reader("the saved summary '{}'", "change.use.worksheet", "name", saved.name));
    if (!usable) plan.breaking.push_back(plan.affected.back());
    plan.worksheets.emplace_back(saved.name, std::move(q), usable);
  }
  return plan;
}

DbResult<Upkeep> plan_upkeep(Database& db, const Identifier& table, const TableDef& after,
                             const Identifier& field) {
  Upkeep plan;
  // Gathered once from the changed definition, so each highlight formula is compiled against the
  // field's new type.
  auto surroundings = core::around(db, after);
  if (!surroundings) return std::unexpected(surroundings.error());
  for (const auto& f : after.fields) {
    // Highlights on the retyped field itself are not planned here, only those of other fields
    // whose formulas may refer to it.
    if (f.ident == field || f.formatting.empty()) continue;
    std::vector<Highlight> kept;
    for (const auto& h : f.formatting)
      if (yes_no(formula::compile(h.when, *surroundings))) kept.push_back(h);
    // Equal counts mean nothing was dropped, so the field gets no entry and its stored highlights
    // are not rewritten.
    if (kept.size() == f.formatting.size()) continue;
    plan.highlights.emplace_back(f.ident, std::move(kept));
    plan.affected.push_back(
        reader("a highlight on '{}'", "change.use.highlight", "field", f.display_name));
  }

  auto forms = list_forms(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (const auto& saved : *forms) {
    if (saved.refused) continue;
    Form form = saved.form;
    bool lost_step = false;
    for (auto& item : form.items) {
      auto* b = std::get_if<item::Button>(&item);
      if (b == nullptr) continue;
      // Each step is checked as a span of one, so a failing step goes alone and its neighbours
      // stay. The removal stands left of `||` so that it runs for later buttons too once one has
      // lost a step.
      lost_step = std::erase_if(b->steps,
                                [&](const Step& s) {
                                  return !check_button(b->label, std::span(&s, 1), after);
                                }) > 0 ||
                  lost_step;
    }
    if (!lost_step) continue;
    // A button with no steps left would do nothing, so it leaves the form. Forms that lost no step
    // never get this far.
    std::erase_if(form.items, [](const Item& i) {
      const auto* b = std::get_if<item::Button>(&i);
      return b != nullptr && b->steps.empty();
    });
    plan.affected.push_back(reader("the form '{}'", "change.use.form", "name", form.name));
    plan.forms.push_back(std::move(form));
  }

  auto macros = list_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (const auto& saved : *macros) {
    if (saved.refused) continue;
    Macro m = saved.macro;
    // Steps are judged one at a time, as for buttons. Unlike a button, a macro that loses all its
    // steps still stays in the plan.
    auto gone = std::erase_if(
        m.steps, [&](const Step& s) { return !check_steps(m.name, std::span(&s, 1), after); });
    if (gone == 0) continue;
    plan.affected.push_back(reader("the macro '{}'", "change.use.macro", "name", m.name));
    plan.macros.push_back(std::move(m));
  }

  // Only permissions that carry a filter are read. Ordering by role name regardless of ASCII case
  // fixes the order in which the roles are listed.
  auto st = db.statement(
      "SELECT p.role_id, r.name, p.row_filter FROM _sys_permissions p\n"
      "JOIN _sys_roles r ON r.id = p.role_id\n"
      "WHERE p.table_ident = ?1 AND p.row_filter IS NOT NULL ORDER BY r.name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto rows = all_rows<std::int64_t, std::string, std::string>(*st);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& [id, role, filter] : *rows) {
    if (yes_no(filter_compiled(after, filter))) continue;
    plan.filters.emplace_back(id, role);
    plan.affected.push_back(
        reader("the record filter of the role '{}'", "change.use.filter", "role", role));
  }
  return plan;
}

DbResult<RetypePlan> plan_retype(Database& db, const Identifier& table, const TableDef& after,
                                 const Identifier& field, const FieldType& from,
                                 const FieldType& to) {
  auto mending = plan_mending(db, table, after, field, from, to);
  if (!mending) return std::unexpected(mending.error());
  auto upkeep = plan_upkeep(db, table, after, field);
  if (!upkeep) return std::unexpected(upkeep.error());
  return RetypePlan{std::move(*mending), std::move(*upkeep)};
}

// Each failure returns at once with the earlier writes in place, which is why this must run inside
// a transaction that the caller can roll back.
DbResult<void> apply_retype(Database& db, const Identifier& table, const RetypePlan& plan) {
  for (const auto& [name, find] : plan.mending.finds) {
    if (!find) {
      if (auto r = delete_find(db, table, name); !r) return r;
      continue;
    }
    // The find is matched by table and name, and only its definition changes. The parameters are
    // numbered, so their order in the SQL does not matter.
    auto st =
        db.statement("UPDATE _sys_finds SET definition = ?3 WHERE table_ident = ?1 AND name = ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.text()).bind(2, name).bind(3, json::to_text(*find));
    if (auto r = run_statement(*st); !r) return r;
  }
  for (const auto& [id, report, keep] : plan.mending.reports) {
    if (!keep) {
      if (auto r = delete_report_row(db, id); !r) return r;
      continue;
    }
    if (auto r = write_report(db, id, report); !r) return r;
  }
  for (const auto& [name, query, keep] : plan.mending.worksheets) {
    if (!keep) {
      if (auto r = delete_query(db, name); !r) return r;
      continue;
    }
    if (auto r = write_query(db, name, query); !r) return r;
  }
  for (const auto& [field, kept] : plan.upkeep.highlights) {
    if (auto r = set_highlights(db, table, field, kept); !r) return r;
  }
  if (!plan.upkeep.forms.empty()) {
    // Forms are matched by name, which planning leaves alone. Returning false passes over a form
    // that has no plan; a planned one is replaced whole.
    auto r = rewrite_form_rows(db, table, [&](const Identifier&, Form& form) -> DbResult<bool> {
      auto planned = std::ranges::find(plan.upkeep.forms, form.name, &Form::name);
      if (planned == plan.upkeep.forms.end()) return false;
      form = *planned;
      return true;
    });
    if (!r) return r;
  }
  if (!plan.upkeep.macros.empty()) {
    auto r = rewrite_macros(db, table, [&](Macro& m) {
      auto planned = std::ranges::find(plan.upkeep.macros, m.name, &Macro::name);
      if (planned == plan.upkeep.macros.end()) return false;
      m = *planned;
      return true;
    });
    if (!r) return r;
  }
  // The filter is set to false instead of being removed, so a role whose filter broke does not end
  // up with no filter at all.
  for (const auto& [id, role] : plan.upkeep.filters) {
    if (auto r = filter_to_false(db, id, table); !r) return r;
  }
  return {};
}

DbResult<void> mend_designs_after_retype(Database& db, const Identifier& table,
                                         const Identifier& field, const FieldType& from,
                                         const FieldType& to) {
  // The definition is read afresh, so the table must already have been rebuilt; before that, the
  // plan would be checked against the old type.
  auto after = db.describe_table(table);
  if (!after) return std::unexpected(after.error());
  auto plan = plan_retype(db, table, *after, field, from, to);
  if (!plan) return std::unexpected(plan.error());
  return apply_retype(db, table, *plan);
}

}  // namespace orvan::core::schema_ops
