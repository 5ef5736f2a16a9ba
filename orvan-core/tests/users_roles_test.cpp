/*
 * Checks how roles are listed and described, how their rights on tables add up for a user, and how
 * grants are stored or refused. The fixture makes two tables, and the tests shape the rows of
 * `_sys_permissions` behind each role before calling the code under test, then read the result or
 * the stored row back. An administrator role has every right whatever its rows say, while other
 * roles depend on them. A second fixture adds apps, whose grants spread one set of rights over
 * several tables and must succeed or fail as a whole.
 */
#include <gtest/gtest.h>

#include "orvan/core/designs/apps.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/roles.hpp"
#include "users_fixture.hpp"

namespace orvan::core::testing {
namespace {

class Roles : public PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    // Making a table also gives the `User` role a row with all four rights on it; tests that need
    // `User` without rights drop that row first.
    make_table("accounts", "Accounts",
               {field("balance", field_type::Integer{}, "Balance"),
                field("owner", field_type::Text{}, "Owner")});
    make_table("notes", "Notes", {field("body", field_type::Text{}, "Body")});
  }
  std::vector<std::string> names() {
    auto roles = list_roles(db());
    EXPECT_TRUE(roles);
    std::vector<std::string> out;
    for (const auto& r : *roles) out.push_back(r.name);
    return out;
  }
  std::optional<std::string> stored(const std::string& column, const std::string& role,
                                    const std::string& table) {
    // `column` goes into the query as it is, so a caller may pass an SQL expression. Joining the
    // four flags with `||` gives one text in the order read, create, update, delete: read alone is
    // "1000". A NULL in the column comes back as no value.
    return one("SELECT " + column + " FROM _sys_permissions WHERE role_id = " +
               std::to_string(role_id(role)) + " AND table_ident = " + sql_literal(table));
  }
  static constexpr TablePermissions READ{true, false, false, false};
  static constexpr TablePermissions ALL{true, true, true, true};
};

TEST_F(Roles, ListAdministratorsFirstThenByNameByteByByte) {
  auto roles = list_roles(db());
  ASSERT_TRUE(roles);
  ASSERT_EQ(roles->size(), 2u);
  EXPECT_EQ((*roles)[0], (Role{1, "Administrator", true}));
  EXPECT_EQ((*roles)[1], (Role{2, "User", false}));
  // Byte order puts capitals before small letters, so `Zed` comes ahead of `alpha`.
  for (auto n : {"beta", "Alpha", "Zed", "alpha"}) add_role(n);
  EXPECT_EQ(names(), (std::vector<std::string>{"Administrator", "Alpha", "User", "Zed", "alpha",
                                               "beta"}));
}

TEST_F(Roles, DescribeGivesAGrantForEveryTable) {
  // With its row gone, `notes` must still appear in the description, with all four rights false.
  drop_row("User", "notes");
  set_row("User", "accounts", "rc", "Balance > 0", R"({"owner":"hidden"})");
  auto user = describe_role(db(), "User");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(json::to_text(*user),
            R"({"role":{"id":2,"name":"User","is_admin":false},"grants":[)"
            R"({"table":"accounts","display_name":"Accounts","permissions":{"read":true,"create":true,"update":false,"delete":false},"filter":"Balance > 0","field_access":{"owner":"hidden"}},)"
            R"({"table":"notes","display_name":"Notes","permissions":{"read":false,"create":false,"update":false,"delete":false},"filter":null,"field_access":{}}]})");
  auto back = json::from_text<RoleDef>(json::to_text(*user));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, *user);

  // An administrator role's stored rows never show.
  set_row("Administrator", "accounts", "r", "Balance > 5", R"({"owner":"hidden"})");
  auto admin = describe_role(db(), "Administrator");
  ASSERT_TRUE(admin);
  for (const auto& g : admin->grants) {
    EXPECT_EQ(g.permissions, ALL) << g.table.text();
    EXPECT_FALSE(g.filter);
    EXPECT_TRUE(g.field_access.empty());
  }
}

TEST_F(Roles, DescribeRefusesUnknownNamesAndUnreadableFieldAccess) {
  // Role names match exactly: another case or a trailing blank is a different name, and the error
  // repeats the name just as it was given.
  for (std::string name : {"user", "User ", ""}) {
    auto r = describe_role(db(), name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(said_key(r.error()), "people.noSuchRole");
    EXPECT_EQ(r.error().message()->params.at("role"), name);
    EXPECT_EQ(r.error().text(), "there is no role called '" + name + "'");
  }
  // The text is valid JSON but a list and not an object, so the whole description fails. This
  // error has text only: `message()` is null and must be checked before its params are read.
  set_row("User", "notes", "r", std::nullopt, R"(["body"])");
  auto broken = describe_role(db(), "User");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with(
      "the field access rules for 'User' on 'Notes' cannot be read ("))
      << broken.error().text();
  EXPECT_EQ(broken.error().message(), nullptr);
}

