/*
 * Turns a table definition into column and constraint SQL, then swaps the live table for a fresh
 * one built from that SQL. rebuild_table_with checks the table, picks the fields that get a column
 * and switches foreign keys off; rebuild_inner then prepares the copy lists, opens the transaction
 * and copies, drops, renames and restores. The kept fields and their identifiers travel as two
 * vectors in step, and the field pointers point into the caller's definition, which must stay
 * unchanged during the call. declaration_items shares definitions with the rebuild, so both give
 * the same text for the same fields.
 */
#include "schema_changes/rebuild.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/joined.hpp"
#include "orvan/core/users/history.hpp"
#include "schema_changes/views.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::schema_changes {

namespace {

constexpr std::string_view WORKING = "_sys_rebuild_tmp";
constexpr std::array<std::string_view, 4> AUDIT{"_created_at", "_created_by", "_updated_at",
                                                "_updated_by"};

std::string quoted_system(std::string_view name) { return fmt::format("\"{}\"", name); }

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Stops at the first failing statement and returns its error. Statements already run are not
// undone here; that is left to the surrounding transaction.
DbResult<void> run_each(Database& db, const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    if (auto r = db.execute(sql); !r) return r;
  }
  return {};
}

// Triggers on the table, by their own SQL; they go with the old table and come back on
// the new one (one that names a column no longer there fails the rebuild).
DbResult<std::vector<std::string>> triggers_of(Database& db, const Identifier& table) {
  return first_texts(
      db,
      "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?1 AND sql IS NOT "
      "NULL",
      {table.text()});
}

// The declaration: system columns, field columns, type checks, then rule checks.
DbResult<std::vector<std::string>> definitions(Database& db, const TableDef& target,
                                               const std::vector<const FieldDef*>& kept) {
  // The context for formulas and rules is built from a copy of the table without calculated or
  // left-out fields, while the loops below still walk all of `kept`.
  TableDef stored = target;
  stored.fields.clear();
  for (const FieldDef* f : kept)
    if (!f->calculated) stored.fields.push_back(*f);
  auto surroundings = around(db, stored);
  if (!surroundings) return std::unexpected(surroundings.error());

  std::vector<std::string> out = system_column_texts();
  // Type checks are gathered apart because SQLite wants every column definition before the first
  // table constraint.
  std::vector<std::string> type_checks;
  for (const FieldDef* f : kept) {
    std::string column = fmt::format("{} {}", f->ident.quoted(), sql_type(f->field_type));
    if (f->formula) {
      auto compiled = formula::compile(*f->formula, *surroundings);
      if (!compiled) return std::unexpected(formula_refusal(compiled.error()));
      // A virtual column is computed when read and holds nothing on disk, so NOT NULL, DEFAULT and
      // the type check are written only for plain fields.
      column += fmt::format(" GENERATED ALWAYS AS ({}) VIRTUAL", compiled->sql);
    } else {
      if (f->required) column += " NOT NULL";
      if (f->default_value) {
        auto sql = f->default_value->to_sql(f->field_type, f->display_name);
        if (!sql) return std::unexpected(DbError::from(sql.error()));
        column += " DEFAULT " + *sql;
      }
      if (auto check = check_expr(f->field_type, f->ident)) {
        type_checks.push_back(
            schema::constraint_clause(schema::type_check_name(target.ident, f->ident), *check));
      }
    }
    // SQLite makes the index behind UNIQUE by itself when the table is created, so it needs no
    // CREATE INDEX later.
    if (f->unique) column += " UNIQUE";
    out.push_back(std::move(column));
  }
  out.insert(out.end(), type_checks.begin(), type_checks.end());
  // A second pass, so that the rule checks of all fields come after all type checks. Generated
  // fields take part too.
  for (const FieldDef* f : kept) {
    auto rules = rule_checks(target.ident.text(), f->field_type, *f, *surroundings);
    if (!rules) return std::unexpected(rules.error());
    out.insert(out.end(), rules->begin(), rules->end());
  }
  return out;
}

// Marks each changed record: its version goes up by one (4 becomes 5), the audit columns are set
// if `audited`, and a history entry with the held and new value is written if `history`. The
// caller runs it inside the transaction, after the new table has its final name.
DbResult<void> stamp(Database& db, const TableDef& target, const Retype& retype, bool audited,
                     bool history) {
  const Identifier& t = target.ident;
  // ?2 appears in the SQL only when the table is audited, so the loop binds it under the same
  // condition.
  std::string suffix =
      audited ? fmt::format(", \"_updated_at\" = datetime('now'), \"_updated_by\" = ?2") : "";
  auto st = db.statement(fmt::format(
      "UPDATE {} SET \"_version\" = \"_version\" + 1{} WHERE \"_id\" = ?1", t.quoted(), suffix));
  if (!st) return std::unexpected(st.error());
  std::optional<Recorder> recorder;
  if (history) {
    auto r = Recorder::begin(db, t, retype.author.user_id, retype.author.name);
    if (!r) return std::unexpected(r.error());
    recorder.emplace(std::move(*r));
  }
  for (const auto& change : retype.converted.changed) {
    // One prepared statement serves all records. SQLite refuses new bindings on a statement that
    // has been stepped and not reset, so the reset comes first.
    st->reset();
    st->bind(1, change.id);
    if (audited) st->bind(2, retype.author.name);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
    if (!recorder) continue;
    if (auto r = recorder->write(change.id, retype.converted.field.text(), change.held,
                                 change.after, HistoryKind::changed);
        !r)
      return r;
  }
  if (recorder) return std::move(*recorder).finish();
  return {};
}

