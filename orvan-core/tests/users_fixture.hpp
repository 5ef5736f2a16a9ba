#pragma once

// A fresh database file per test with user tables made the way the program makes them
// (with the default grants of every non-administrator role), roles, accounts written
// straight into the rows (no password hashing), and grant rows set by SQL.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core::testing {

class PeopleDb : public SchemaDb {
 protected:
  // A table of the given fields (display names as given, identifiers lower-cased).
  void make_table(const std::string& ident, const std::string& display,
                  std::vector<FieldDef> fields) {
    TableDef t = table(ident, std::move(fields));
    t.display_name = display;
    auto r = schema_changes::create_table(db(), t);
    ASSERT_TRUE(r) << r.error().text();
  }
  // A summary field's catalog row (it has no column of its own).
  void add_summary(const std::string& table_ident, const std::string& ident,
                   const std::string& display, const std::string& formula, std::int64_t order) {
    FieldDef f = field(ident, field_type::Integer{}, display);
    f.summarises = true;
    f.formula = formula;
    f.display_order = order;
    auto r = record_field(db(), table_ident, f, f.field_type);
    ASSERT_TRUE(r) << r.error().text();
  }
  std::int64_t add_role(const std::string& name, bool admin = false) {
    sql("INSERT INTO _sys_roles (name, is_admin) VALUES (" + sql_literal(name) + ", " +
        (admin ? "1" : "0") + ")");
    return count("SELECT id FROM _sys_roles WHERE name = " + sql_literal(name));
  }
  std::int64_t role_id(const std::string& name) {
    return count("SELECT id FROM _sys_roles WHERE name = " + sql_literal(name));
  }
  // An account holding the named roles.
  std::int64_t add_user(const std::string& login, const std::vector<std::string>& roles) {
    sql("INSERT INTO _sys_users (login, display_name) VALUES (" + sql_literal(login) + ", " +
        sql_literal(login) + ")");
    std::int64_t id = count("SELECT id FROM _sys_users WHERE login = " + sql_literal(login));
    for (const auto& r : roles)
      sql("INSERT INTO _sys_user_roles (user_id, role_id) VALUES (" + std::to_string(id) + ", " +
          std::to_string(role_id(r)) + ")");
    return id;
  }
  // Sets the whole grant row of a role on a table; rights as "rcud" letters.
  void set_row(const std::string& role, const std::string& table, const std::string& rights,
               std::optional<std::string> filter = std::nullopt,
               std::optional<std::string> access = std::nullopt) {
    auto has = [&](char c) { return rights.find(c) != std::string::npos ? "1" : "0"; };
    auto text = [](const std::optional<std::string>& t) {
      return t ? sql_literal(*t) : std::string("NULL");
    };
    sql("INSERT OR REPLACE INTO _sys_permissions (role_id, table_ident, can_read, can_create, "
        "can_update, can_delete, row_filter, field_access) VALUES (" +
        std::to_string(role_id(role)) + ", " + sql_literal(table) + ", " + has('r') + ", " +
        has('c') + ", " + has('u') + ", " + has('d') + ", " + text(filter) + ", " +
        text(access) + ")");
  }
  void drop_row(const std::string& role, const std::string& table) {
    sql("DELETE FROM _sys_permissions WHERE role_id = " + std::to_string(role_id(role)) +
        " AND table_ident = " + sql_literal(table));
  }
};

}  // namespace orvan::core::testing
