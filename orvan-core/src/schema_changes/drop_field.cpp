/*
 * Drops a field in two stages: plan_drop reads and refuses without writing, and carry_out does the
 * catalog and design writes the plan lists. The DropPlan passed between them holds the table as it
 * was and as it will be, because designs are cleaned against the old definition while the rebuild
 * needs the new one. When a column or a declared rule goes, carry_out runs inside
 * rebuild_table_with; otherwise drop_field opens its own transaction and remakes the views itself.
 * The steps in carry_out depend on their order, since the design clean-up reads catalog rows that
 * later steps delete.
 */
#include "schema_changes/drop_field.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema/rule.hpp"
#include "schema_changes/rebuild.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/clean_up.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "schema_ops/report_joins.hpp"
#include "storage/catalog.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core::schema_changes {

namespace {

bool holds(const std::vector<Identifier>& list, const Identifier& ident) {
  return std::ranges::find(list, ident) != list.end();
}

// The field's and the table's display names, as every refusal here gives them.
Said::Params names_of(const FieldDef& field, const TableDef& table) {
  return {{"field", field.display_name}, {"table", table.display_name}};
}

// What goes, worked out before anything changes.
struct DropPlan {
  // The definition with the dropped fields still in it, which the design clean-up needs in order
  // to read formulas that name them.
  TableDef before;
  formula::Around around;
  std::vector<Identifier> dropped;          // of this table, the field first
  std::vector<schema_ops::SummaryUse> far;  // summaries of other tables
  std::vector<std::string> relationships;   // the joins on the field
  // Equals `before` without the dropped fields, the unique groups that contained one of them, and
  // the must-be-true rules that no longer stand.
  TableDef trimmed;                         // the table as it is rebuilt
  std::vector<Identifier> rules_changed;    // fields whose rules were trimmed
  // Stays false when just summaries go and no rule changes; catalog writes are then enough.
  bool rebuild = false;
};

// A must-be-true rule stands when it compiles and reads none of the dropped fields.
bool rule_stands(const Rule& rule, const formula::Around& around,
                 const std::vector<Identifier>& dropped) {
  // Rules of the other kinds hold no formula to compile, so they stand. A formula that fails to
  // compile counts as not standing and goes with the rest.
  const auto* must = std::get_if<rule::MustBeTrue>(&rule);
  if (must == nullptr) return true;
  auto compiled = formula::compile(must->formula, around);
  return compiled && std::ranges::none_of(compiled->uses,
                                          [&](const Identifier& u) { return holds(dropped, u); });
}

// Works out the whole drop and makes every refusal before a write. `dropped` must be complete
// before the last refusal and before anything is trimmed, because both test fields against it.
DbResult<DropPlan> plan_drop(Database& db, const Identifier& table, const Identifier& field) {
  if (auto r = refuse_system_table(table.text()); !r) return std::unexpected(r.error());
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto found = field_in(*def, field);
  if (!found) return std::unexpected(found.error());
  const FieldDef target = **found;
  if (def->fields.size() == 1) {
    return std::unexpected(
        DbError::invalid(fmt::format("'{}' is the only field in '{}'; delete the table instead",
                                     target.display_name, def->display_name))
            .said(Said("drop.onlyField", names_of(target, *def))));
  }
  auto usage = schema_ops::field_usage(db, table, field);
  if (!usage) return std::unexpected(usage.error());
  if (!usage->tests.empty()) {
    // The doubled braces come out of fmt::format as a literal {uses}, so read_by_test gets both
    // the singular and the plural sentence with that mark still in place.
    auto [sentence, said] = schema_ops::read_by_test(
        fmt::format("'{}' is read by the test in {{uses}} on '{}' — change the test first",
                    target.display_name, def->display_name),
        fmt::format("'{}' is read by the tests in {{uses}} on '{}' — change the tests first",
                    target.display_name, def->display_name),
        Said("drop.readByTest", names_of(target, *def)), usage->tests);
    return std::unexpected(DbError::invalid(std::move(sentence)).said(std::move(said)));
  }

  DropPlan plan;
  plan.dropped.push_back(field);
  // The check against `dropped` keeps each identifier in the list once, so no field is cleaned up
  // or deleted from the catalog twice.
  for (const FieldDef& f : schema_ops::calculations_using(db, *def, field))
    if (!holds(plan.dropped, f.ident)) plan.dropped.push_back(f.ident);
  auto surroundings = around(db, *def);
  if (!surroundings) return std::unexpected(surroundings.error());

  std::vector<schema_ops::SummaryUse> pairs;
  // Summaries are gathered from two sides: those that go across a join on this field, and, below,
  // those elsewhere that read this field. The same summary can turn up in both, which is why the
  // next loop weeds out repeats.
  for (const std::string& name : usage->relationships) {
    auto across = schema_ops::summaries_across(db, name);
    if (!across) return std::unexpected(across.error());
    pairs.insert(pairs.end(), across->begin(), across->end());
  }
  auto far = schema_ops::far_summaries_reading(db, table, field);
  if (!far) return std::unexpected(far.error());
  pairs.insert(pairs.end(), far->begin(), far->end());
  for (auto& p : pairs) {
    // A summary in this table joins the table's own dropped fields and so counts towards the
    // trimming below. One in another table goes to `far`, since it is removed by its own table and
    // field names.
    if (p.table == table) {
      if (!holds(plan.dropped, p.field)) plan.dropped.push_back(p.field);
    } else if (std::ranges::find(plan.far, p) == plan.far.end()) {
      plan.far.push_back(std::move(p));
    }
  }
  // Asked once `dropped` is complete: in a table of `price` and a `total` worked out from it,
  // dropping `price` takes both and would leave no field, so it is refused although the table has
  // two.
  if (std::ranges::all_of(def->fields,
                          [&](const FieldDef& f) { return holds(plan.dropped, f.ident); })) {
    return std::unexpected(
        DbError::invalid(fmt::format("'{}' is the only field in '{}' that is not worked out from "
                                     "others; delete the table instead",
                                     target.display_name, def->display_name))
            .said(Said("drop.onlyTyped", names_of(target, *def))));
  }

  // The rules of the fields that stay, without those testing a field that goes.
  plan.trimmed = *def;
  std::erase_if(plan.trimmed.fields,
                [&](const FieldDef& f) { return holds(plan.dropped, f.ident); });
  // A group goes whole instead of shrinking: if a, b and c had to be unique together, keeping a
  // and c alone would be a stricter rule, and records that differ just in b would clash.
  std::erase_if(plan.trimmed.unique_together, [&](const std::vector<Identifier>& group) {
    return std::ranges::any_of(group, [&](const Identifier& m) { return holds(plan.dropped, m); });
  });
  for (const Identifier& gone : plan.dropped) {
    for (const FieldDef& reader : schema_ops::checks_using(db, *def, gone)) {
      // A reader that is itself dropped needs no new rules, and one that tests two dropped fields
      // is listed once.
      if (holds(plan.dropped, reader.ident) || holds(plan.rules_changed, reader.ident)) continue;
      plan.rules_changed.push_back(reader.ident);
    }
  }
  for (FieldDef& f : plan.trimmed.fields) {
    if (!holds(plan.rules_changed, f.ident)) continue;
    std::erase_if(f.rules,
                  [&](const Rule& r) { return !rule_stands(r, *surroundings, plan.dropped); });
  }
  // A summary is no column of the table; only a stored or calculated one, or a rule that
  // is part of the table's declaration, needs the table made again.
  plan.rebuild =
      !plan.rules_changed.empty() || std::ranges::any_of(def->fields, [&](const auto& f) {
        return holds(plan.dropped, f.ident) && !f.summarises;
      });
  // Moved out last, because the steps above still read `usage`, `def` and the surroundings.
  plan.relationships = std::move(usage->relationships);
  plan.before = std::move(*def);
  plan.around = std::move(*surroundings);
  return plan;
}

// The field rows must go first: their DELETE finds the relationship's id through
// _sys_relationships, and in the other order that lookup would match nothing.
DbResult<void> delete_relationship_rows(Database& db, const std::string& name) {
  // By name, not only through the cascade, which a connection with foreign keys off skips.
  for (const char* sql : {"DELETE FROM _sys_relationship_fields WHERE relationship IN (SELECT id "
                          "FROM _sys_relationships WHERE name = ?1)",
                          "DELETE FROM _sys_relationships WHERE name = ?1"}) {
    auto st = db.statement(sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, name);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  return {};
}

// Writes the field's whole remaining list, not a difference, so `f` has to come from the trimmed
// definition.
DbResult<void> write_rules(Database& db, const Identifier& table, const FieldDef& f) {
  auto st = db.statement(
      "UPDATE _sys_field_meta SET rules = ?3 WHERE table_ident = ?1 AND field_ident = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, f.ident.text()).bind(3, schema::rules_column(f.rules));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// The designs first (the panels and reports on a join while it is still there, then each
// dropped field's own uses, read as the tables stood), then the catalog.
DbResult<void> carry_out(Database& db, const Identifier& table, const DropPlan& plan) {
  // Expects an open transaction, since an error part of the way through returns with the earlier
  // writes already made. Each join gets a new DesignUsers, on which `uses` is called before
  // `take`.
  for (const std::string& name : plan.relationships) {
    schema_ops::DesignUsers users;
    if (auto u = users.uses(db, name); !u) return std::unexpected(u.error());
    if (auto r = users.take(db, name); !r) return r;
  }
  for (const Identifier& gone : plan.dropped) {
    if (auto r = schema_ops::clean_designs_after_drop(db, table, gone, plan.before, plan.around);
        !r)
      return r;
  }
  for (const auto& s : plan.far) {
    // The other table is described here, before its summary's catalog row is deleted further down,
    // so the definition passed on still has the field being cleaned up after.
    auto def = db.describe_table(s.table);
    if (!def) return std::unexpected(def.error());
    auto surroundings = around(db, *def);
    if (!surroundings) return std::unexpected(surroundings.error());
    if (auto r = schema_ops::clean_designs_after_drop(db, s.table, s.field, *def, *surroundings);
        !r)
      return r;
  }
  for (const Identifier& gone : plan.dropped) {
    if (auto r = catalog::delete_field_row(db, table.text(), gone.text()); !r)
      return std::unexpected(r.error());
  }
  // A summary has no column in its table, so deleting its catalog row is all the other table
  // needs; that table is not rebuilt.
  for (const auto& s : plan.far) {
    if (auto r = catalog::delete_field_row(db, s.table.text(), s.field.text()); !r)
      return std::unexpected(r.error());
  }
  for (const std::string& name : plan.relationships) {
    if (auto r = delete_relationship_rows(db, name); !r) return r;
  }
  for (const FieldDef& f : plan.trimmed.fields) {
    if (!holds(plan.rules_changed, f.ident)) continue;
    if (auto r = write_rules(db, table, f); !r) return r;
  }
  return {};
}

}  // namespace

DbResult<void> drop_field(Database& db, const Identifier& table, const Identifier& field) {
  auto plan = plan_drop(db, table, field);
  if (!plan) return std::unexpected(plan.error());
  // The rebuild makes every view again after these writes.
  const InsideRebuild inside = [&](Database& d) { return carry_out(d, table, *plan); };
  if (plan->rebuild)
    return rebuild_table_with(db, plan->trimmed, keep_every_field, std::nullopt, inside);
  // No column changes on this path, so the transaction and the views are handled here. An error
  // returns before the commit.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  if (auto r = inside(db); !r) return r;
  if (auto r = rebuild_views(db); !r) return r;
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