TEST_F(Roles, JsonRequiresItsMembersAndDefaultsTheOptionalOnes) {
  auto grant = json::from_text<TableGrant>(
      R"({"display_name":"A","table":"a","extra":[1],"permissions":{"read":true,"create":false,"update":false,"delete":true}})");
  ASSERT_TRUE(grant) << grant.error().message;
  EXPECT_FALSE(grant->filter);
  EXPECT_TRUE(grant->field_access.empty());
  EXPECT_TRUE(grant->permissions.delete_);
  const std::vector<std::pair<std::string_view, std::string_view>> refused = {
      {R"({"id":1,"name":"x"})", "missing field `is_admin`"},
      {R"({"id":1,"name":"x","is_admin":true,"id":2})", "duplicate field `id`"},
      {R"({"id":1,"name":"x","is_admin":1})", "invalid type: integer `1`, expected a boolean"},
  };
  // Only the start of each message is compared, so whatever the parser adds after it is free to
  // change.
  for (const auto& [text, message] : refused) {
    auto r = json::from_text<Role>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with(message)) << r.error().message;
  }
  // Here `grants` and `permissions` are missing, and unlike `filter` and `field_access` they have
  // no default.
  EXPECT_FALSE(json::from_text<RoleDef>(R"({"role":{"id":1,"name":"x","is_admin":true}})"));
  EXPECT_FALSE(json::from_text<TableGrant>(R"({"table":"a","display_name":"A"})"));
}

TEST_F(Roles, RightsAreTheUnionOfTheUsersRoles) {
  add_role("Readers");
  add_role("Updaters");
  add_role("Owners", true);
  // Leaves `plain` with no row on accounts, so its empty rights there stand beside the full
  // default ones on notes.
  drop_row("User", "accounts");
  set_row("Readers", "accounts", "r");
  set_row("Updaters", "accounts", "u");
  auto both = add_user("both", {"Readers", "Updaters"});
  auto owner = add_user("owner", {"Owners"});
  auto nobody = add_user("nobody", {});
  auto plain = add_user("plain", {"User"});
  sql("CREATE TABLE loose (_id INTEGER PRIMARY KEY)");  // no grant row for anyone

  struct Case {
    std::int64_t user;
    std::string table;
    TablePermissions want;
  };
  // `both` gets read from one role and update from the other. The administrator has all rights
  // even on `loose`, which has no grant rows, and the unknown user 9999 gets no rights and no
  // error.
  for (const auto& c : std::vector<Case>{
           {both, "accounts", {true, false, true, false}},
           {owner, "accounts", ALL},
           {owner, "loose", ALL},
           {nobody, "accounts", {}},
           {plain, "accounts", {}},
           {plain, "notes", ALL},  // the default grant of a new table
           {9999, "notes", {}},
       }) {
    auto got = permissions(db(), c.user, Identifier(c.table));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << "user " << c.user << " on " << c.table;
  }
}

TEST_F(Roles, GrantStoresTheTrimmedFilterAndTheCompactMap) {
  // The map is given with `owner` first, but the stored text has `balance` first, in identifier
  // order.
  FieldAccessMap access{{Identifier("owner"), FieldAccess::read_only},
                        {Identifier("balance"), FieldAccess::hidden}};
  ASSERT_TRUE(grant(db(), "User", Identifier("accounts"), READ, " Balance > 0 ", access));
  EXPECT_EQ(stored("row_filter", "User", "accounts"), "Balance > 0");
  EXPECT_EQ(stored("field_access", "User", "accounts"), R"({"balance":"hidden","owner":"read_only"})");
  EXPECT_EQ(stored("can_read || can_create || can_update || can_delete", "User", "accounts"),
            "1000");

  // A grant replaces the whole row: no filter, nothing held back, no right at all.
  ASSERT_TRUE(grant(db(), "User", Identifier("accounts"), {}, "   ", {}));
  EXPECT_EQ(stored("row_filter", "User", "accounts"), std::nullopt);
  EXPECT_EQ(stored("field_access", "User", "accounts"), std::nullopt);
  EXPECT_EQ(stored("can_read || can_create || can_update || can_delete", "User", "accounts"),
            "0000");
  ASSERT_TRUE(grant(db(), "User", Identifier("accounts"), ALL, std::nullopt, {}));
  EXPECT_EQ(stored("can_read || can_create || can_update || can_delete", "User", "accounts"),
            "1111");
  // An administrator role is not refused; its row is written.
  ASSERT_TRUE(grant(db(), "Administrator", Identifier("notes"), READ, std::nullopt, {}));
  EXPECT_EQ(stored("can_read", "Administrator", "notes"), "1");
}

