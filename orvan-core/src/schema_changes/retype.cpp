/*
 * Plans and carries out a change of what a field holds: another type, a formula, or a worked-out
 * field turned into a stored one. plan_type_change gathers the facts and picks a planner, whose
 * plan is blocked with a reason, has no new field because nothing needs doing, or carries the new
 * field and perhaps its converted values. check_field_type hands back just the report from that
 * plan. change_field_type makes the same plan and then writes table, catalog, view and designs in
 * one transaction, so a check and a real change pass through the same tests.
 */
#include "schema_changes/retype.hpp"

#include <fmt/core.h>

#include <unordered_set>

#include "designs/saved_forms.hpp"
#include "designs/stored.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/core/field_type.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/permissions.hpp"
#include "orvan/core/users/sight.hpp"
#include "schema_changes/calculated.hpp"
#include "schema_changes/rebuild.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/mending.hpp"
#include "schema_ops/readers.hpp"
#include "schema_ops/rows.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::schema_changes {

namespace {

// Caps the sample values in a report, not the count: with 8 values lost, `lost` is 8 and
// `examples` holds the first 5.
constexpr std::size_t RETYPE_EXAMPLES = 5;

// `key` with the field and the new type's description folded in as `holds`.
Said holding(std::string key, const std::string& field, const FieldType& to,
             Said::Params more = {}) {
  more.emplace_back("field", field);
  return Said(std::move(key), std::move(more)).part("holds", describes(to), holds_said(to));
}

// Counts the values beyond the first of each kind, as they will be once converted: A, A, A, B
// gives 2. Values that differ now but convert to the same thing are therefore caught.
std::uint64_t repeats_in(const Converted& converted, const FieldType& to) {
  std::unordered_set<std::string> seen;
  std::uint64_t repeats = 0;
  for (const auto& [id, stored] : converted.staged) {
    // Empty values do not repeat one another, and that includes those emptied by the conversion.
    if (std::holds_alternative<SqlNull>(stored)) continue;
    if (!seen.insert(Value::from_storage(to, stored).diagnostic()).second) ++repeats;
  }
  return repeats;
}

// Reads every record's value from `source` and converts it, counting into `change`.
DbResult<Converted> convert_values(Database& db, const std::string& source, const FieldDef& field,
                                   const FieldType& to, TypeChange& change) {
  // `staged` gets one entry for each record read, while `changed` gets only the values that are
  // lost. An empty value stays empty and is counted as neither kept nor lost. So for an empty
  // value, one that converts and one that does not, `staged` has 3 entries, `kept` and `lost` go
  // up by 1 each and `changed` has 1.
  Converted out;
  out.field = field.ident;
  // `source` goes into the SQL as it stands, so it must already be quoted or be a ready-made
  // source such as read_from() gives.
  auto st = db.statement(fmt::format("SELECT \"_id\", {} FROM {}", field.ident.quoted(), source));
  if (!st) return std::unexpected(st.error());
  auto read = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = row.integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    Value held = Value::from_storage(field.field_type, column_sql(row.raw(), 1));
    if (held.is_null()) {
      out.staged.emplace_back(*id, SqlNull{});
      return {};
    }
    // A conversion that succeeds but yields an empty value counts as lost, because the record held
    // something before.
    if (auto as_new = held.convert(to); as_new && !as_new->is_null()) {
      ++change.kept;
      // A value that converts but cannot be put in stored form ends the whole read with an error;
      // it is not counted as lost.
      auto stored = as_new->to_storage(to, field.display_name);
      if (!stored) return std::unexpected(DbError::from(stored.error()));
      out.staged.emplace_back(*id, std::move(*stored));
      return {};
    }
    ++change.lost;
    // Rendered before `held` is moved into `changed` below.
    if (change.examples.size() < RETYPE_EXAMPLES) change.examples.push_back(held.render());
    out.staged.emplace_back(*id, SqlNull{});
    out.changed.push_back(Converted::Change{*id, std::move(held), Value()});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

// Gives the reason a finished conversion may not be used, or nothing. Lost values block only a
// required field; for an optional one they are merely reported. The required test comes first, so
// a field failing both tests shows only that reason. `repeats` is taken at face value: callers
// pass 0 for a field that allows duplicates.
std::optional<std::pair<std::string, Said>> conversion_refused(const FieldDef& field,
                                                               const FieldType& to,
                                                               const TypeChange& change,
                                                               std::uint64_t repeats) {
  const std::string& shown = field.display_name;
  if (field.required && change.lost > 0) {
    return std::pair{
        change.lost == 1
            ? fmt::format("1 value in '{}' cannot be held as {} and would be left empty, and the "
                          "field is required. Sort it out first, or make the field optional.",
                          shown, describes(to))
            : fmt::format("{} values in '{}' cannot be held as {} and would be left empty, and "
                          "the field is required. Sort those out first, or make the field "
                          "optional.",
                          change.lost, shown, describes(to)),
        holding("change.requiredLoses", shown, to, {{"count", std::to_string(change.lost)}})};
  }
  if (repeats > 0) {
    return std::pair{repeats == 1 ? fmt::format("'{}' allows no duplicates, and 1 value would "
                                                "repeat once held as {}.",
                                                shown, describes(to))
                                  : fmt::format("'{}' allows no duplicates, and {} values would "
                                                "repeat once held as {}.",
                                                shown, repeats, describes(to)),
                     holding("change.repeats", shown, to, {{"count", std::to_string(repeats)}})};
  }
  return std::nullopt;
}

// A default that is not a fixed value passes through unchanged. A fixed one is converted like a
// record's value, and is dropped without blocking the change when it does not convert or comes out
// empty.
std::optional<FieldDefault> carried_default(const std::optional<FieldDefault>& d,
                                            const FieldType& to) {
  if (!d) return std::nullopt;
  const auto* fixed = std::get_if<field_default::Value>(&*d);
  if (fixed == nullptr) return d;
  auto as_new = fixed->value.convert(to);
  if (!as_new || as_new->is_null()) return std::nullopt;
  return FieldDefault(field_default::Value{std::move(*as_new)});
}

// Plans a new type for a stored field. The tests run in order and the first to fail decides the
// refusal: rules, then tests in design steps, then other dependants, then the values themselves.
// Converting comes last, as it reads every record.
DbResult<TypeChangePlan> plan_retype(Database& db, TableDef table, FieldDef field,
                                     TypeChange change, const FieldType& to) {
  const std::string shown = field.display_name;
  // Moves `change` and `table` into the refused plan, so it can be used once, as the last thing on
  // a path.
  auto refuse = [&](std::string sentence, Said said) {
    return refused(std::move(change), std::move(table), std::move(sentence), std::move(said));
  };
  // Nothing to convert. The plan goes out without a field, which change_field_type takes as
  // nothing to write, and every value that is not empty is reported as kept.
  if (same_type(field.field_type, to)) {
    auto n = one_integer(db, fmt::format("SELECT count(*) FROM {} WHERE {} IS NOT NULL",
                                         table.ident.quoted(), field.ident.quoted()));
    if (!n) return std::unexpected(n.error());
    change.kept = std::uint64_t(*n);
    return TypeChangePlan{std::move(change), std::move(table), std::nullopt, std::nullopt};
  }
  if (!field.rules.empty()) {
    return refuse(fmt::format("'{}' has rules written for its current type. Remove them first, "
                              "change the type, then put them back in the new one.",
                              shown),
                  Said("change.hasRules", {{"field", shown}}));
  }
  // The same table with only this field's type changed. Both searches below get the two versions,
  // to find what would stop working because of the change.
  TableDef after = table;
  for (FieldDef& f : after.fields)
    if (f.ident == field.ident) f.field_type = to;

  auto tests = steps_breaking(db, table, after, field.ident, StepsRead::tests);
  if (!tests) return std::unexpected(tests.error());
  if (!tests->empty()) {
    // One sentence whether one test reads it or several.
    const std::string either = fmt::format(
        "'{}' is read by a test in {{uses}} that would no longer work once it holds {}. Change "
        "the test first.",
        shown, describes(to));
    // The same sentence is passed for one use and for several. The doubled braces above come out
    // of fmt as a literal {uses}, left in place for read_by_test.
    auto [sentence, said] =
        schema_ops::read_by_test(either, either, holding("change.readByTest", shown, to), *tests);
    return refuse(std::move(sentence), std::move(said));
  }
  auto readers = dependants_breaking(db, table, after, field.ident);
  if (!readers) return std::unexpected(readers.error());
  if (!readers->empty()) {
    return refuse(fmt::format("'{}' is used by {}, which would no longer work once it holds {}. "
                              "Change what uses it first.",
                              shown, phrases(*readers), describes(to)),
                  holding("change.usedByRetyped", shown, to).list("uses", said_items(*readers)));
  }
  auto converted = convert_values(db, table.ident.quoted(), field, to, change);
  if (!converted) return std::unexpected(converted.error());
  // Only a field that allows no duplicates pays for the count; 0 switches that test off in
  // conversion_refused.
  const std::uint64_t repeats = field.unique ? repeats_in(*converted, to) : 0;
  if (auto no = conversion_refused(field, to, change, repeats))
    return refuse(std::move(no->first), std::move(no->second));
  // Starts from the present field, so settings such as `required` and `unique` carry over, and
  // only the type and the default are replaced.
  FieldDef next = field;
  next.field_type = to;
  next.default_value = carried_default(field.default_value, to);
  return TypeChangePlan{std::move(change), std::move(table), std::move(next),
                        std::move(*converted)};
}

// A worked-out field turned into a stored one holding the values it shows now.
DbResult<TypeChangePlan> plan_keeping(Database& db, TableDef table, FieldDef field,
                                      TypeChange change, const FieldType& to) {
  // A formula field's values are read from the table itself, a summary's through the source
  // read_from() gives.
  std::string source = table.ident.quoted();
  if (field.summarises) {
    auto from = db.read_from(table.ident);
    if (!from) return std::unexpected(from.error());
    source = *from;
  }
  auto converted = convert_values(db, source, field, to, change);
  if (!converted) return std::unexpected(converted.error());
  const std::uint64_t repeats = field.unique ? repeats_in(*converted, to) : 0;
  if (auto no = conversion_refused(field, to, change, repeats))
    return refused(std::move(change), std::move(table), std::move(no->first),
                   std::move(no->second));
  // Values held from now on are not veiled as they were worked out: they are kept from
  // whoever could not see them.
  auto kept_from = roles_kept_from(db, table.ident, field.ident);
  if (!kept_from) return std::unexpected(kept_from.error());
  // Only noted in the report here, so a check can show the roles. change_field_type passes the
  // list to hide_from when it writes.
  change.hidden_from = std::move(*kept_from);
  // What belonged to the worked-out field is cleared: rules, formula, default and the flags.
  // `unique` is left as it was, which is why repeats were counted above.
  FieldDef next = field;
  next.field_type = to;
  next.rules.clear();
  next.formula.reset();
  next.default_value.reset();
  next.required = false;
  next.calculated = false;
  next.summarises = false;
  return TypeChangePlan{std::move(change), std::move(table), std::move(next),
                        std::move(*converted)};
}

// The field becomes hidden from each of `roles` on their grant on the table.
DbResult<void> hide_from(Database& db, const Identifier& table, const Identifier& field,
                         const std::vector<std::string>& roles) {
  // A role without a grant on this table gives no rows and is passed over.
  for (const std::string& role : roles) {
    auto st = db.statement(
        "SELECT p.role_id, p.field_access FROM _sys_permissions p JOIN _sys_roles r ON r.id = "
        "p.role_id WHERE r.name = ?1 AND p.table_ident = ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, role).bind(2, table.text());
    auto grants = all_rows<std::int64_t, std::optional<std::string>>(*st);
    if (!grants) return std::unexpected(grants.error());
    for (const auto& [id, access] : *grants) {
      auto map = read_field_access(access);
      // A damaged access text already shows the role nothing of the table.
      if (!map) continue;
      (*map)[field] = FieldAccess::hidden;
      // The whole map is written back, so the role's access to other fields stays, while an
      // earlier entry for this field is replaced.
      if (auto r = schema_ops::set_field_access(db, id, table, *map); !r) return r;
    }
  }
  return {};
}

// Writes the type, formula and rules to the field's metadata row, or records the field anew when
// it has none. The default and the required and unique settings are not in this UPDATE; they reach
// rebuild_table_with in the new table definition.
DbResult<void> write_catalog(Database& db, const Identifier& table, const FieldDef& f) {
  auto st = db.statement(
      "UPDATE _sys_field_meta SET type_tag = ?3, type_json = ?4, formula = ?5, rules = ?6 WHERE "
      "table_ident = ?1 AND field_ident = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text())
      .bind(2, f.ident.text())
      .bind(3, type_tag(f.field_type))
      .bind(4, json::to_text(f.field_type))
      .bind(5, f.formula)
      .bind(6, schema::rules_column(f.rules));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  // SQLite counts the rows an UPDATE matches even when the values stay the same, so 0 means the
  // field has no metadata row yet.
  if (st->changes() > 0) return {};
  return record_field(db, table.text(), f, f.field_type);
}

}  // namespace

// Fills in the part of the report common to each kind of change, then hands over to one planner. A
// refusal is not an error here: it comes back as a plan whose `change.blocked` is set.
DbResult<TypeChangePlan> plan_type_change(Database& db, const Identifier& table,
                                          const Identifier& field, const FieldTarget& target) {
  if (auto r = refuse_system_table(table.text()); !r) return std::unexpected(r.error());
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  const FieldDef* found = def->field(field);
  if (found == nullptr) {
    return std::unexpected(DbError::invalid(
        fmt::format("there is no field '{}' in '{}'", field.text(), table.text())));
  }
  // Copied because `found` points into `*def`, which is moved into the planner below.
  FieldDef f = *found;
  auto records = one_integer(db, fmt::format("SELECT count(*) FROM {}", table.quoted()));
  if (!records) return std::unexpected(records.error());
  TypeChange change;
  change.field = f.display_name;
  change.from = f.field_type;
  // Starts as the present type; a type target overwrites it further down.
  change.to = f.field_type;
  change.records = std::uint64_t(*records);
  auto usage = schema_ops::field_usage(db, table, field);
  if (!usage) return std::unexpected(usage.error());
  change.usage = std::move(*usage);

  if (const auto* formula = std::get_if<field_target::Formula>(&target)) {
    return plan_formula(db, table, std::move(*def), std::move(f), std::string(trim(formula->text)),
                        std::move(change));
  }
  // std::get throws on any other alternative, so a new kind of target needs its own branch above
  // this line.
  const auto& wanted = std::get<field_target::Type>(target);
  change.to = wanted.field_type;
  // A worked-out field takes a new type only together with `keep_values`, which turns it into a
  // stored one. For a field that is already stored, `keep_values` is not looked at.
  if (f.calculated || f.summarises) {
    if (wanted.keep_values)
      return plan_keeping(db, std::move(*def), std::move(f), std::move(change), wanted.field_type);
    const std::string shown = f.display_name;
    return refused(std::move(change), std::move(*def),
                   fmt::format("'{}' is worked out from a formula and holds whatever the formula "
                               "says. Change the formula instead.",
                               shown),
                   Said("change.formula", {{"field", shown}}));
  }
  return plan_retype(db, std::move(*def), std::move(f), std::move(change), wanted.field_type);
}

DbResult<TypeChange> check_field_type(Database& db, const Identifier& table,
                                      const Identifier& field, const FieldTarget& target) {
  // A blocked change is still a successful answer here, with its reason inside the report;
  // change_field_type turns the same reason into an error.
  auto plan = plan_type_change(db, table, field, target);
  if (!plan) return std::unexpected(plan.error());
  return std::move(plan->change);
}

DbResult<TypeChange> change_field_type(Database& db, const Identifier& table,
                                       const Identifier& field, const FieldTarget& target,
                                       const ChangeAuthor& author) {
  // Planned from the data as it is now and not from an earlier check, since records may have
  // changed in between.
  auto plan = plan_type_change(db, table, field, target);
  if (!plan) return std::unexpected(plan.error());
  if (plan->change.blocked) {
    DbError refusal = DbError::invalid(*plan->change.blocked);
    if (plan->change.blocked_said) refusal = std::move(refusal).said(*plan->change.blocked_said);
    return std::unexpected(std::move(refusal));
  }
  // No new field means nothing to write, as when the type asked for is the one the field has.
  if (!plan->field) return std::move(plan->change);
  // Points into `plan->table`, which must therefore stay in place while `old` is read below;
  // `after` is a copy for that reason.
  const FieldDef* old = plan->table.field(field);
  if (old == nullptr) {
    return std::unexpected(DbError::invalid(
        fmt::format("there is no field '{}' in '{}'", field.text(), table.text())));
  }
  TableDef after = plan->table;
  for (FieldDef& f : after.fields)
    if (f.ident == field) f = *plan->field;
  // Catalog, view and the designs' mends go with the table, in its one transaction.
  const FieldType from = old->field_type;
  const FieldType to = plan->field->field_type;
  // True only when a worked-out field becomes a stored one, the one case in which roles must be
  // kept from the values by hand.
  const bool kept_values =
      (old->calculated || old->summarises) && !plan->field->calculated && !plan->field->summarises;
  // Runs within a transaction that is already open, either the rebuild's or the one begun below,
  // so it must not commit. The catalog is written first so that the view is made from the new
  // definition. It captures by reference and reads `plan->field` and `plan->change`, so neither
  // may be moved out before it has run.
  const InsideRebuild inside = [&](Database& d) -> DbResult<void> {
    if (auto r = write_catalog(d, table, *plan->field); !r) return r;
    if (kept_values) {
      if (auto r = hide_from(d, table, field, plan->change.hidden_from); !r) return r;
    }
    if (auto r = rebuild_view(d, table); !r) return r;
    return schema_ops::mend_designs_after_retype(d, table, field, from, to);
  };
  // A summary that stays a summary leaves the stored columns alone, so the rebuild is passed over
  // and the same steps run in a transaction of their own.
  if (old->summarises && plan->field->summarises) {
    auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(DbError(tx.error()));
    if (auto r = inside(db); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
    return std::move(plan->change);
  }
  std::optional<Retype> retype;
  // Without converted values `retype` stays empty and the table is rebuilt with no values to put
  // in. Moving them out is fine at this point, because `inside` does not read them.
  if (plan->converted) retype = Retype{std::move(*plan->converted), author};
  if (auto r = rebuild_table_with(db, after, keep_every_field, retype, inside); !r)
    return std::unexpected(r.error());
  // Moved out only now, after `inside` has read `hidden_from` from it.
  return std::move(plan->change);
}

}  // namespace orvan::core::schema_changes
