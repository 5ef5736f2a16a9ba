/*
 * Finds out what depends on one field of a table, both for showing a user before a change and for
 * the clean-up after a drop. Small tests answer for one design each, such as a form, a panel or a
 * report, and the usage query at the end runs them over all stored designs and gathers names.
 * Formulas are compiled and their resolved names compared where possible, rather than searched as
 * text. Panels and list columns can reach the table from another one, so those tests take the
 * design's own table as well as the table of the field.
 */
#include "schema_ops/field_usage.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "designs/saved_forms.hpp"
#include "designs/saved_macros.hpp"
#include "finds/saved_finds.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "formula/names.hpp"
#include "reports/report_fields.hpp"
#include "reports/saved_reports.hpp"
#include "schema_ops/readers.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "storage/relationship_list.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core::schema_ops {

namespace {

TableDef stored_only(TableDef table) {
  std::erase_if(table.fields, [](const FieldDef& f) { return f.calculated || f.summarises; });
  return table;
}

// A formula that does not compile counts as using the field. The answer thus errs towards naming
// too much, since a broken formula cannot show that it leaves the field alone.
bool uses_or_breaks(const std::string& text, const formula::Around& around,
                    const Identifier& field) {
  auto compiled = formula::compile(text, around);
  return !compiled || std::ranges::find(compiled->uses, field) != compiled->uses.end();
}

// Full Unicode lower-casing (final sigma included), for ordering names.
std::string lowered(const std::string& name) {
  // The root locale keeps the order the same whatever language the machine is set to.
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Sorts without regard to case, working out each key once instead of at every comparison. The sort
// is stable, so names with equal keys keep their order: "Beta", "alpha", "ALPHA" becomes "alpha",
// "ALPHA", "Beta".
void sort_names(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // `std::move` is only a cast here; the name is still whole when its key is made, and is moved
  // from when the pair is built.
  for (auto& n : names) keyed.emplace_back(lowered(n), std::move(n));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
  names.clear();
  for (auto& [key, n] : keyed) names.push_back(std::move(n));
}

std::vector<std::string> display_names(const std::vector<FieldDef>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.display_name);
  return out;
}

// Each role whose grant on the table filters by the field or sets its access.
DbResult<std::vector<std::string>> roles_naming(Database& db, const formula::Around& own,
                                                const Identifier& table, const Identifier& field) {
  auto st = db.statement(
      "SELECT r.name, p.row_filter, p.field_access FROM _sys_permissions p\n"
      "JOIN _sys_roles r ON r.id = p.role_id\n"
      "WHERE p.table_ident = ?1 ORDER BY r.name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto rows = all_rows<std::string, std::optional<std::string>, std::optional<std::string>>(*st);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (const auto& [role, filter, access] : *rows) {
    // The filter is asked first, and the access map is read only if the filter does not name the
    // field. A map that does not read counts as not naming it. The role is listed once even when
    // both would name the field.
    bool named = filter && formula::names_field(*filter, own, table, field);
    if (!named && access) {
      auto map = read_field_access(access);
      named = map && map->contains(field);
    }
    if (named) out.push_back(role);
  }
  return out;
}

// Joins two sources: summaries that read the field from afar, and summaries that follow a
// relationship built on it. A summary found both ways is kept once, and from the second source
// those on the table itself are left out.
DbResult<std::vector<SummaryUse>> summaries_shown(Database& db, const Identifier& table,
                                                  const Identifier& field,
                                                  const std::vector<std::string>& joins) {
  auto found = far_summaries_reading(db, table, field);
  if (!found) return std::unexpected(found.error());
  std::vector<SummaryUse> pairs = std::move(*found);
  for (const auto& join : joins) {
    auto across = summaries_across(db, join);
    if (!across) return std::unexpected(across.error());
    for (auto& s : *across) {
      if (s.table == table || std::ranges::find(pairs, s) != pairs.end()) continue;
      pairs.push_back(std::move(s));
    }
  }
  // Names replace identifiers only now, because the duplicate test above needs the identifiers. In
  // this result the two members hold text to show and must not be used to look anything up.
  std::vector<SummaryUse> out;
  for (const auto& s : pairs) {
    auto def = db.describe_table(s.table);
    if (!def) return std::unexpected(def.error());
    out.push_back(SummaryUse{Identifier(def->display_name), Identifier(shown_name(*def, s.field))});
  }
  return out;
}

}  // namespace