TEST_F(Roles, GrantRefusesInItsOrderAndWritesNothing) {
  FieldAccessMap stray{{Identifier("colour"), FieldAccess::hidden}};
  struct Case {
    const char* role;
    const char* table;
    std::optional<std::string> filter;
    FieldAccessMap access;
    std::string why;  // the Said key, or the text when there is none
  };
  // Each case removes the fault that stopped the one before, which fixes the order of the checks:
  // the table, whether the filter can be read, whether it is a test (`Balance + 1` gives a
  // number), the fields, and last the role. `Nobody` is wrong in all five, yet only the last case
  // reports it.
  for (const auto& c : std::vector<Case>{
           {"Nobody", "missing", "Balance >", stray, "no table named 'missing'"},
           {"Nobody", "accounts", "Balance +", stray, "filter.wontDo"},
           {"Nobody", "accounts", "Balance + 1", stray, "filter.notTest"},
           {"Nobody", "accounts", "Balance > 0", stray, "people.noSuchField"},
           {"Nobody", "accounts", "Balance > 0", {}, "people.noSuchRole"},
       }) {
    auto r = grant(db(), c.role, Identifier(c.table), READ, c.filter, c.access);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(said_key(r.error()).empty() ? r.error().text() : said_key(r.error()), c.why);
  }
  // With a role that exists, the stray field alone is enough to refuse, and the row has to keep
  // its four rights.
  auto r = grant(db(), "User", Identifier("accounts"), READ, std::nullopt, stray);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "there is no field 'colour' in 'Accounts' to set access on");
  EXPECT_EQ(r.error().message()->params,
            (std::map<std::string, std::string>{{"field", "colour"}, {"table", "Accounts"}}));
  EXPECT_TRUE(r.error().is<db_error::Said>());
  EXPECT_EQ(stored("can_read || can_create || can_update || can_delete", "User", "accounts"),
            "1111")
      << "the default grant is untouched";
}

TEST_F(Roles, GrantAcceptsAFieldTheTableOnceUsed) {
  FieldAccessMap old{{Identifier("colour"), FieldAccess::hidden}};
  sql("INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, kind) "
      "VALUES ('accounts', 1, 'colour', '2026-01-01 00:00:00', 'Ann', 'changed')");
  // `accounts` has no field `colour`, so the history row alone makes the name acceptable. This
  // grant must come before the history is deleted, because the row it stores is what lets the next
  // one pass.
  ASSERT_TRUE(grant(db(), "User", Identifier("accounts"), READ, std::nullopt, old));
  EXPECT_EQ(stored("field_access", "User", "accounts"), R"({"colour":"hidden"})");
  // Named in a role's stored field access only (the same role's own row counts).
  sql("DELETE FROM _sys_history");
  ASSERT_TRUE(grant(db(), "User", Identifier("accounts"), READ, std::nullopt, old));
  // Never used on this table: refused.
  FieldAccessMap never{{Identifier("shade"), FieldAccess::read_only}};
  EXPECT_FALSE(grant(db(), "User", Identifier("accounts"), READ, std::nullopt, never));
}

class Apps : public Roles {
 protected:
  void SetUp() override {
    Roles::SetUp();
    // Sales shows `notes` before `accounts`, and the rollback test counts on that order. `Clerks`
    // gets a row on accounts only, so granting the app to it has to change one row and add
    // another.
    sql("INSERT INTO _sys_apps (id, name, position) VALUES (1, 'Sales', 0), (2, 'Empty', 1)");
    sql("INSERT INTO _sys_app_tables (app_id, table_ident, position) "
        "VALUES (1, 'notes', 0), (1, 'accounts', 1)");
    add_role("Clerks");
    set_row("Clerks", "accounts", "r", "Balance > 0", R"({"owner":"hidden"})");
  }
};

TEST_F(Apps, GrantAppSetsRightsAndKeepsFiltersAndFieldAccess) {
  TablePermissions rcu{true, true, true, false};
  // The app is found despite the outer blanks and the different case. The new rights replace the
  // old ones, but the filter and field access on accounts stay.
  ASSERT_TRUE(grant_app(db(), "Clerks", " sALES ", rcu));
  EXPECT_EQ(stored("can_read || can_create || can_update || can_delete", "Clerks", "accounts"),
            "1110");
  EXPECT_EQ(stored("row_filter", "Clerks", "accounts"), "Balance > 0");
  EXPECT_EQ(stored("field_access", "Clerks", "accounts"), R"({"owner":"hidden"})");
  EXPECT_EQ(stored("can_read || can_create || can_update || can_delete", "Clerks", "notes"),
            "1110");
  EXPECT_EQ(stored("row_filter IS NULL AND field_access IS NULL", "Clerks", "notes"), "1");
}

