/*
 * Makes a new user table together with its catalog rows, and holds the refusals and lookups that
 * go with it. A description is first turned into a CREATE TABLE statement, which also settles the
 * type of each field, a formula's type being that of its result. The statement, the table's row,
 * the permissions and the field rows are then written in one transaction, so the table and its
 * description appear together.
 */
#include "orvan/core/schema_changes/tables.hpp"

#include <fmt/core.h>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/formula/meaning.hpp"
#include "orvan/core/schema/field_limit.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/joined.hpp"
#include "schema_changes/views.hpp"
#include "storage/catalog.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::schema_changes {

// Makes the message and tests nothing; the caller compares the count with the limit.
DbError too_many_fields(std::string_view table, std::size_t count) {
  return DbError::invalid(
      fmt::format("'{}' would have {} fields, more than the {} a table can hold.", table, count,
                  schema::max_fields),
      Said("schema.tooManyFields", {{"table", std::string(table)},
                                    {"count", std::to_string(count)},
                                    {"limit", std::to_string(schema::max_fields)}}));
}

// The formula's own message is kept, and its Said goes along when it has one.
DbError formula_refusal(const formula::FormulaError& e) {
  auto error = DbError::invalid(e.message);
  if (e.said) return std::move(error).said(*e.said);
  return error;
}

// The pointer leads into `table`, so it holds only while that description lives and its fields
// stay as they are.
DbResult<const FieldDef*> field_in(const TableDef& table, const Identifier& field) {
  if (const FieldDef* f = table.field(field)) return f;
  return std::unexpected(DbError::invalid(fmt::format("there is no field '{}' in '{}'",
                                                      field.text(), table.ident.text()))
                             .said(Said("schema.noSuchField",
                                        {{"field", field.text()}, {"table", table.ident.text()}})));
}

// These stand before the user's fields in the statement table_sql builds. The names are already
// quoted, so the texts go in unchanged.
const std::vector<std::string>& system_column_texts() {
  static const std::vector<std::string> texts{
      "\"_id\" INTEGER PRIMARY KEY", "\"_version\" INTEGER NOT NULL DEFAULT 0",
      "\"_created_at\" TEXT",        "\"_created_by\" TEXT",
      "\"_updated_at\" TEXT",        "\"_updated_by\" TEXT"};
  return texts;
}

DbResult<void> refuse_system_table(std::string_view name) {
  if (!schema::system_tables::is_system(name)) return {};
  return std::unexpected(
      DbError::invalid(fmt::format("'{}' is a name the program keeps for its own use", name))
          .said(Said("schema.systemName", {{"name", std::string(name)}})));
}

