#include "storage/field_catalog.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "formula/formula.hpp"
#include "storage/database.hpp"

namespace orvan::core {

DbResult<void> record_field(Database& db, std::string_view table, const FieldDef& field,
                            const FieldType& type) {
  auto st = db.statement(
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json, "
      "display_order, "
      "formula, rules, formatting) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table)
      .bind(2, field.ident.text())
      .bind(3, field.display_name)
      .bind(4, type_tag(type))
      .bind(5, type_json(type))
      .bind(6, field.display_order)
      .bind(7, field.formula)
      .bind(8, schema::rules_column(field.rules))
      .bind(9, schema::formatting_column(field.formatting));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

DbResult<std::vector<std::string>> rule_checks(std::string_view table, const FieldType& type,
                                               const FieldDef& field,
                                               const formula::Around& around) {
  FieldDef column = field;
  column.field_type = type;
  Identifier table_ident{std::string(table)};
  std::vector<std::string> clauses;
  for (std::size_t n = 0; n < column.rules.size(); ++n) {
    auto check = column.rules[n].to_sql(column, around);
    if (!check) return std::unexpected(DbError::invalid(check.error()));
    clauses.push_back(schema::constraint_clause(
        schema::rule_constraint_name(table_ident, column.ident, n), *check));
  }
  return clauses;
}

DbResult<std::string> Database::default_sql(const FieldDefault& value, const Identifier& field,
                                            const FieldType& type, std::string_view display_name) {
  if (auto refused = value.check(type, display_name))
    return std::unexpected(DbError::invalid(*refused));
  // An expression is evaluated below; it must be one harmless expression before that.
  if (const auto* e = std::get_if<field_default::Expression>(&value)) {
    if (auto safe = schema::check_default_sql(e->sql); !safe) {
      return std::unexpected(DbError::invalid(
          fmt::format("'{}' cannot start out as {}: {}.", display_name, e->sql, safe.error())));
    }
  }
  auto sql = value.to_sql(type, display_name);
  if (!sql) return std::unexpected(DbError::from(sql.error()));
  auto condition = check_expr(type, field);
  if (!condition) return *sql;

  auto st =
      statement(fmt::format("SELECT {} FROM (SELECT {} AS {})", *condition, *sql, field.quoted()));
  if (!st) return std::unexpected(st.error());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  if (st->column_type(0) == SQLITE_INTEGER && st->integer(0).value_or(0) == 1) return *sql;
  return std::unexpected(
      DbError::invalid(
          fmt::format("'{}' cannot hold that, so it cannot start out as it either.", display_name))
          .said(Said("default.cannotHold", {{"field", std::string(display_name)}})));
}

}  // namespace orvan::core