bool form_reads(Database& db, const Form& form, const Identifier& form_table,
                const formula::Around& own, const Identifier& table, const Identifier& field) {
  // Field items and button steps belong to the form's own table, so they matter only when that is
  // the table asked about. Related panels are tested for every form, whichever table it is on.
  if (form_table == table) {
    for (const auto& item : form.items) {
      if (const auto* f = std::get_if<item::Field>(&item); f && f->field == field) return true;
      if (const auto* b = std::get_if<item::Button>(&item)) {
        for (const auto& s : b->steps)
          if (step_reads(s, own, table, field)) return true;
      }
    }
  }
  return panels_read(db, form.items, form_table, table, field);
}

// Tests each field that has a formula, summary fields included, against surroundings holding just
// the stored fields. If the surroundings cannot be gathered the list is empty, so an empty answer
// does not prove that nothing uses the field.
std::vector<FieldDef> calculations_using(Database& db, const TableDef& table,
                                         const Identifier& field) {
  auto surroundings = core::around(db, stored_only(table));
  if (!surroundings) return {};
  std::vector<FieldDef> out;
  for (const auto& f : table.fields) {
    if (f.formula && uses_or_breaks(*f.formula, *surroundings, field)) out.push_back(f);
  }
  return out;
}

// Unlike the calculations, checks are compiled against the whole table. The field's own rules are
// skipped, and one matching rule is enough to list another field. Here too, a failure to gather
// the surroundings gives an empty list.
std::vector<FieldDef> checks_using(Database& db, const TableDef& table, const Identifier& field) {
  auto surroundings = core::around(db, table);
  if (!surroundings) return {};
  std::vector<FieldDef> out;
  for (const auto& f : table.fields) {
    if (f.ident == field) continue;
    bool reads = std::ranges::any_of(f.rules, [&](const Rule& r) {
      const auto* must = std::get_if<rule::MustBeTrue>(&r);
      return must != nullptr && uses_or_breaks(must->formula, *surroundings, field);
    });
    if (reads) out.push_back(f);
  }
  return out;
}

// Finds the summary fields of any table whose formula follows the relationship. The pairs returned
// hold identifiers, which callers can compare and look up.
DbResult<std::vector<SummaryUse>> summaries_across(Database& db, std::string_view relationship) {
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  std::vector<SummaryUse> out;
  for (const auto& t : *tables) {
    auto def = db.describe_table(t.ident);
    if (!def) return std::unexpected(def.error());
    // Summaries compile against the stored fields, as the table's view compiles them.
    TableDef plain = *def;
    std::erase_if(plain.fields, [](const FieldDef& f) { return f.summarises; });
    std::optional<formula::Around> surroundings;
    for (const auto& f : def->fields) {
      if (!f.summarises || !f.formula) continue;
      // Gathered at the first summary field and reused for the rest of the table, so a table
      // without summaries costs no more than its description.
      if (!surroundings) {
        auto a = core::around(db, plain);
        if (!a) return std::unexpected(a.error());
        surroundings = std::move(*a);
      }
      // What the formula compiles to resolves the name as the formula reads it; one that
      // no longer compiles is judged by the names it is written with.
      auto compiled = formula::compile(*f.formula, *surroundings);
      const bool follows = compiled ? std::ranges::find(compiled->summarises, relationship) !=
                                          compiled->summarises.end()
                                    : formula::names_relationship(*f.formula, relationship);
      if (follows) out.push_back(SummaryUse{def->ident, f.ident});
    }
  }
  return out;
}

// Looks through every table for summaries whose compiled formula lists this table and field among
// its far reads. Both halves must match, since another table may have a field with the same
// identifier. The asked field is not reported as reading itself, and a formula that does not
// compile is left out rather than guessed at.
DbResult<std::vector<SummaryUse>> far_summaries_reading(Database& db, const Identifier& table,
                                                        const Identifier& field) {
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  const std::pair<Identifier, Identifier> read{table, field};
  std::vector<SummaryUse> out;
  for (const auto& summary : *tables) {
    auto def = db.describe_table(summary.ident);
    if (!def) return std::unexpected(def.error());
    auto surroundings = core::around(db, *def);
    if (!surroundings) return std::unexpected(surroundings.error());
    for (const auto& f : def->fields) {
      if (!f.summarises || !f.formula) continue;
      if (summary.ident == table && f.ident == field) continue;
      auto compiled = formula::compile(*f.formula, *surroundings);
      if (compiled && std::ranges::find(compiled->reads_far, read) != compiled->reads_far.end())
        out.push_back(SummaryUse{def->ident, f.ident});
    }
  }
  return out;
}