// Parts are gathered in the order system columns, fields, type checks, rule checks. `types`, when
// given, is filled only on success, with one entry per field in the order of the fields.
DbResult<std::string> table_sql(Database& db, const TableDef& table,
                                std::vector<FieldType>* types) {
  // Formulas are compiled against `plain`, which has no formula fields, so a formula finds neither
  // itself nor another formula there. Rules are checked against `whole`, where formula fields are
  // present.
  formula::Around plain;
  plain.table = table;
  std::erase_if(plain.table.fields, [](const FieldDef& f) { return f.formula.has_value(); });
  formula::Around whole;
  whole.table = table;

  std::vector<std::string> columns = system_column_texts();
  std::vector<std::string> checks;
  std::vector<FieldType> remembered;
  for (const FieldDef& field : table.fields) {
    if (schema::system_columns::is_system(field.ident.text())) {
      return std::unexpected(
          DbError::invalid(
              fmt::format("'{}' is a name the program keeps for its own use", field.ident.text()))
              .said(Said("schema.systemName", {{"name", field.ident.text()}})));
    }
    // Starts as the declared type; for a formula, the kind of its result replaces it below, and
    // the column is declared with that.
    FieldType type = field.field_type;
    std::optional<formula::Compiled> compiled;
    if (field.formula) {
      auto c = formula::compile(*field.formula, plain);
      if (!c) return std::unexpected(formula_refusal(c.error()));
      if (auto fits = storable(db, plain, *c); !fits) return std::unexpected(fits.error());
      type = formula::field_type_of(c->kind);
      compiled = std::move(*c);
      if (field.default_value) {
        return std::unexpected(
            DbError::invalid(
                fmt::format(
                    "'{}' is worked out from other fields, so it cannot also have a default "
                    "value — it holds what its formula works out from the moment the record is "
                    "created.",
                    field.display_name))
                .said(Said("schema.formulaWithDefault", {{"field", field.display_name}})));
      }
    }
    std::string column = fmt::format("{} {}", field.ident.quoted(), sql_type(type));
    if (!compiled) {
      if (field.required) column += " NOT NULL";
      if (field.default_value) {
        auto sql = db.default_sql(*field.default_value, field.ident, type, field.display_name);
        if (!sql) return std::unexpected(sql.error());
        column += " DEFAULT " + *sql;
      }
      // The check is set aside and not added to the column, because it becomes a named table
      // constraint and SQL wants those after all the columns.
      if (auto check = check_expr(type, field.ident)) {
        checks.push_back(
            schema::constraint_clause(schema::type_check_name(table.ident, field.ident), *check));
      }
    } else {
      // A VIRTUAL column is worked out when it is read and takes no space in the record. It gets
      // no type check, as nothing is entered into it.
      column += fmt::format(" GENERATED ALWAYS AS ({}) VIRTUAL", compiled->sql);
      if (field.required) {
        return std::unexpected(
            DbError::invalid(
                fmt::format("'{}' is worked out from other fields, so it cannot also be required.",
                            field.display_name))
                .said(Said("schema.formulaRequired", {{"field", field.display_name}})));
      }
    }
    if (field.unique) column += " UNIQUE";
    columns.push_back(std::move(column));
    remembered.push_back(type);
  }
  columns.insert(columns.end(), checks.begin(), checks.end());
  // A second pass, so that rule checks follow the last column and the type checks. remembered[i]
  // belongs to fields[i] because the first pass adds exactly one type for each field or returns.
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    auto rules = rule_checks(table.ident.text(), remembered[i], table.fields[i], whole);
    if (!rules) return std::unexpected(rules.error());
    columns.insert(columns.end(), rules->begin(), rules->end());
  }
  if (types != nullptr) *types = std::move(remembered);
  return fmt::format("CREATE TABLE {} (\n  {}\n)", table.ident.quoted(), joined(columns, ",\n  "));
}

DbResult<void> create_table(Database& db, const TableDef& table) {
  if (auto r = refuse_system_table(table.ident.text()); !r) return r;
  if (table.fields.empty()) {
    return std::unexpected(
        DbError::invalid("a table needs at least one field").said(Said("schema.tableNeedsField")));
  }
  if (table.fields.size() > schema::max_fields)
    return std::unexpected(too_many_fields(table.display_name, table.fields.size()));
  auto exists = db.table_exists(table.ident.text());
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return std::unexpected(DbError(db_error::TableExists{table.ident.text()}));

  std::vector<FieldType> types;
  // Built before the transaction opens, so a refused formula, default or rule ends the call with
  // nothing written and no write lock taken.
  auto sql = table_sql(db, table, &types);
  if (!sql) return std::unexpected(sql.error());

  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  if (auto r = db.execute(*sql); !r) return r;
  // Rows that still stand under this name would otherwise pass to the new table, old permissions
  // among them.
  for (const char* clear : {"DELETE FROM _sys_table_meta WHERE table_ident = ?1",
                            "DELETE FROM _sys_permissions WHERE table_ident = ?1"}) {
    auto st = db.statement(clear);
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.ident.text());
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  if (auto r = catalog::insert_table_row(db, table.ident.text(), table.display_name); !r) {
    return std::unexpected(r.error());
  }
  {
    // Each role that is not an administrator starts with all four rights on the table;
    // administrator roles get no row here.
    auto st = db.statement(
        "INSERT INTO _sys_permissions (role_id, table_ident, can_read, can_create, can_update, "
        "can_delete) SELECT id, ?1, 1, 1, 1, 1 FROM _sys_roles WHERE is_admin = 0");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.ident.text());
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    // Given the settled type and not the declared one, so the catalog describes a formula field by
    // what its formula yields.
    if (auto r = record_field(db, table.ident.text(), table.fields[i], types[i]); !r) return r;
  }
  // The returns above leave before this commit, so a failing step does not keep a table with half
  // its catalog rows.
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace orvan::core::schema_changes
