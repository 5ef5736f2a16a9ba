#pragma once

// A fresh database file per test and small builders of table and field definitions.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "storage_fixture.hpp"

namespace orvan::core::testing {

inline FieldDef field(std::string ident, FieldType type, std::string display = {}) {
  FieldDef f;
  f.ident = Identifier(ident);
  f.display_name = display.empty() ? ident : display;
  f.field_type = type;
  return f;
}

inline FieldDef worked_out(std::string ident, std::string formula) {
  FieldDef f = field(std::move(ident), field_type::Text{});
  f.calculated = true;
  f.formula = std::move(formula);
  return f;
}

inline TableDef table(std::string ident, std::vector<FieldDef> fields) {
  TableDef t;
  t.ident = Identifier(ident);
  t.display_name = ident;
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].display_order = std::int64_t(i);
  t.fields = std::move(fields);
  return t;
}

// Runs `change` in a forked child on its own connection to `file`, killed with SIGKILL as
// the second record is copied into a rebuilt table; fails the test unless it died so.
inline void killed_while_copying(const fs::path& file,
                                 const std::function<void(Database&)>& change) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto opened = Database::open(file);
    if (!opened) ::_exit(2);
    static int copied = 0;
    sqlite3_update_hook(
        opened->handle(),
        [](void*, int op, const char*, const char* table, sqlite3_int64) {
          if (op == SQLITE_INSERT && std::string_view(table) == "_sys_rebuild_tmp" && ++copied == 2)
            ::kill(::getpid(), SIGKILL);
        },
        nullptr);
    change(*opened);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

class SchemaDb : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    auto made_db = Database::create(at("shop.orvan"), "Shop");
    ASSERT_TRUE(made_db) << made_db.error().text();
    db_.emplace(std::move(*made_db));
  }
  void TearDown() override {
    db_.reset();
    TempDir::TearDown();
  }

  Database& db() { return *db_; }

  // The first column of the first row of `sql`, as text; none for NULL or no row.
  std::optional<std::string> one(const std::string& sql) {
    auto st = db().statement(sql);
    if (!st) {
      ADD_FAILURE() << st.error().text();
      return std::nullopt;
    }
    auto row = st->step();
    if (!row || !*row || st->is_null(0)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0)));
  }
  std::int64_t count(const std::string& sql) { return std::stoll(one(sql).value_or("-1")); }

  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }

  std::optional<Database> db_;
};

}  // namespace orvan::core::testing
