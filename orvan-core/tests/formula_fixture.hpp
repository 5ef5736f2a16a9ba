#pragma once

// Tables to compile formulas against, and a real SQLite table to run what they compile to.

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/formula/formula.hpp"

namespace orvan::core::formula::testing {

inline FieldDef field(std::string ident, std::string display, FieldType type) {
  FieldDef f;
  f.ident = Identifier(std::move(ident));
  f.display_name = std::move(display);
  f.field_type = type;
  return f;
}

inline FieldDef worked_out(std::string ident, std::string display, FieldType type,
                           std::string formula) {
  FieldDef f = field(std::move(ident), std::move(display), type);
  f.calculated = true;
  f.formula = std::move(formula);
  return f;
}

inline TableDef table(std::string ident, std::string display, std::vector<FieldDef> fields) {
  TableDef t;
  t.ident = Identifier(std::move(ident));
  t.display_name = std::move(display);
  t.fields = std::move(fields);
  return t;
}

inline Around around(TableDef t) {
  Around a;
  a.table = std::move(t);
  return a;
}

// The fields most tests use: price and tax are amounts of scale 2 and 4, rate is a number,
// qty and count whole numbers, due and start dates, name text, done yes or no.
inline TableDef orders() {
  return table(
      "orders", "Orders",
      {field("price", "Price", field_type::Decimal{2}), field("tax", "Tax", field_type::Decimal{4}),
       field("rate", "Rate", field_type::Number{}), field("qty", "Qty", field_type::Integer{}),
       field("count", "Count", field_type::Integer{}), field("due", "Due", field_type::Date{}),
       field("start", "Start", field_type::Date{}), field("name", "Name", field_type::Text{}),
       field("done", "Done", field_type::Boolean{}), field("at", "At", field_type::Timestamp{}),
       field("clock", "Clock", field_type::Time{}), field("note", "Note", field_type::Memo{})});
}

// What SQLite gives back.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::map<std::string, Cell>;

inline std::string shown(const Cell& c) {
  struct Show {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(std::int64_t v) const { return fmt::format("integer {}", v); }
    std::string operator()(double v) const { return fmt::format("real {}", v); }
    std::string operator()(const std::string& v) const { return fmt::format("text '{}'", v); }
  };
  return std::visit(Show{}, c);
}

// One in-memory database holding one STRICT table made from a table definition, in which
// compiled SQL is run over rows put in by the test.
class Sheet {
 public:
  explicit Sheet(const TableDef& def) : def_(def) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK) throw std::runtime_error("no database");
    db_.reset(raw);
    std::string ddl =
        fmt::format("CREATE TABLE {} (\"_id\" INTEGER PRIMARY KEY", def.ident.quoted());
    for (const auto& f : def.fields) {
      ddl += fmt::format(", {} {}", f.ident.quoted(), sql_type(f.field_type));
    }
    ddl += ") STRICT";
    exec(ddl);
  }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string m = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(m + " in " + sql);
    }
  }

  // Puts in one record holding the given values (fields not named stay NULL); gives its id.
  std::int64_t add(const Row& values) {
    std::string cols = "\"_id\"";
    std::string marks = "NULL";
    for (const auto& [name, _] : values) {
      cols += ", " + Identifier(name).quoted();
      marks += ", ?";
    }
    auto stmt =
        prepare(fmt::format("INSERT INTO {} ({}) VALUES ({})", def_.ident.quoted(), cols, marks));
    int i = 1;
    for (const auto& [_, v] : values) bind(stmt.get(), i++, v);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) throw std::runtime_error(error());
    return sqlite3_last_insert_rowid(db_.get());
  }

  // The value of `sql` for the record `id`; a failing statement throws with SQLite's text.
  Cell value(const std::string& sql, std::int64_t id) {
    auto stmt =
        prepare(fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?", sql, def_.ident.quoted()));
    sqlite3_bind_int64(stmt.get(), 1, id);
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) throw std::runtime_error(error());
    return read(stmt.get(), 0);
  }

  // The value of `sql` over one record holding `values`.
  Cell over(const std::string& sql, const Row& values) { return value(sql, add(values)); }

  Cell scalar(const std::string& sql) {
    auto stmt = prepare(sql);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) throw std::runtime_error(error());
    return read(stmt.get(), 0);
  }

  std::string error() const { return sqlite3_errmsg(db_.get()); }
  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  struct Finaliser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finaliser>;

  Statement prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(error() + " in " + sql);
    }
    return Statement(raw);
  }

  static void bind(sqlite3_stmt* s, int i, const Cell& v) {
    if (std::holds_alternative<std::monostate>(v))
      sqlite3_bind_null(s, i);
    else if (auto* n = std::get_if<std::int64_t>(&v))
      sqlite3_bind_int64(s, i, *n);
    else if (auto* d = std::get_if<double>(&v))
      sqlite3_bind_double(s, i, *d);
    else {
      const auto& t = std::get<std::string>(v);
      sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
  }

  static Cell read(sqlite3_stmt* s, int col) {
    switch (sqlite3_column_type(s, col)) {
      case SQLITE_NULL:
        return std::monostate{};
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(s, col));
      case SQLITE_FLOAT:
        return sqlite3_column_double(s, col);
      default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
      }
    }
  }

  TableDef def_;
  std::unique_ptr<sqlite3, Closer> db_;
};

inline Cell null() { return std::monostate{}; }
inline Cell whole(std::int64_t v) { return v; }
inline Cell real(double v) { return v; }
inline Cell text(std::string v) { return v; }

// The overflow guard around a whole-number or amount result.
inline std::string guarded(const std::string& sql) {
  return fmt::format("(CASE WHEN typeof({0}) = 'integer' THEN {0} END)", sql);
}

// Compiles against the usual table, failing the test on a refusal.
inline Compiled compiled(const std::string& formula, const Around& a = around(orders())) {
  auto c = compile(formula, a);
  if (!c) {
    ADD_FAILURE() << formula << " was refused: " << c.error().message << " at " << c.error().at;
    return Compiled{};
  }
  return *c;
}

// The refusal of a formula that must not compile.
inline FormulaError refusal(const std::string& formula, const Around& a = around(orders())) {
  auto c = compile(formula, a);
  if (c) {
    ADD_FAILURE() << formula << " compiled to " << c->sql;
    return FormulaError{};
  }
  return c.error();
}

}  // namespace orvan::core::formula::testing
