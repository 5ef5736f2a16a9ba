/*
 * Plans turning a field into one worked out from a formula, and finds what that change would
 * break. plan_formula compiles the formula, builds the table as it would become, and gathers the
 * formulas, rules, filters and steps that could not stand against it. It then reads the records to
 * compare what the field holds with what the formula gives. Trouble with the database or in
 * compiling comes back as an error, while a change that cannot be allowed goes through `refused`
 * with a sentence and a keyed message.
 */
#include "schema_changes/calculated.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

#include "designs/saved_forms.hpp"
#include "orvan/core/designs/steps.hpp"
#include "designs/stored.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/formula/meaning.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/mending.hpp"
#include "schema_ops/readers.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "users/filters.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core::schema_changes {

namespace {

// Limits only the examples kept in `differences`; `differ` goes on counting past it.
constexpr std::size_t KEPT_DIFFERENCES = 5;

// Leaves the fields that hold values of their own, so a formula compiled against the result finds
// no calculated field or summary in it. The table is taken by value, and the caller's copy stays
// whole.
TableDef stored_only(TableDef table) {
  std::erase_if(table.fields, [](const FieldDef& f) { return f.calculated || f.summarises; });
  return table;
}

bool compiles(const std::string& text, const formula::Around& around) {
  return formula::compile(text, around).has_value();
}

// Gives the other members of a unique-together group for use in a refusal. A member that the table
// cannot find is shown by its identifier.
std::vector<Reader> named_others(const std::vector<Identifier>& group, const Identifier& field,
                                 const TableDef& table) {
  std::vector<Reader> out;
  for (const auto& member : group) {
    if (member == field) continue;
    const FieldDef* f = table.field(member);
    std::string name = f != nullptr ? f->display_name : member.text();
    out.emplace_back(fmt::format("'{}'", name), Said("change.named", {{"field", name}}));
  }
  return out;
}

// The role filters on the table that stop working once the field is as in `after`.
DbResult<std::vector<Reader>> filters_breaking(Database& db, const Identifier& table,
                                               const TableDef& now, const TableDef& after) {
  auto st = db.statement(
      "SELECT r.name, p.row_filter FROM _sys_permissions p JOIN _sys_roles r ON r.id = "
      "p.role_id WHERE p.table_ident = ?1 AND p.row_filter IS NOT NULL ORDER BY r.name COLLATE "
      "NOCASE");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto filters = all_rows<std::string, std::string>(*st);
  if (!filters) return std::unexpected(filters.error());
  std::vector<Reader> out;
  for (const auto& [role, filter] : *filters) {
    auto before = filter_compiled(now, filter);
    // A filter broken already is not this change's doing.
    if (!before || !before->kind.is(formula::Kind::Sort::YesNo)) continue;
    auto later = filter_compiled(after, filter);
    // Compiling is not enough: a filter has to give yes or no. One that still compiles after the
    // field's type changes, but now gives another kind, counts as broken too.
    if (later && later->kind.is(formula::Kind::Sort::YesNo)) continue;
    out.emplace_back(fmt::format("the record filter of the role '{}'", role),
                     Said("change.use.filter", {{"role", role}}));
  }
  return out;
}


}  // namespace

std::string phrases(const std::vector<Reader>& readers) {
  std::string out;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (i > 0) out += ", ";
    out += readers[i].first;
  }
  return out;
}

std::vector<SaidItem> said_items(const std::vector<Reader>& readers) {
  std::vector<SaidItem> out;
  for (const auto& [text, said] : readers) out.push_back(SaidItem{text, said});
  return out;
}

Said with_list(std::string key, const std::string& field, std::string_view list,
               const std::vector<Reader>& readers) {
  return Said(std::move(key), {{"field", field}}).list(list, said_items(readers));
}

