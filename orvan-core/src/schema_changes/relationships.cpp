/*
 * Stores and deletes joins between two tables in the catalog. Saving checks the definition against
 * both tables, turns away a second join over the same fields, writes one parent row and its field
 * pairs in a transaction, then reads the result back. Deleting first gathers what depends on the
 * join, and either refuses or takes those dependants along before the rows go and the views are
 * made again. Both functions begin their own transaction, so the caller must have none open.
 */
#include "schema_changes/relationships.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/joined.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/readers.hpp"
#include "storage/catalog.hpp"

namespace orvan::core::schema_changes {

namespace {

// A summary field that counts across a relationship, with the names a refusal shows.
struct SummaryAcross {
  // The identifiers say which field row delete_relationship removes; the two names below serve
  // only the refusal text.
  Identifier table;
  Identifier field;
  std::string table_name;
  std::string field_name;
};

// What follows a relationship and would be left broken without it: the summaries, then
// the designs above the schema that the caller asked about. Reports that read through it
// join them once reports are kept.
struct Uses {
  std::vector<SummaryAcross> summaries;
  std::vector<SaidItem> designs;
  // Also true for a join that is not listed, since nothing is gathered for it.
  bool empty() const { return summaries.empty() && designs.empty(); }
};

// The summary fields that count across `name`, with the names a refusal shows.
DbResult<std::vector<SummaryAcross>> summaries_named(Database& db, std::string_view name) {
  auto found = schema_ops::summaries_across(db, name);
  if (!found) return std::unexpected(found.error());
  std::vector<SummaryAcross> out;
  for (auto& s : *found) {
    // A table that cannot be described fails the whole gathering, so a delete never goes ahead on
    // a partial list.
    auto def = db.describe_table(s.table);
    if (!def) return std::unexpected(def.error());
    // Worked out before the push_back below, which moves `s.field` away.
    std::string field = schema_ops::shown_name(*def, s.field);
    out.push_back(
        SummaryAcross{std::move(s.table), std::move(s.field), def->display_name, std::move(field)});
  }
  return out;
}

// Builds the refusal in two matching forms, plain text and keyed items, with summaries before
// designs. Call it with at least one use: the wording turns on the count, so one use gives "Delete
// that first" and two give "Delete those first", with the uses parted by "; ".
DbError in_use(std::string_view name, const Uses& uses) {
  std::vector<std::string> sentences;
  std::vector<SaidItem> items;
  for (const auto& s : uses.summaries) {
    sentences.push_back(
        fmt::format("'{}' on {} counts records through it", s.field_name, s.table_name));
    items.push_back(
        SaidItem{sentences.back(),
                 Said("join.use.summary", {{"field", s.field_name}, {"table", s.table_name}})});
  }
  for (const auto& d : uses.designs) {
    sentences.push_back(d.text);
    items.push_back(d);
  }
  const std::string uses_text = joined(sentences, "; ");
  return DbError::invalid(sentences.size() == 1
                              ? fmt::format("'{}' is still in use: {}. Delete that first, or "
                                            "delete it together with the join.",
                                            name, uses_text)
                              : fmt::format("'{}' is still in use: {}. Delete those first, or "
                                            "delete them together with the join.",
                                            name, uses_text))
      .said(Said("join.inUse", {{"name", std::string(name)}}).list("uses", std::move(items)));
}

// Runs one statement whose only parameter is ?1, the name. The number of rows touched is not
// looked at, so a name that matches nothing is a success.
DbResult<void> run_with_name(Database& db, std::string_view sql, std::string_view name) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

DbResult<Related> save_relationship(Database& db, const Relationship& given) {
  // The program's own tables never take part in a join.
  if (auto r = refuse_system_table(given.from.table.text()); !r) return std::unexpected(r.error());
  if (auto r = refuse_system_table(given.to.table.text()); !r) return std::unexpected(r.error());
  auto from = db.describe_table(given.from.table);
  if (!from) return std::unexpected(from.error());
  auto to = db.describe_table(given.to.table);
  if (!to) return std::unexpected(to.error());
  // From check() on, the function reads `copy` and not `given`, so whatever check() leaves in it
  // is what gets compared, stored and looked up again.
  Relationship copy = given;
  if (auto r = copy.check(*from, *to); !r) return std::unexpected(r.error());

  // The twin is looked for before the transaction begins, so this refusal has nothing to undo.
  auto listed = list_relationships(db);
  if (!listed) return std::unexpected(listed.error());
  if (const Related* twin = twin_of(*listed, copy)) {
    return std::unexpected(
        DbError::invalid(
            fmt::format(
                "'{}' already joins '{}' to '{}' on those fields. One join is enough: a formula or "
                "a panel can use '{}' — or rename it, if the name is what you want to change.",
                twin->name, from->display_name, to->display_name, twin->name))
            .said(Said(
                "join.twin",
                {{"twin", twin->name}, {"from", from->display_name}, {"to", to->display_name}})));
  }

  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  {
    // Replacing is a delete followed by an insert, so a replaced join need not keep its id. For a
    // new name the delete matches nothing.
    auto st = db.statement("DELETE FROM _sys_relationships WHERE name = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, copy.name);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  std::int64_t id = 0;
  if (auto r = catalog::insert_relationship_row(db, copy.name, copy.from.table.text(),
                                                copy.to.table.text());
      !r) {
    return std::unexpected(r.error());
  }
  // Must be read straight after the parent insert: SQLite keeps one last rowid per connection, and
  // the pair inserts below would overwrite it.
  id = sqlite3_last_insert_rowid(db.handle());
  // Taking the shorter length keeps `i` inside both lists. Two fields on each side give rows at
  // positions 0 and 1.
  std::size_t pairs = std::min(copy.from.fields.size(), copy.to.fields.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto st = db.statement(
        "INSERT INTO _sys_relationship_fields (relationship, position, from_field, to_field) "
        "VALUES (?1, ?2, ?3, ?4)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id)
        .bind(2, static_cast<std::int64_t>(i))
        .bind(3, copy.from.fields[i].text())
        .bind(4, copy.to.fields[i].text());
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));

  // This read comes after the commit, so an error from here on does not undo the save.
  auto again = list_relationships(db);
  if (!again) return std::unexpected(again.error());
  if (const Related* r = named(*again, copy.name)) return *r;
  return std::unexpected(DbError::invalid("the relationship was not stored"));
}

DbResult<void> delete_relationship(Database& db, std::string_view name, bool take_dependants,
                                   RelationshipUsers* users) {
  Uses uses;
  // Decides whether dependants are looked for at all. When false, `uses` stays empty and both
  // steps that take dependants along are passed over.
  const bool followed = relationship(db, name).has_value();
  if (followed) {
    auto summaries = summaries_named(db, name);
    if (!summaries) return std::unexpected(summaries.error());
    uses.summaries = std::move(*summaries);
    // With no `users` given, designs are not asked about, so they neither block the delete nor go
    // with it.
    if (users) {
      auto designs = users->uses(db, name);
      if (!designs) return std::unexpected(designs.error());
      uses.designs = std::move(*designs);
    }
    if (!uses.empty() && !take_dependants) return std::unexpected(in_use(name, uses));
  }

  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  // The list has entries here only when `take_dependants` is set, as the check above returned
  // otherwise.
  for (const auto& s : uses.summaries) {
    if (auto r = catalog::delete_field_row(db, s.table.text(), s.field.text()); !r)
      return std::unexpected(r.error());
  }
  // take() is called with the transaction open, so what it writes through `db` is kept or dropped
  // with the rest.
  if (followed && users && !uses.designs.empty()) {
    if (auto r = users->take(db, name); !r) return r;
  }
  // The pairs go by name too, not only by the cascade, which a connection with foreign
  // keys switched off would skip.
  if (auto r = run_with_name(db,
                             "DELETE FROM _sys_relationship_fields WHERE relationship IN (SELECT "
                             "id FROM _sys_relationships WHERE name = ?1)",
                             name);
      !r)
    return r;
  // Has to follow the pair delete, whose subquery finds the id through the row removed here.
  if (auto r = run_with_name(db, "DELETE FROM _sys_relationships WHERE name = ?1", name); !r)
    return r;
  // Made again once the join and its summaries are out of the catalog, and before the commit, so a
  // view that cannot be built stops the whole delete.
  if (auto r = rebuild_views(db); !r) return r;
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
