/*
 * Adds a field to a table by the cheapest way SQLite allows. A summary gets a catalog row and no
 * column, a calculated field becomes a generated column, and a typed field is added with ALTER
 * TABLE. Where ADD COLUMN cannot take the declaration, add_by_rebuilding makes the table again.
 * Each way writes the column, if there is one, and the catalog row in the same transaction, after
 * add_field has made its checks on the definition it read at the start.
 */
#include "schema_changes/fields.hpp"

#include <fmt/core.h>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/formula/meaning.hpp"
#include "orvan/core/schema/field_limit.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "schema_changes/rebuild.hpp"
#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "orvan/core/storage/database.hpp"
#include "storage/field_catalog.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core::schema_changes {

namespace {

DbError refusal(std::string sentence, std::string_view key, Said::Params params) {
  return DbError::invalid(std::move(sentence)).said(Said(std::string(key), std::move(params)));
}

// Refuses one field more when the table's columns, its worked-out ones too, are all SQLite
// keeps in a table.
DbResult<void> at_field_limit(Database& db, const Identifier& table, std::string_view name) {
  std::string literal;
  // The name goes inside a string literal, so each quote in it is doubled: it's becomes it''s.
  for (char c : table.text()) literal += c == '\'' ? std::string("''") : std::string(1, c);
  auto columns =
      one_integer(db, fmt::format("SELECT count(*) FROM pragma_table_xinfo('{}')", literal));
  if (!columns) return std::unexpected(columns.error());
  // The program's own columns are taken off before comparing. A table already at max_fields is
  // refused, and the message gets the number it would have had, one more.
  const auto fields = static_cast<std::size_t>(*columns) - schema::system_columns::names.size();
  if (fields >= schema::max_fields) return std::unexpected(too_many_fields(name, fields + 1));
  return {};
}

// True for a fixed value; false for no default and for one worked out when a record is made, such
// as today's date. ADD COLUMN can give existing records just the first sort.
bool plain_value(const std::optional<FieldDefault>& d) {
  return d && std::holds_alternative<field_default::Value>(*d);
}

// `work` and the table's view, in one transaction.
DbResult<void> in_one_transaction(Database& db, const Identifier& table,
                                  const std::function<DbResult<void>()>& work) {
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  if (auto r = work(); !r) return r;
  // Comes after `work`, so the view is made from a catalog that already has the new field.
  if (auto r = rebuild_view(db, table); !r) return r;
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

DbResult<void> add_field(Database& db, const Identifier& table, const FieldDef& field) {
  if (auto r = refuse_system_table(table.text()); !r) return r;
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  if (def->field(field.ident) != nullptr) {
    return std::unexpected(DbError::invalid(
        fmt::format("'{}' already has a field called '{}'", table.text(), field.ident.text())));
  }
  if (schema::system_columns::is_system(field.ident.text())) {
    return std::unexpected(DbError::invalid(fmt::format("'{}' is reserved", field.ident.text())));
  }
  auto records = one_integer(db, fmt::format("SELECT count(*) FROM {}", table.quoted()));
  if (!records) return std::unexpected(records.error());
  // Existing records can be filled from a fixed value alone, so a default such as today's date is
  // refused here too. With no records, a required field needs no default.
  if (field.required && !field.formula && *records > 0 && !plain_value(field.default_value)) {
    return std::unexpected(refusal(
        fmt::format("'{}' can't be required: '{}' already has {} row(s), and there is no value "
                    "to give them. Give it a starting value, or add it optional, fill it in, "
                    "then make it required.",
                    field.display_name, def->display_name, *records),
        "schema.requiredNeedsValue",
        {{"field", field.display_name},
         {"table", def->display_name},
         {"count", std::to_string(*records)}}));
  }
  if (auto full = at_field_limit(db, table, def->display_name); !full) return full;
  auto surroundings = around(db, *def);
  if (!surroundings) return std::unexpected(surroundings.error());

  FieldType type = field.field_type;
  std::string alter =
      fmt::format("ALTER TABLE {} ADD COLUMN {} ", table.quoted(), field.ident.quoted());
  if (field.formula) {
    auto compiled = formula::compile(*field.formula, *surroundings);
    if (!compiled) return std::unexpected(formula_refusal(compiled.error()));
    if (auto fits = storable(db, *surroundings, *compiled); !fits) return fits;
    // A calculated field's type comes from its formula; the type the caller sent is not used.
    type = formula::field_type_of(compiled->kind);
    if (field.default_value) {
      return std::unexpected(refusal(
          fmt::format("'{}' is worked out from other fields, so it cannot also have a "
                      "default value — it holds what its formula works out from the moment the "
                      "record is created.",
                      field.display_name),
          "schema.formulaWithDefault", {{"field", field.display_name}}));
    }
    if (!compiled->summarises.empty()) {
      if (field.required || field.unique) {
        return std::unexpected(refusal(
            fmt::format("'{}' summarises other records, so it cannot be required or unique — it "
                        "is whatever those records add up to.",
                        field.display_name),
            "schema.summaryRequired", {{"field", field.display_name}}));
      }
      // A summary makes no column: its catalog row and the remade view are the whole change.
      return in_one_transaction(db, table,
                                [&] { return record_field(db, table.text(), field, type); });
    }
    if (field.required) {
      return std::unexpected(refusal(
          fmt::format("'{}' is worked out from other fields, so it cannot also be required.",
                      field.display_name),
          "schema.formulaRequired", {{"field", field.display_name}}));
    }
    // Must be VIRTUAL, because SQLite's ADD COLUMN refuses a STORED generated column.
    alter += fmt::format("{} GENERATED ALWAYS AS ({}) VIRTUAL", sql_type(type), compiled->sql);
  } else {
    alter += sql_type(type);
    if (field.required) {
      // ADD COLUMN refuses NOT NULL without a default. The table is empty here, since the check
      // above turned away one with records, so the rebuild has no record to fill.
      if (!field.default_value) return add_by_rebuilding(db, *def, field, type);
      alter += " NOT NULL";
    }
    if (field.default_value) {
      auto sql = db.default_sql(*field.default_value, field.ident, type, field.display_name);
      if (!sql) return std::unexpected(sql.error());
      alter += " DEFAULT " + *sql;
    }
    if (auto check = check_expr(type, field.ident)) alter += fmt::format(" CHECK ({})", *check);
    // ADD COLUMN does not take defaults such as CURRENT_TIMESTAMP or an expression in brackets, so
    // the ALTER text built so far is dropped and the table is rebuilt. default_sql has already had
    // its chance to refuse.
    if (field.default_value && !plain_value(field.default_value))
      return add_by_rebuilding(db, *def, field, type);
  }
  return in_one_transaction(db, table, [&]() -> DbResult<void> {
    if (auto r = db.execute(alter); !r) return r;
    // ADD COLUMN cannot declare UNIQUE, so an index does the work. Its creation fails if existing
    // records share a value, for example two records both given the starting value 5; the error
    // returns before the commit, so the new column is not kept either.
    if (field.unique) {
      auto name = index_name(db, table, {field.ident}, "unique");
      if (!name) return std::unexpected(name.error());
      if (auto r = db.execute(fmt::format("CREATE UNIQUE INDEX {} ON {} ({})", name->quoted(),
                                          table.quoted(), field.ident.quoted()));
          !r)
        return r;
    }
    return record_field(db, table.text(), field, type);
  });
}

// Relies on add_field's checks and makes none itself. The field is put at the end of a copy of the
// definition, and its catalog row is written by the callback, within the rebuild.
DbResult<void> add_by_rebuilding(Database& db, const TableDef& table, const FieldDef& field,
                                 const FieldType& type) {
  TableDef target = table;
  FieldDef added = field;
  added.field_type = type;
  target.fields.push_back(added);
  return rebuild_table_with(
      db, target, keep_every_field, std::nullopt, [&](Database& d) -> DbResult<void> {
        // The copy gave every record the default; only records made
        // from now on start out with it.
        if (!field.required && field.default_value) {
          // A required field is left out of this: its column would refuse NULL, and with a default
          // of this sort it gets here just when the table has no records.
          if (auto r = d.execute(fmt::format("UPDATE {} SET {} = NULL", table.ident.quoted(),
                                             field.ident.quoted()));
              !r)
            return r;
        }
        return record_field(d, table.ident.text(), field, type);
      });
}

}  // namespace orvan::core::schema_changes