// Covers buttons on the table's own forms and the table's macros. A button or macro gives one
// entry however many of its steps test the field; a macro's entry has no form name, which is how
// the two are told apart.
DbResult<std::vector<TestUse>> tests_reading(Database& db, const Identifier& table,
                                             const TableDef& def, const Identifier& field) {
  formula::Around own = in_a_step(def);
  auto reads = [&](const Step& s) { return test_reads(s, own, table, field); };
  std::vector<TestUse> out;
  auto forms = list_forms(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (const auto& saved : *forms) {
    if (saved.refused) continue;
    for (const auto& item : saved.form.items) {
      const auto* b = std::get_if<item::Button>(&item);
      if (b && std::ranges::any_of(b->steps, reads))
        out.push_back(TestUse{saved.form.name, b->label});
    }
  }
  auto macros = list_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (const auto& saved : *macros) {
    if (!saved.refused && std::ranges::any_of(saved.macro.steps, reads))
      out.push_back(TestUse{std::nullopt, saved.macro.name});
  }
  return out;
}

// Gives the table at the other end of a relationship, which can be walked both ways. If it links
// orders to customers, starting from orders gives customers and starting from customers gives
// orders; a third table gives none, as does a relationship that cannot be found. One that links a
// table to itself gives that same table.
std::optional<Identifier> panel_reaches(Database& db, std::string_view relationship,
                                        const Identifier& from) {
  auto r = core::relationship(db, relationship);
  if (!r) return std::nullopt;
  if (r->from.table == from) return r->to.table;
  if (r->to.table == from) return r->from.table;
  return std::nullopt;
}

bool panels_read(Database& db, const std::vector<Item>& items, const Identifier& form_table,
                 const Identifier& table, const Identifier& field) {
  for (const auto& item : items) {
    const auto* p = std::get_if<item::Related>(&item);
    if (p == nullptr) continue;
    // The cheap test on the panel comes first, so the relationship is looked up only when the
    // identifier matches. That lookup is still needed, as the same identifier may belong to a
    // field of some other table. A panel that reaches no table equals none.
    bool shows = std::ranges::find(p->columns, field) != p->columns.end() ||
                 (p->sort && p->sort->field == field);
    if (shows && panel_reaches(db, p->relationship, form_table) == table) return true;
  }
  return false;
}

// Takes the field out of the panels that reach its table and tells whether anything went, so that
// callers write back only designs that changed. The panel itself stays, even when no column is
// left in it.
bool clean_panels(Database& db, std::vector<Item>& items, const Identifier& form_table,
                  const Identifier& table, const Identifier& field) {
  bool changed = false;
  for (auto& item : items) {
    auto* p = std::get_if<item::Related>(&item);
    if (p == nullptr || panel_reaches(db, p->relationship, form_table) != table) continue;
    if (std::erase(p->columns, field) > 0) changed = true;
    if (p->sort && p->sort->field == field) {
      p->sort.reset();
      changed = true;
    }
  }
  return changed;
}

// Returns a copy of the form, or none for any other layout. Changes to the copy reach the report
// only through the setter below.
std::optional<Form> certificate_form(const Report& report) {
  const auto* c = std::get_if<layout::Certificate>(&report.layout);
  if (c == nullptr) return std::nullopt;
  return c->form;
}

void set_certificate_form(Report& report, const Form& form) {
  auto* c = std::get_if<layout::Certificate>(&report.layout);
  if (c == nullptr) return;
  c->form = form;
}

// A report can read the field in its own parts, through the find that picks its records, or
// through a list column that crosses a relationship. Panels on a certificate's form are not looked
// at here; callers deal with them separately, because a panel can be cleaned while the report is
// kept.
DbResult<bool> report_reads(Database& db, const Report& report, const Identifier& table,
                            const Identifier& field, const std::vector<std::string>& known_finds) {
  if (report.table == table) {
    auto named = report_fields(report);
    if (std::ranges::find(named, field) != named.end()) return true;
    if (const auto* saved = std::get_if<report_records::Saved>(&report.records)) {
      // Finds already deleted are recognised by the names passed in, before the stored finds are
      // searched; by then the list no longer holds them.
      if (std::ranges::find(known_finds, saved->name) != known_finds.end()) return true;
      auto finds = list_finds(db, table);
      if (!finds) return std::unexpected(finds.error());
      for (const auto& f : *finds) {
        if (f.name == saved->name && find_reads(f.find, field)) return true;
      }
    } else if (const auto* only = std::get_if<report_records::Only>(&report.records)) {
      if (find_reads(only->find, field)) return true;
    }
  }
  // This runs for reports of any table. A report on orders with a customer's city as a column
  // names the field together with the relationship it comes through, and counts only if that
  // relationship leads from orders to the field's table.
  if (const auto* list = std::get_if<layout::List>(&report.layout)) {
    for (const auto& column : list->columns) {
      if (column.field != field || !column.via) continue;
      if (panel_reaches(db, *column.via, report.table) == table) return true;
    }
  }
  return false;
}

// True as soon as one amount is below zero. Decimals are held as text, so their sign is the first
// character: "-0.50" counts and "0.50" does not. Values of other kinds never count, and an empty
// list gives false.
bool has_negative_amount(std::span<const Value> amounts) {
  return std::ranges::any_of(amounts, [](const Value& v) {
    if (const auto* i = v.get_if<Value::Integer>()) return i->value < 0;
    if (const auto* n = v.get_if<Value::Number>()) return n->value < 0.0;
    if (const auto* d = v.get_if<Value::Decimal>()) return d->text.starts_with('-');
    return false;
  });
}

// Gathers the whole answer or returns the first failure, and changes nothing. Two surroundings are
// in play: the full ones judge highlights, and those made for a step judge button steps, macros
// and role filters.
DbResult<FieldUsage> field_usage(Database& db, const Identifier& table, const Identifier& field) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto full = core::around(db, *def);
  if (!full) return std::unexpected(full.error());
  formula::Around own = in_a_step(*def);
  FieldUsage usage;

  auto finds = list_finds(db, table);
  if (!finds) return std::unexpected(finds.error());
  for (const auto& f : *finds) {
    if (!f.refused && find_reads(f.find, field)) usage.saved_finds.push_back(f.name);
  }

  // Forms of every table are read, as a related panel elsewhere can show this field. Rows whose
  // form does not read are passed over.
  auto forms = form_rows(db, std::nullopt);
  if (!forms) return std::unexpected(forms.error());
  for (const auto& row : *forms) {
    if (row.form && form_reads(db, *row.form, row.table, own, table, field))
      usage.forms.push_back(row.form->name);
  }
  sort_names(usage.forms);

  auto reports = list_reports(db);
  if (!reports) return std::unexpected(reports.error());
  for (const auto& saved : *reports) {
    if (saved.refused) continue;
    const Report& r = saved.report;
    bool reads = false;
    // The certificate's panels are asked first, and the fuller test runs only if they do not read
    // the field. No find names are passed to it because nothing has been deleted at this point, so
    // a report's find is looked up among the stored ones.
    if (auto form = certificate_form(r))
      reads = panels_read(db, form->items, r.table, table, field);
    if (!reads) {
      auto asked = report_reads(db, r, table, field, {});
      if (!asked) return std::unexpected(asked.error());
      reads = *asked;
    }
    if (reads) usage.reports.push_back(r.name);
  }
  sort_names(usage.reports);

  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  for (const auto& q : *queries) {
    if (!q.refused && q.query.table == table && query_reads(q.query, field))
      usage.worksheets.push_back(q.name);
  }

  auto macros = list_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (const auto& m : *macros) {
    bool reads = std::ranges::any_of(
        m.macro.steps, [&](const Step& s) { return step_reads(s, own, table, field); });
    if (!m.refused && reads) usage.macros.push_back(m.macro.name);
  }

  auto tests = tests_reading(db, table, *def, field);
  if (!tests) return std::unexpected(tests.error());
  usage.tests = std::move(*tests);

  for (const auto& f : def->fields) {
    // The field's own highlights are not counted, whatever they test; only those on other fields
    // are.
    if (f.ident == field) continue;
    bool names = std::ranges::any_of(f.formatting, [&](const Highlight& h) {
      return formula::names_field(h.when, *full, table, field);
    });
    if (names) usage.highlights.push_back(f.display_name);
  }

  auto roles = roles_naming(db, own, table, field);
  if (!roles) return std::unexpected(roles.error());
  usage.roles = std::move(*roles);

  // This has to come before the summaries, which are traced across the relationships found here.
  auto joins = core::relationships_using(db, table.text(), field.text());
  if (!joins) return std::unexpected(joins.error());
  usage.relationships = std::move(*joins);

  auto summaries = summaries_shown(db, table, field, usage.relationships);
  if (!summaries) return std::unexpected(summaries.error());
  usage.summaries = std::move(*summaries);

  // A group that contains the field is shown with all its members: for a field that must be unique
  // together with two others, the entry holds three names.
  for (const auto& group : def->unique_together) {
    if (std::ranges::find(group, field) == group.end()) continue;
    auto& shown = usage.unique_together.emplace_back();
    for (const auto& member : group) shown.push_back(shown_name(*def, member));
  }
  usage.calculations = display_names(calculations_using(db, *def, field));
  usage.checks = display_names(checks_using(db, *def, field));
  return usage;
}

}  // namespace orvan::core::schema_ops