// Everything inside the transaction; the caller has switched foreign keys off.
DbResult<void> rebuild_inner(Database& db, const TableDef& target,
                             const std::vector<const FieldDef*>& kept,
                             const std::vector<Identifier>& names,
                             const std::optional<Retype>& retype, const InsideRebuild& inside) {
  // The history setting, the declaration and the old columns are fetched before the transaction
  // starts, so a formula that does not compile is refused before any view or table is touched.
  auto history = carries_history(db);
  if (!history) return std::unexpected(history.error());
  auto defs = definitions(db, target, kept);
  if (!defs) return std::unexpected(defs.error());
  auto old_columns = db.column_names(target.ident);
  if (!old_columns) return std::unexpected(old_columns.error());

  // A retype with no staged values needs no temp table: its column is then copied as it stands.
  // Stamping depends on `changed` instead and can still happen.
  const bool converting = retype && !retype->converted.staged.empty();
  // `columns` and `exprs` grow together: columns[i] of the new table is filled from exprs[i]. Push
  // to both or to neither, or values land in the wrong columns.
  std::vector<std::string> columns{quoted_system("_id"), quoted_system("_version")};
  std::vector<std::string> exprs{"old.\"_id\"", "old.\"_version\""};
  // One missing audit column turns audit stamping off for the whole table, but those present are
  // still copied.
  bool audited = true;
  for (auto a : AUDIT) {
    if (!contains(*old_columns, a)) {
      audited = false;
      continue;
    }
    columns.push_back(quoted_system(a));
    exprs.push_back("old." + quoted_system(a));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // SQLite refuses an INSERT that names a generated column.
    if (kept[i]->calculated) continue;
    const Identifier& name = names[i];
    bool converted = converting && name == retype->converted.field;
    // A field the old table lacks is left out of the INSERT, so SQLite fills it with its DEFAULT
    // or NULL. With old columns `name` and kept fields `name` and `city`, only `name` is copied.
    if (!converted && !contains(*old_columns, name.text())) continue;
    columns.push_back(name.quoted());
    exprs.push_back(converted ? "converted.\"v\"" : "old." + name.quoted());
  }

  const std::string t = target.ident.quoted();
  const std::string w = Identifier(std::string(WORKING)).quoted();

  // Immediate mode takes the write lock at once, so no other connection can alter the file between
  // the reads below and the swap.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  // Violations already in the file are not this rebuild's doing: only new ones refuse it.
  auto broken_before = one_integer(db, "SELECT count(*) FROM pragma_foreign_key_check()");
  if (!broken_before) return std::unexpected(broken_before.error());
  // Index and trigger texts must be read now, because DROP TABLE deletes them from the schema
  // along with the table.
  auto restore = indexes_to_restore(db, target.ident, names);
  if (!restore) return std::unexpected(restore.error());
  auto triggers = triggers_of(db, target.ident);
  if (!triggers) return std::unexpected(triggers.error());
  // Views go before the swap: RENAME reads the schema again and can fail on a view whose table has
  // just been dropped.
  if (auto r = drop_all_views(db); !r) return r;

  if (auto r = db.execute(fmt::format("DROP TABLE IF EXISTS {}", w)); !r) return r;
  if (auto r = db.execute(fmt::format("CREATE TABLE {} (\n  {}\n)", w, joined(*defs, ",\n  "))); !r)
    return r;
  if (auto r = db.execute("DROP TABLE IF EXISTS temp.converted"); !r) return r;
  if (converting) {
    if (auto r = db.execute("CREATE TEMP TABLE converted (id INTEGER PRIMARY KEY, v)"); !r)
      return r;
    auto st = db.statement("INSERT INTO temp.converted (id, v) VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    for (const auto& [id, value] : retype->converted.staged) {
      st->reset();
      st->bind(1, id);
      bind_sql(st->raw(), 2, value);
      if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
    }
  }
  // LEFT JOIN keeps records that have no staged value. With records 1, 2 and 3 and staged values
  // for 1 and 3, record 2 is still copied and gets NULL in the retyped column; an inner join would
  // lose it.
  std::string join =
      converting ? " LEFT JOIN temp.converted AS converted ON converted.id = old.\"_id\"" : "";
  // The new NOT NULL, UNIQUE and CHECK constraints are tested here against each copied record, so
  // one that breaks them fails the rebuild while the old table still exists.
  if (auto r = db.execute(fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} AS old{}", w,
                                      joined(columns, ", "), joined(exprs, ", "), t, join));
      !r)
    return r;
  if (auto r = db.execute("DROP TABLE IF EXISTS temp.converted"); !r) return r;
  // With enforcement on, dropping a table first deletes its rows, which could set off cascades in
  // other tables. Dropping the old table before the rename also keeps references elsewhere
  // pointing at the same name.
  if (auto r = db.execute(fmt::format("DROP TABLE {}", t)); !r) return r;
  if (auto r = db.execute(fmt::format("ALTER TABLE {} RENAME TO {}", w, t)); !r) return r;
  // The saved texts name the table by its final name, so they can run only after the rename.
  if (auto r = run_each(db, *restore); !r) return r;
  if (!triggers->empty()) {
    if (auto r = run_each(db, *triggers); !r) return r;
    // SQLite takes a trigger's body on trust when it is made; a rename there and back
    // makes it read every trigger against the new columns.
    if (auto r = db.execute(fmt::format("ALTER TABLE {} RENAME TO {}", t, w)); !r) return r;
    if (auto r = db.execute(fmt::format("ALTER TABLE {} RENAME TO {}", w, t)); !r) return r;
  }
  if (retype && !retype->converted.changed.empty()) {
    if (auto r = stamp(db, target, *retype, audited, *history); !r) return r;
  }
  // Runs before the views are made, so that the table's own view can be built from the catalog
  // rows written here.
  if (inside) {
    if (auto r = inside(db); !r) return r;
  }
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  for (const auto& other : *tables) {
    if (other.ident == target.ident && !inside) continue;
    if (auto r = rebuild_view(db, other.ident); !r) return r;
  }
  // The check works with enforcement off and must come before the commit, while a rollback is
  // still possible. With 2 violations before and 5 after, the refusal reports 3; an equal or lower
  // count passes.
  auto broken_after = one_integer(db, "SELECT count(*) FROM pragma_foreign_key_check()");
  if (!broken_after) return std::unexpected(broken_after.error());
  if (*broken_after > *broken_before) {
    tx->rollback();
    return std::unexpected(DbError::invalid(
        fmt::format("rebuilding '{}' would break {} relationship(s); nothing was changed",
                    target.display_name, *broken_after - *broken_before)));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

bool keep_every_field(const FieldDef&) { return true; }

DbResult<std::vector<std::string>> declaration_items(Database& db, const TableDef& table) {
  std::vector<const FieldDef*> kept;
  for (const FieldDef& f : table.fields)
    if (!f.summarises) kept.push_back(&f);
  return definitions(db, table, kept);
}

DbResult<std::vector<std::string>> indexes_to_restore(Database& db, const Identifier& table,
                                                      const std::vector<Identifier>& kept) {
  auto st = db.statement(
      "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1 AND sql IS "
      "NOT NULL");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text());
  auto indexes = all_rows<std::string, std::string>(*st);
  if (!indexes) return std::unexpected(indexes.error());
  std::vector<std::string> out;
  // An index is kept whole or not at all: one on `city` and `zip` is left out when only `city` is
  // kept. A column without a name, as in an index on an expression, fails the test as well. The
  // test for an empty list is needed because all_of is true for one.
  for (auto& [name, sql] : *indexes) {
    auto columns = db.index_columns(name);
    if (!columns) return std::unexpected(columns.error());
    bool keep =
        !columns->empty() && std::all_of(columns->begin(), columns->end(), [&](const auto& c) {
          return c && std::find(kept.begin(), kept.end(), Identifier(*c)) != kept.end();
        });
    if (keep) out.push_back(std::move(sql));
  }
  return out;
}