// Compiles each other field's formula and rules against the table as it is and as it would be, and
// names those that pass only the first time, so one that is broken already is not held against
// this change. Both sides go through stored_only, so a field turning calculated is gone from the
// second, and what reads it shows up here. The field's own formula and rules are skipped and left
// to the caller.
DbResult<std::vector<Reader>> dependants_breaking(Database& db, const TableDef& now,
                                                  const TableDef& after, const Identifier& field) {
  auto around_now = around(db, stored_only(now));
  if (!around_now) return std::unexpected(around_now.error());
  auto around_after = around(db, stored_only(after));
  if (!around_after) return std::unexpected(around_after.error());
  std::vector<Reader> out;
  for (const auto& other : now.fields) {
    if (other.ident == field) continue;
    if (other.formula && compiles(*other.formula, *around_now) &&
        !compiles(*other.formula, *around_after)) {
      out.emplace_back(fmt::format("the formula of '{}'", other.display_name),
                       Said("change.use.formula", {{"field", other.display_name}}));
    }
    for (const auto& rule : other.rules) {
      const auto* must = std::get_if<rule::MustBeTrue>(&rule);
      if (must == nullptr) continue;
      if (compiles(must->formula, *around_now) && !compiles(must->formula, *around_after)) {
        out.emplace_back(fmt::format("a rule on '{}'", other.display_name),
                         Said("change.use.rule", {{"field", other.display_name}}));
        break;  // one entry per field, however many of its rules break
      }
    }
  }
  return out;
}

// The index has to be compared first, because std::get throws when `b` holds another alternative.
// Within one alternative only a text's length and a decimal's scale tell types apart: decimals of
// scale 2 and 4 differ.
bool same_type(const FieldType& a, const FieldType& b) {
  if (a.index() != b.index()) return false;
  if (const auto* t = std::get_if<field_type::Text>(&a))
    return t->max_len == std::get<field_type::Text>(b).max_len;
  if (const auto* d = std::get_if<field_type::Decimal>(&a))
    return d->scale == std::get<field_type::Decimal>(b).scale;
  return true;
}

namespace {

// Whether a step of `steps` reads the field and no longer checks, alone, against `after`.
bool a_step_breaks(const Steps& steps, const formula::Around& now, const TableDef& after,
                   const Identifier& field, StepsRead read) {
  return std::ranges::any_of(steps, [&](const Step& s) {
    const bool reads = read == StepsRead::tests
                           ? schema_ops::test_reads(s, now, now.table.ident, field)
                           : schema_ops::step_reads(s, now, now.table.ident, field);
    // Hands over a span of this one step, so the result does not depend on the steps around it.
    return reads && !check_steps("", std::span<const Step>(&s, 1), after).has_value();
  });
}

}  // namespace

// Goes through the buttons on the table's forms, then its macros. A button or macro gives one
// entry however many of its steps break, and a macro's entry has nullopt where a button's has the
// form's name. Rows whose form or macro is absent are passed over.
DbResult<std::vector<schema_ops::TestUse>> steps_breaking(Database& db, const TableDef& now,
                                                          const TableDef& after,
                                                          const Identifier& field, StepsRead read) {
  const formula::Around own = in_a_step(now);
  std::vector<schema_ops::TestUse> out;
  auto forms = form_rows(db, now.ident);
  if (!forms) return std::unexpected(forms.error());
  for (const FormRow& row : *forms) {
    if (!row.form) continue;
    for (const Item& it : row.form->items) {
      const auto* b = std::get_if<item::Button>(&it);
      if (b && a_step_breaks(b->steps, own, after, field, read))
        out.push_back({row.name, b->label});
    }
  }
  auto macros = stored_macros(db, now.ident);
  if (!macros) return std::unexpected(macros.error());
  for (const StoredMacro& m : *macros) {
    if (m.macro && a_step_breaks(m.macro->steps, own, after, field, read))
      out.push_back({std::nullopt, m.name});
  }
  return out;
}

