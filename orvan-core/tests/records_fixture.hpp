#pragma once

// A fresh database file per test with user tables made the way the program makes them:
// the system columns first, one column per field with its named type check, and the
// catalog rows that `describe_table` reads back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/records/row.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "storage/field_catalog.hpp"
#include "orvan/core/storage/statement.hpp"
#include "storage_fixture.hpp"

namespace orvan::core::testing {

inline FieldDef field(const std::string& ident, const std::string& name, FieldType type) {
  FieldDef f;
  f.ident = Identifier(ident);
  f.display_name = name;
  f.field_type = type;
  return f;
}

// One field and, when given, the column's SQL after its name in place of the usual one.
struct Column {
  Column(FieldDef d, std::optional<std::string> s = std::nullopt)
      : def(std::move(d)), sql(std::move(s)) {}
  FieldDef def;
  std::optional<std::string> sql;
};

class RecordsFile : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("r.crv"));
  }
  void TearDown() override {
    db_.reset();
    TempDir::TearDown();
  }
  Database& db() { return *db_; }
  fs::path file() const { return at("r.crv"); }

  void table(const std::string& ident, const std::string& display, std::vector<Column> columns,
             bool audit = true) {
    std::string sql = "CREATE TABLE " + Identifier(ident).quoted() +
                      " (\"_id\" INTEGER PRIMARY KEY, \"_version\" INTEGER NOT NULL DEFAULT 0";
    if (audit) {
      sql += ", \"_created_at\" TEXT, \"_created_by\" TEXT, \"_updated_at\" TEXT, \"_updated_by\" TEXT";
    }
    for (const Column& c : columns) {
      sql += ", " + c.def.ident.quoted() + " ";
      if (c.sql) {
        sql += *c.sql;
        continue;
      }
      sql += std::string(sql_type(c.def.field_type));
      if (c.def.required) sql += " NOT NULL";
      if (c.def.unique) sql += " UNIQUE";
      if (auto check = check_expr(c.def.field_type, c.def.ident)) {
        sql += " CONSTRAINT " +
               schema::type_check_name(Identifier(ident), c.def.ident).quoted() + " CHECK (" +
               *check + ")";
      }
    }
    sql += ")";
    run(db(), sql);
    run(db(), "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES (" +
                  sql_literal(ident) + ", " + sql_literal(display) + ")");
    std::int64_t order = 0;
    for (Column& c : columns) {
      c.def.display_order = order++;
      auto r = record_field(db(), ident, c.def, c.def.field_type);
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
  }

  std::optional<Database> db_;
};

// `texts` over "SELECT … " joined with "|" per row by SQLite itself.
inline std::string one(Database& db, const std::string& sql) {
  auto all = texts(db, sql);
  return all.empty() ? "<none>" : all.front();
}

}  // namespace orvan::core::testing