DbResult<void> rebuild_table_with(Database& db, const TableDef& target, const KeepField& keep,
                                  const std::optional<Retype>& retype,
                                  const InsideRebuild& inside) {
  if (auto r = refuse_system_table(target.ident.text()); !r) return r;
  auto exists = db.table_exists(target.ident.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(target.ident.text()));

  // names[i] is the identifier of kept[i]; rebuild_inner relies on this when it pairs them by
  // index.
  std::vector<const FieldDef*> kept;
  std::vector<Identifier> names;
  for (const FieldDef& f : target.fields) {
    if (f.summarises || !keep(f)) continue;
    kept.push_back(&f);
    names.push_back(f.ident);
  }

  // The earlier setting is remembered so that a connection that had enforcement off is not left
  // with it on.
  auto enforced = one_integer(db, "PRAGMA foreign_keys");
  if (!enforced) return std::unexpected(enforced.error());
  if (auto r = db.execute("PRAGMA foreign_keys = OFF"); !r) return r;
  // The result is held rather than returned at once, so that enforcement is switched back after a
  // failure too.
  auto result = rebuild_inner(db, target, kept, names, retype, inside);
  // Switching enforcement back on cannot undo a committed rebuild, so its failure is not
  // reported as the rebuild's.
  if (*enforced != 0) (void)db.execute("PRAGMA foreign_keys = ON");
  return result;
}

// Passes no converted values and no inner writes, so the table's own view is still dropped when
// this returns.
DbResult<void> rebuild_table(Database& db, const TableDef& target, const KeepField& keep) {
  return rebuild_table_with(db, target, keep, std::nullopt);
}

}  // namespace orvan::core::schema_changes