// Names the roles that can read `table` but see less than the whole of at least one table in
// `others`. Admin roles are left out, and an empty `others` gives an empty result.
DbResult<std::vector<std::string>> roles_not_seeing_all_of(Database& db, const Identifier& table,
                                                           const std::vector<Identifier>& others) {
  auto listed = db.statement(
      "SELECT r.id, r.name FROM _sys_roles r JOIN _sys_permissions p ON p.role_id = r.id AND "
      "p.table_ident = ?1 WHERE r.is_admin = 0 AND p.can_read = 1 ORDER BY r.name COLLATE "
      "NOCASE");
  if (!listed) return std::unexpected(listed.error());
  listed->bind(1, table.text());
  auto readers = all_rows<std::int64_t, std::string>(*listed);
  if (!readers) return std::unexpected(readers.error());
  std::vector<std::string> out;
  for (const auto& [id, name] : *readers) {
    bool short_sighted = false;
    for (const auto& other : others) {
      auto st = db.statement(
          "SELECT can_read, row_filter, field_access FROM _sys_permissions WHERE role_id = ?1 AND "
          "table_ident = ?2");
      if (!st) return std::unexpected(st.error());
      st->bind(1, id).bind(2, other.text());
      auto grant =
          all_rows<std::int64_t, std::optional<std::string>, std::optional<std::string>>(*st);
      if (!grant) return std::unexpected(grant.error());
      // A role without a permissions row for the other table counts as not seeing it. One such
      // table settles the matter, so the loop stops and the role is listed once.
      if (grant->empty()) {
        short_sighted = true;
        break;
      }
      const auto& [can_read, filter, access] = grant->front();
      auto map = read_field_access(access);
      // Field access that cannot be read ends the whole search with an error; it is not taken to
      // mean that fields are hidden.
      if (!map) return std::unexpected(DbError(map.error()));
      bool hides = std::any_of(map->begin(), map->end(),
                               [](const auto& e) { return e.second == FieldAccess::hidden; });
      // A row filter is enough by being there, whatever it lets through, and so is one hidden
      // field, whichever it is.
      if (can_read == 0 || filter || hides) {
        short_sighted = true;
        break;
      }
    }
    if (short_sighted) out.push_back(name);
  }
  return out;
}

