/*
 * Writes a field's catalog row and works out the SQL that its rules and default value need in the
 * table definition. Rules become named CHECK clauses. A default passes through several stages in
 * default_sql: a check against the field type, a trial in a scratch in-memory database if it is an
 * expression, and last a test against the condition the type puts on its column. The order
 * matters, because an expression is evaluated on the real connection only after the earlier stages
 * have accepted it.
 */
#include "storage/field_catalog.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <memory>

#include "orvan/core/formula/formula.hpp"
#include "formula/rule_check.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

DbResult<void> record_field(Database& db, std::string_view table, const FieldDef& field,
                            const FieldType& type) {
  // The type is a separate argument and is what gets recorded, whatever field.field_type says. It
  // is stored both as a tag and as JSON; read_description rebuilds the type from the JSON.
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
  // Works on a copy, so the rules are checked against the given type while the caller's field
  // keeps its own.
  FieldDef column = field;
  column.field_type = type;
  Identifier table_ident{std::string(table)};
  std::vector<std::string> clauses;
  for (std::size_t n = 0; n < column.rules.size(); ++n) {
    auto check = formula::rule_check(column.rules[n], column, around);
    if (!check) return std::unexpected(DbError::invalid(check.error()));
    // The rule's index goes into the constraint name, which ties each clause to its place in the
    // list; reordering the rules changes which name belongs to which rule.
    clauses.push_back(schema::constraint_clause(
        schema::rule_constraint_name(table_ident, column.ident, n), *check));
  }
  return clauses;
}

namespace {

struct CloseScratch {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// An expression default tried where it will stand: the DEFAULT of a column of the field's
// type in a scratch table on a connection set up as every connection to a file is (so the
// schema is untrusted and double quotes name columns), and one record made with it. SQLite
// judges a DEFAULT only there: when the table is made, and at every insert after it.
DbResult<void> try_in_place(const std::string& sql, std::string_view written, const FieldType& type,
                            std::string_view display_name) {
  auto refused = [&](std::string why) {
    return std::unexpected(DbError::invalid(
        fmt::format("'{}' cannot start out as {}: {}.", display_name, written, why)));
  };
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed;
    // closing a null one does nothing.
    sqlite3_close(raw);
    return std::unexpected(DbError(SqliteError::code_only(SQLITE_CANTOPEN)));
  }
  std::unique_ptr<sqlite3, CloseScratch> db(raw);
  // Must come before the trial, or the scratch connection would accept expressions that a
  // connection to a real file refuses.
  if (auto r = harden_reading(db.get()); !r) return std::unexpected(r.error());
  char* error = nullptr;
  // STRICT makes SQLite refuse a value of the wrong type instead of storing it: a text default
  // such as 'abc' in an INTEGER column fails at the insert. The insert is needed because creating
  // the table does not evaluate the default.
  std::string batch = fmt::format(
      "CREATE TABLE scratch (\"_id\" INTEGER PRIMARY KEY, \"x\" {} DEFAULT {}) STRICT;"
      "INSERT INTO scratch DEFAULT VALUES;",
      sql_type(type), sql);
  int rc = sqlite3_exec(db.get(), batch.c_str(), nullptr, nullptr, &error);
  // Copied before the buffer is freed, since the tests below still read it.
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  if (rc == SQLITE_OK) return {};
  // The causes are told apart by SQLite's English wording, so these phrases must match what the
  // library reports; an unmatched message falls to the general refusal at the end.
  if (message.find("is not constant") != std::string::npos) {
    return refused("a default cannot read a field; text in a default goes between single quotes");
  }
  if (message.find("unsafe use of") != std::string::npos) {
    return refused(
        fmt::format("a database file does not let a default call that function ({})", message));
  }
  if (message.find("cannot store") != std::string::npos) {
    return refused(fmt::format("it does not give what the field holds ({})", message));
  }
  return refused(fmt::format("it is not an expression a default can hold ({})", message));
}

}  // namespace

// Returns the SQL text for a DEFAULT clause, or an error worded with the field's display name.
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
  // Only expressions get the trial; other kinds of default rely on the check and conversion above.
  if (const auto* e = std::get_if<field_default::Expression>(&value)) {
    if (auto tried = try_in_place(*sql, e->sql, type, display_name); !tried)
      return std::unexpected(tried.error());
  }
  // Without a condition the type puts no further limit on its values, so the default is accepted
  // as it is.
  auto condition = check_expr(type, field);
  if (!condition) return *sql;

  // The inner SELECT gives the default the field's own name, so the condition can be used
  // unchanged. For a field "x" with the condition "x" > 0 and default 5, it asks whether "x" > 0
  // where "x" is 5, and gets 1.
  auto st =
      statement(fmt::format("SELECT {} FROM (SELECT {} AS {})", *condition, *sql, field.quoted()));
  if (!st) return std::unexpected(st.error());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  // Only the integer 1 passes. A NULL result is refused here, although a CHECK constraint in
  // SQLite would let it through.
  if (st->column_type(0) == SQLITE_INTEGER && st->integer(0).value_or(0) == 1) return *sql;
  return std::unexpected(
      DbError::invalid(
          fmt::format("'{}' cannot hold that, so it cannot be its default value either.",
                      display_name))
          .said(Said("default.cannotHold", {{"field", std::string(display_name)}})));
}

}  // namespace orvan::core