TEST_F(Apps, GrantAppRefusals) {
  // The search ignores outer blanks, yet the error gives the name as typed. For an app that is
  // found but has no tables, the text uses the stored name: `empty` becomes `Empty`.
  auto none = grant_app(db(), "Clerks", " Shop ", ALL);
  ASSERT_FALSE(none);
  EXPECT_EQ(said_key(none.error()), "apps.noSuch");
  EXPECT_EQ(none.error().message()->params.at("name"), " Shop ");
  EXPECT_EQ(none.error().text(), "there is no app called ' Shop '");

  auto empty = grant_app(db(), "Clerks", "empty", ALL);
  ASSERT_FALSE(empty);
  EXPECT_EQ(said_key(empty.error()), "apps.nothingToGrant");
  EXPECT_EQ(empty.error().text(), "the app 'Empty' shows no tables, so there is nothing to grant");

  auto role = grant_app(db(), "Nobody", "Sales", ALL);
  ASSERT_FALSE(role);
  EXPECT_EQ(said_key(role.error()), "people.noSuchRole");
  EXPECT_EQ(stored("can_create", "Clerks", "accounts"), "0");
}

TEST_F(Apps, AFailingTableLeavesEveryTableOfTheAppAsItWas) {
  // A trigger makes the second table's write fail after the first has been written.
  sql("CREATE TRIGGER no_accounts BEFORE UPDATE ON _sys_permissions "
      "WHEN NEW.table_ident = 'accounts' BEGIN SELECT RAISE(ABORT, 'held'); END");
  // The trigger fires on updates only, so the role must already have a row on accounts, as `User`
  // does by default. `READ` would set `can_create` on notes to 0; finding 1 afterwards shows that
  // the first write was undone.
  auto r = grant_app(db(), "User", "Sales", READ);
  ASSERT_FALSE(r);
  EXPECT_EQ(stored("can_create", "User", "notes"), "1") << "notes was rolled back";
}

TEST_F(Roles, RolesNotSeeingAllOfAFarTable) {
  make_table("lines", "Lines", {field("qty", field_type::Integer{}, "Qty"),
                                field("cost", field_type::Integer{}, "Cost")});
  // Each name tells how the role stands towards `lines`, except the last, which cannot read
  // `accounts` and so is never a candidate. The letters in front keep the expected lists in name
  // order.
  for (auto n : {"a-open", "b-readonly", "c-hidden", "d-filter", "e-norow", "f-noread",
                 "g-broken", "h-cannot-read-near"})
    add_role(n);
  // Has no row on `lines` or `notes`, and is still not reported, because an administrator sees
  // everything.
  add_role("Owners", true);
  for (auto n : {"a-open", "b-readonly", "c-hidden", "d-filter", "e-norow", "f-noread",
                 "g-broken", "Owners"})
    set_row(n, "accounts", "r");
  set_row("h-cannot-read-near", "accounts", "c");
  set_row("a-open", "lines", "r");
  set_row("b-readonly", "lines", "r", std::nullopt, R"({"cost":"read_only"})");
  set_row("c-hidden", "lines", "r", std::nullopt, R"({"cost":"hidden"})");
  set_row("d-filter", "lines", "r", "Qty > 1");
  set_row("f-noread", "lines", "cud");
  set_row("g-broken", "lines", "r", std::nullopt, "[1]");
  set_row("h-cannot-read-near", "lines", "c");
  drop_row("User", "accounts");  // User holds no reading right on the near table

  // A candidate is reported if it falls short on at least one far table, and once even if it falls
  // short on both, as `c-hidden` does.
  auto names = roles_not_seeing_all_of(db(), Identifier("accounts"),
                                       {Identifier("lines"), Identifier("notes")});
  ASSERT_TRUE(names) << names.error().text();
  // notes: only User has a default row there; every other candidate has none.
  EXPECT_EQ(*names, (std::vector<std::string>{"a-open", "b-readonly", "c-hidden", "d-filter",
                                              "e-norow", "f-noread", "g-broken"}));
  // With `notes` gone, `a-open` and `b-readonly` drop out, since a read-only field can still be
  // seen. A hidden field, a filter, a missing row, no right to read and unreadable field access
  // each count as not seeing all.
  auto lines_only = roles_not_seeing_all_of(db(), Identifier("accounts"), {Identifier("lines")});
  ASSERT_TRUE(lines_only);
  EXPECT_EQ(*lines_only, (std::vector<std::string>{"c-hidden", "d-filter", "e-norow", "f-noread",
                                                   "g-broken"}));
  auto nothing = roles_not_seeing_all_of(db(), Identifier("accounts"), {});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace orvan::core::testing