// Refusals come in a set order: a formula that reads its own field, things that depend on the
// field, the limits on summaries, and last the repeats, which need the records themselves.
// `started` is filled in on the way with the formula, the new type, the counts and the examples. A
// plan that gets through carries the table as it is now and the field as it would be.
DbResult<TypeChangePlan> plan_formula(Database& db, const Identifier& table_ident, TableDef table,
                                      FieldDef field, std::string formula, TypeChange started) {
  if (auto r = refuse_system_table(table_ident.text()); !r) return std::unexpected(r.error());
  TypeChange change = std::move(started);
  // Refers into `field`, which is why `next` below is a copy: moving `field` away would take the
  // name that later refusals still print.
  const std::string& shown = field.display_name;
  change.formula = formula;
  // Gives `change` and `table` away, so a call has to be returned at once and neither may be read
  // after it.
  auto refuse = [&](std::string sentence, Said said) {
    return refused(std::move(change), std::move(table), std::move(sentence), std::move(said));
  };

  // The table with this field as an ordinary one. The new formula is compiled without the old one
  // in the way, and if it names the field itself, that shows in `uses` and gets its own refusal
  // below.
  TableDef plain = table;
  for (auto& f : plain.fields) {
    if (f.ident != field.ident) continue;
    f.formula.reset();
    f.calculated = false;
    f.summarises = false;
  }
  auto surroundings = around(db, plain);
  if (!surroundings) return std::unexpected(surroundings.error());
  auto compiled = formula::compile(formula, *surroundings);
  if (!compiled) return std::unexpected(formula_refusal(compiled.error()));
  if (auto fits = storable(db, *surroundings, *compiled); !fits)
    return std::unexpected(fits.error());
  // The new type follows from what the formula gives; the caller does not choose it.
  change.to = formula::field_type_of(compiled->kind);

  // A formula can reach its own field directly, through `uses`, or across a join that leads back
  // to this table, through `reads_far`. The second needs the table as well as the field, since
  // another table may have a field of the same name.
  const bool reads_itself = std::find(compiled->uses.begin(), compiled->uses.end(), field.ident) !=
                                compiled->uses.end() ||
                            contains_pair(compiled->reads_far, table_ident, field.ident);
  if (reads_itself) {
    return refuse(fmt::format("The formula for '{}' reads '{}' itself, so it could never be "
                              "worked out. Write it from other fields.",
                              shown, shown),
                  Said("change.readsItself", {{"field", shown}}));
  }
  // The same formula on a field already calculated needs no change, so the plan has neither a new
  // field nor converted values. The texts are compared as written: one added space is enough to go
  // through the whole plan.
  if (field.calculated && field.formula && *field.formula == formula) {
    return TypeChangePlan{std::move(change), std::move(table), std::nullopt, std::nullopt};
  }

  const bool summarises = !compiled->summarises.empty();
  // True only for a field that stores values of its own. Those are what the change would replace,
  // so only then are they gathered in `converted`.
  const bool held_values = !field.calculated && !field.summarises;
  FieldDef next = field;
  next.field_type = change.to;
  next.calculated = true;
  next.formula = formula;
  next.summarises = summarises;
  // What governs typed-in values goes: being required, the default and the rules. `unique` stays
  // as it was, which is why the worked-out values are checked for repeats further down.
  next.required = false;
  next.default_value.reset();
  next.rules.clear();
  TableDef after = table;
  for (auto& f : after.fields)
    if (f.ident == field.ident) f = next;

  auto readers = dependants_breaking(db, table, after, field.ident);
  if (!readers) return std::unexpected(readers.error());
  auto filters = filters_breaking(db, table_ident, table, after);
  if (!filters) return std::unexpected(filters.error());
  // Filters, steps and mending all join the one list, so a single refusal names everything that
  // has to be changed first.
  readers->insert(readers->end(), filters->begin(), filters->end());
  auto steps = steps_breaking(db, table, after, field.ident, StepsRead::any);
  if (!steps) return std::unexpected(steps.error());
  for (const auto& use : *steps) {
    SaidItem part = use.part();
    readers->emplace_back(std::move(part.text), part.nested.value_or(Said()));
  }
  // With the type unchanged there is nothing to mend. Otherwise whatever plan_mending finds
  // breaking counts as a use of the field like the rest.
  if (!same_type(field.field_type, change.to)) {
    auto mending =
        schema_ops::plan_mending(db, table_ident, after, field.ident, field.field_type, change.to);
    if (!mending) return std::unexpected(mending.error());
    for (auto& item : mending->breaking)
      readers->emplace_back(std::move(item.text), item.nested.value_or(Said()));
  }
  if (!readers->empty()) {
    return refuse(fmt::format("'{}' is used by {}, which could not stand once it is worked out "
                              "from other fields. Change what uses it first.",
                              shown, phrases(*readers)),
                  with_list("change.usedBy", shown, "uses", *readers));
  }

  // A summary is worked out in a view and is no column of the table. So whatever needs a column
  // refuses it here: being unique, a unique-together rule, a join matching on it, or a summary
  // reading it across a join.
  if (summarises) {
    if (field.unique) {
      return refuse(fmt::format("'{}' allows no duplicates, so it cannot summarise other records "
                                "— what they add up to can repeat. Write a formula that works "
                                "out from this record alone.",
                                shown),
                    Said("change.summaryUnique", {{"field", shown}}));
    }
    for (const auto& group : table.unique_together) {
      if (std::find(group.begin(), group.end(), field.ident) == group.end()) continue;
      // Has to be worked out before `refuse` is called, as that gives `table` away.
      auto others = named_others(group, field.ident, table);
      return refuse(fmt::format("'{}' is in a rule with {} that the records may not repeat "
                                "together, and a field that summarises other records is not a "
                                "column such a rule can hold. Take that rule away first, or "
                                "write a formula that works out from this record alone.",
                                shown, phrases(others)),
                    with_list("change.summaryTogether", shown, "fields", others));
    }
    auto joins = relationships_using(db, table_ident.text(), field.ident.text());
    if (!joins) return std::unexpected(joins.error());
    if (!joins->empty()) {
      std::vector<Reader> named;
      for (const auto& j : *joins)
        named.emplace_back(fmt::format("the join '{}'", j), Said("change.use.join", {{"name", j}}));
      return refuse(
          named.size() == 1
              ? fmt::format("'{}' is matched on by {}, and a field that summarises other "
                            "records is not a column a join can match on. Change that join "
                            "first, or write a formula that works out from this record alone.",
                            shown, phrases(named))
              : fmt::format("'{}' is matched on by {}, and a field that summarises other "
                            "records is not a column a join can match on. Change those joins "
                            "first, or write a formula that works out from this record alone.",
                            shown, phrases(named)),
          with_list("change.summaryJoined", shown, "names", named));
    }
    auto far = schema_ops::far_summaries_reading(db, table_ident, field.ident);
    if (!far) return std::unexpected(far.error());
    if (!far->empty()) {
      std::vector<Reader> uses;
      for (const auto& [t, f] : *far) {
        auto def = db.describe_table(t);
        if (!def) return std::unexpected(def.error());
        const FieldDef* found = def->field(f);
        std::string name = found != nullptr ? found->display_name : f.text();
        uses.emplace_back(
            fmt::format("'{}' on {}", name, def->display_name),
            Said("change.summaryOn", {{"field", name}, {"table", def->display_name}}));
      }
      return refuse(
          uses.size() == 1
              ? fmt::format("'{}' is summarised across a join by {}, and a summary cannot read a "
                            "field that summarises other records itself. Change that summary "
                            "first, or write a formula that works out from this record alone.",
                            shown, phrases(uses))
              : fmt::format("'{}' is summarised across a join by {}, and a summary cannot read a "
                            "field that summarises other records itself. Change those summaries "
                            "first, or write a formula that works out from this record alone.",
                            shown, phrases(uses)),
          with_list("change.summarySummarised", shown, "uses", uses));
    }
    auto again = around(db, plain);
    if (!again) return std::unexpected(again.error());
    std::vector<Identifier> far_tables;
    for (const auto& reach : again->reaches) {
      // `summarises` holds only names, so they are matched against `reaches` to get at the tables
      // behind them. Roles that cannot see the whole of those tables are noted in `hidden_from`;
      // they do not stop the change.
      if (std::find(compiled->summarises.begin(), compiled->summarises.end(), reach.name) !=
          compiled->summarises.end())
        far_tables.push_back(reach.table.ident);
    }
    auto hidden = roles_not_seeing_all_of(db, table_ident, far_tables);
    if (!hidden) return std::unexpected(hidden.error());
    change.hidden_from = std::move(*hidden);
  }

  // What the field holds now: a summary's view expression, else its column.
  std::string old_expr = field.ident.quoted();
  // A field that is a summary already has no column to select, so its old formula is compiled
  // again for its SQL, against the table without any summaries. If that fails, the old values read
  // as NULL and the plan goes on, since the old formula is being replaced anyway.
  if (field.summarises) {
    old_expr = "NULL";
    if (field.formula) {
      TableDef without = table;
      std::erase_if(without.fields, [](const FieldDef& f) { return f.summarises; });
      if (auto a = around(db, without)) {
        if (auto c = formula::compile(*field.formula, *a)) old_expr = c->sql;
      }
    }
  }
  Converted converted;
  converted.field = field.ident;
  std::uint64_t repeats = 0;
  {
    // Selects the id, the old value and the new one side by side, so that each record is compared
    // with itself. The callback reads them by position, 0, 1 and 2, so the order here has to stay.
    auto st = db.statement(fmt::format("SELECT {}.\"{}\", {}, ({}) FROM {}", table_ident.quoted(),
                                       "_id", old_expr, compiled->sql, table_ident.quoted()));
    if (!st) return std::unexpected(st.error());
    const bool count_repeats = !summarises && field.unique;
    std::unordered_set<std::string> seen;
    auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
      auto id = row.integer(0);
      if (!id) return std::unexpected(DbError(id.error()));
      Value held = Value::from_storage(field.field_type, column_sql(row.raw(), 1));
      Value works_out = Value::from_storage(change.to, column_sql(row.raw(), 2));
      // Nulls do not count as repeats, nor does the first record with a value: 5, 5, 5 and null
      // give 2.
      if (count_repeats && !works_out.is_null() && !seen.insert(works_out.diagnostic()).second)
        ++repeats;
      // Compares in the new type, so a value that merely changes its type without changing its
      // meaning is no difference. A value that cannot be converted counts as one.
      auto as_new = held.convert(change.to);
      if (as_new && *as_new == works_out) return {};
      ++change.differ;
      // `filled` is a part of `differ`: with seven differing records, two of them empty before,
      // `differ` is 7, `filled` is 2 and five examples are kept.
      if (held.is_null()) ++change.filled;
      // Has to come before the next step, which moves both values away.
      if (change.differences.size() < KEPT_DIFFERENCES)
        change.differences.push_back(Difference{*id, held, works_out});
      // Takes in every differing record, not just the examples, with its old and new value.
      if (held_values) converted.changed.push_back({*id, std::move(held), std::move(works_out)});
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }
  if (repeats > 0) {
    return refuse(
        repeats == 1 ? fmt::format("'{}' allows no duplicates, and what the formula works out "
                                   "would repeat for 1 record. Change the formula so it tells "
                                   "them apart.",
                                   shown)
                     : fmt::format("'{}' allows no duplicates, and what the formula works out "
                                   "would repeat for {} records. Change the formula so it tells "
                                   "them apart.",
                                   shown, repeats),
        Said("change.calculatedRepeats", {{"field", shown}, {"count", std::to_string(repeats)}}));
  }
  // Summaries in such a group were refused above. Here the group is tried with the values the
  // formula would give, before any of them is stored.
  if (!summarises) {
    for (const auto& group : table.unique_together) {
      if (std::find(group.begin(), group.end(), field.ident) == group.end()) continue;
      std::vector<std::string> members;
      // The column still holds the old values, so the formula's SQL, in parentheses, takes its
      // place. For a group of a and b with b changing, the list is the quoted a, then the formula.
      for (const auto& m : group)
        members.push_back(m == field.ident ? "(" + compiled->sql + ")" : m.quoted());
      std::string present, listed;
      for (std::size_t i = 0; i < members.size(); ++i) {
        // Records with a null in any member are left out, in keeping with SQLite's unique indexes,
        // where nulls do not equal one another.
        present += (i > 0 ? " AND " : "") + members[i] + " IS NOT NULL";
        listed += (i > 0 ? ", " : "") + members[i];
      }
      // Counts the records beyond the first in each repeating group: groups of 3, 2 and 1 give 2 +
      // 1 = 3, the last dropped by HAVING. With no repeats the sum is null, which coalesce turns
      // into 0.
      auto n = one_integer(
          db, fmt::format("SELECT coalesce(sum(n - 1), 0) FROM (SELECT count(*) AS n FROM {} "
                          "WHERE {} GROUP BY {} HAVING count(*) > 1)",
                          table_ident.quoted(), present, listed));
      if (!n) return std::unexpected(n.error());
      if (*n > 0) {
        auto others = named_others(group, field.ident, table);
        return refuse(fmt::format("'{}' is in a rule with {} that the records may not repeat "
                                  "together, and with what the formula works out, some records "
                                  "would repeat one another. Change the formula, or take that "
                                  "rule away first.",
                                  shown, phrases(others)),
                      with_list("change.calculatedTogether", shown, "fields", others));
      }
    }
  }
  // Stays empty for a field that was already calculated or a summary, as it had no stored values
  // to carry over. For one that did, it is set even when no record differs.
  std::optional<Converted> carried;
  if (held_values) carried = std::move(converted);
  return TypeChangePlan{std::move(change), std::move(table), std::move(next), std::move(carried)};
}

}  // namespace orvan::core::schema_changes
