#pragma once

// A fresh in-memory SQLite database per test, for running the SQL the schema builds.

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "orvan/core/value.hpp"

namespace orvan::core::testing {

class Scratch {
 public:
  Scratch() {
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    db_.reset(raw);
  }

  // Runs the statements; gives SQLite's message when one fails, else nothing.
  std::optional<std::string> exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error);
    std::optional<std::string> out;
    if (rc != SQLITE_OK) out = error ? error : "failed";
    sqlite3_free(error);
    return out;
  }

  // Runs one statement with `value` bound to ?1; gives SQLite's message when it fails.
  std::optional<std::string> run(const std::string& sql, const SqlValue& value) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return std::string(sqlite3_errmsg(db_.get()));
    }
    bind_sql(stmt, 1, value);
    int rc = sqlite3_step(stmt);
    std::optional<std::string> out;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) out = sqlite3_errmsg(db_.get());
    sqlite3_finalize(stmt);
    return out;
  }

  // The first column of the first row of a query.
  SqlValue one(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return SqlNull{};
    SqlValue out = SqlNull{};
    if (sqlite3_step(stmt) == SQLITE_ROW) out = column_sql(stmt, 0);
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* db() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace orvan::core::testing
