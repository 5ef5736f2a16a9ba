#pragma once

// A fresh in-memory table of people per test, set up as the program's connections are
// (the collation and SQL functions registered, double-quoted strings refused), and the
// table's description as the find translation sees it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core::testing {

inline FieldDef field(std::string ident, std::string display, FieldType type) {
  FieldDef f;
  f.ident = Identifier(std::move(ident));
  f.display_name = std::move(display);
  f.field_type = type;
  return f;
}

// name, city: text; age: integer; tags: text holding several of red, green, reddish,
// blue; price: an amount with two places; notes: memo; score: number; born: date;
// member: yes or no.
inline TableDef people_table() {
  TableDef t;
  t.ident = Identifier("people");
  t.display_name = "People";
  t.fields.push_back(field("name", "Name", field_type::Text{}));
  t.fields.push_back(field("city", "City", field_type::Text{std::uint32_t{40}}));
  t.fields.push_back(field("age", "Age", field_type::Integer{}));
  FieldDef tags = field("tags", "Tags", field_type::Text{});
  tags.rules.push_back(rule::OneOf{
      {Value::text("red"), Value::text("green"), Value::text("reddish"), Value::text("blue")},
      true});
  t.fields.push_back(tags);
  t.fields.push_back(field("price", "Price", field_type::Decimal{2}));
  t.fields.push_back(field("notes", "Notes", field_type::Memo{}));
  t.fields.push_back(field("score", "Score", field_type::Number{}));
  t.fields.push_back(field("born", "Born", field_type::Date{}));
  t.fields.push_back(field("member", "Member", field_type::Boolean{}));
  return t;
}

class PeopleDb : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
    ASSERT_TRUE(harden_reading(db_.get()).has_value());
    exec(
        "CREATE TABLE people (_id INTEGER PRIMARY KEY, name TEXT, city TEXT, age INTEGER, "
        "tags TEXT, price INTEGER, notes TEXT, score REAL, born TEXT, member INTEGER) STRICT");
  }

  void exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
  }

  // Adds a record with `column` set to `value` (a SQL literal) and gives its id.
  std::int64_t add(const std::string& column, const std::string& value) {
    exec("INSERT INTO people (" + column + ") VALUES (" + value + ")");
    return sqlite3_last_insert_rowid(db_.get());
  }

  // The ids the selection finds, in id order.
  std::vector<std::int64_t> ids(const Where& where, const std::string& order = "\"_id\"") {
    std::string sql = "SELECT \"_id\" FROM \"people\"";
    if (where.clause) sql += " WHERE " + *where.clause;
    sql += " ORDER BY " + order;
    return select_ids(sql, where.params);
  }

  std::vector<std::int64_t> select_ids(const std::string& sql,
                                       const std::vector<SqlValue>& params) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::int64_t> out;
    int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_.get()) << "\n" << sql;
    if (rc != SQLITE_OK) return out;
    for (std::size_t i = 0; i < params.size(); ++i)
      bind_sql(stmt, static_cast<int>(i + 1), params[i]);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_.get()) << "\n" << sql;
    sqlite3_finalize(stmt);
    return out;
  }

  // The ids a find written as JSON selects; fails the test when it does not translate.
  std::vector<std::int64_t> found(const std::string& find_json) {
    auto find = json::from_text<Find>(find_json);
    EXPECT_TRUE(find.has_value()) << find_json << ": " << find.error().message;
    if (!find) return {};
    auto where = find->to_sql(table_);
    EXPECT_TRUE(where.has_value()) << find_json << ": " << where.error().text();
    if (!where) return {};
    return ids(*where);
  }

  sqlite3* db() const { return db_.get(); }

  TableDef table_ = people_table();

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// One criterion as a find of one request.
inline std::string one(const std::string& criterion, bool omit = false) {
  return std::string(R"({"requests":[{"criteria":[)") + criterion +
         "],\"omit\":" + (omit ? "true" : "false") + "}]}";
}

}  // namespace orvan::core::testing
