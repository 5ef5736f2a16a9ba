/*
 * Runs the account functions against a new database for each test: creating, listing, changing and
 * deleting users, with their roles and passwords. An account is spread over two tables, _sys_users
 * and _sys_user_roles, so several tests count rows by SQL to see that both are written and removed
 * together. Refusals are checked by their message key, often by their text too, and by what they
 * leave unchanged in the database.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvan/core/json/codec.hpp"
#include "storage_fixture.hpp"
#include "orvan/core/users/accounts.hpp"

namespace orvan::core {
namespace {

class Accounts : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // The optional puts off opening the database until the base set-up has run.
    db_.emplace(made("people.orvanta"));
  }
  Database& db() { return *db_; }
  // Each account made here has the password "password1" and a name built from the login, so "bob"
  // is listed as "Person bob". A refused creation fails the test and gives 0.
  std::int64_t add(const std::string& login, const std::string& role = "User") {
    auto id = create_user(db(), login, "Person " + login, "password1", role);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id.value_or(0);
  }
  std::int64_t count(const std::string& sql) {
    auto st = db().statement(sql);
    // row() also moves the statement to its first row, so it has to come before integer(0).
    EXPECT_TRUE(st && st->row());
    return st->integer(0).value_or(-1);
  }
  std::optional<Database> db_;
};

TEST_F(Accounts, CreatedAccountsAreStoredTrimmedAndListedByName) {
  // Login and name lose the blanks and tabs around them, but the password is taken as typed: its
  // two spaces at either end are part of it.
  auto id = create_user(db(), "  ann ", " Ann Lee\t", "  spaced  ", "Administrator");
  ASSERT_TRUE(id) << id.error().text();
  add("bob");
  auto users = list_users(db());
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 2u);
  // "Ann Lee" sorts before "Person bob", which puts ann at index 0.
  EXPECT_EQ((*users)[0], (User{*id, "ann", "Ann Lee", true, true, "Administrator"}));
  EXPECT_EQ((*users)[1].role, "User");
  EXPECT_FALSE((*users)[1].is_admin);
  // The outer result tells whether the check could be made, the inner bool whether the password
  // matched.
  auto ok = verify_user_password(db(), *id, "  spaced  ");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_FALSE(*verify_user_password(db(), *id, "spaced"));
  EXPECT_EQ(json::to_text((*users)[0]),
            fmt::format(R"({{"id":{},"login":"ann","display_name":"Ann Lee","is_active":true,)"
                        R"("is_admin":true,"role":"Administrator"}})",
                        *id));
}

TEST_F(Accounts, RefusalsOfCreateUser) {
  // Stored with a capital C, so that the clashes with "clerk" and "CLERK" below show that logins
  // are compared without regard to ASCII case.
  add("Clerk");
  struct Case {
    const char* login;
    const char* name;
    const char* password;
    const char* role;
    const char* key;
    const char* text;
  } cases[] = {
      {" \t", "A", "password1", "User", "people.needsLogin", "a user needs a login name"},
      {"a", "  ", "password1", "User", "people.needsName", "a user needs a name"},
      // seven characters, twelve bytes
      {"a", "A", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9" "ab", "User", "people.shortPassword",
       "a password needs at least 8 characters"},
      {"a", "A", "password1", "User ", "people.noSuchRole", "there is no role called 'User '"},
      // the role is looked at before the login
      {"clerk", "A", "password1", "Nobody", "people.noSuchRole", "there is no role called 'Nobody'"},
      {"clerk", "A", "password1", "User", "people.loginTaken",
       "a user with the login 'Clerk' already exists"},
  };
  // Length is counted in characters: by bytes, the third case would pass with 12 although it has
  // only 7 characters. Role names are compared exactly, so the trailing space makes "User " an
  // unknown role.
  for (const auto& c : cases) {
    auto r = create_user(db(), c.login, c.name, c.password, c.role);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(testing::said_key(r.error()), c.key);
    EXPECT_EQ(r.error().text(), c.text);
  }
  auto taken = create_user(db(), "CLERK", "A", "password1", "User");
  ASSERT_FALSE(taken);
  // The message carries the login as it is stored, not as it was typed.
  EXPECT_EQ(taken.error().message()->params.at("login"), "Clerk");
  EXPECT_EQ(count("SELECT count(*) FROM _sys_users"), 1);
}

TEST_F(Accounts, EightCharactersOfMixedWidthAndNonAsciiCaseAreAccepted) {
  // Four two-byte letters and "abcd" make exactly 8 characters, the shortest length accepted. The
  // logins Ä and ä do not clash, because case is ignored for ASCII letters only.
  EXPECT_TRUE(create_user(db(), "\xC3\x84", "A", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F" "abcd", "User"));
  EXPECT_TRUE(create_user(db(), "\xC3\xA4", "B", "password1", "User"));
}

TEST_F(Accounts, AccountAndRoleAreWrittenTogether) {
  // A role row that cannot be written takes the account back with it.
  ASSERT_TRUE(db().execute("CREATE TRIGGER no_roles BEFORE INSERT ON _sys_user_roles "
                           "BEGIN SELECT RAISE(ABORT, 'no roles today'); END"));
  // RAISE(ABORT) undoes just the failing INSERT. Removing the account written before it needs a
  // rollback around both steps.
  auto r = create_user(db(), "ann", "Ann", "password1", "User");
  ASSERT_FALSE(r);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_users"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_user_roles"), 0);
}

TEST_F(Accounts, ChangesOfAnAccountAndTheirRefusals) {
  auto id = add("ann");
  ASSERT_TRUE(set_user_active(db(), id, false));
  // Setting the state an account already has is not an error.
  ASSERT_TRUE(set_user_active(db(), id, false));
  // The second member follows set_user_active() and the third the role, independently: a
  // switched-off administrator is {true, false, true}.
  EXPECT_EQ(*user_standing(db(), id), (Standing{true, false, false}));
  ASSERT_TRUE(set_user_role(db(), id, "Administrator"));
  EXPECT_EQ(*user_standing(db(), id), (Standing{true, false, true}));
  EXPECT_EQ(role_of(db(), id), "Administrator");
  // A new role replaces the old row instead of adding a second one.
  EXPECT_EQ(count("SELECT count(*) FROM _sys_user_roles"), 1);

  auto bad_role = set_user_role(db(), id, "administrator");
  ASSERT_FALSE(bad_role);
  EXPECT_EQ(testing::said_key(bad_role.error()), "people.noSuchRole");
  EXPECT_EQ(role_of(db(), id), "Administrator");

  ASSERT_TRUE(set_password(db(), id, "new password"));
  EXPECT_TRUE(*verify_user_password(db(), id, "new password"));
  auto short_one = set_password(db(), id, "short");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(testing::said_key(short_one.error()), "people.shortPassword");
  EXPECT_TRUE(*verify_user_password(db(), id, "new password"));

  std::int64_t gone = id + 100;
  // An UPDATE or DELETE that matches no row is no error in SQL, so each function has to notice the
  // unknown id itself. Password and role are valid here, leaving the id as the only fault.
  for (auto r : {set_password(db(), gone, "password1"), set_user_active(db(), gone, true),
                 set_user_role(db(), gone, "User"), delete_user(db(), gone)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::said_key(r.error()), "people.noSuchUser");
    EXPECT_EQ(r.error().text(), fmt::format("there is no user with the number {}", gone));
    EXPECT_EQ(r.error().message()->params.at("id"), std::to_string(gone));
  }
}

TEST_F(Accounts, ADeletedAccountIsGoneAndItsIdNeverComesBack) {
  auto id = add("ann");
  auto stamp = user_stamp(db(), id);
  // The outer result says that the query ran, the inner optional that the account exists.
  ASSERT_TRUE(stamp && *stamp);
  EXPECT_EQ((*stamp)->size(), 19u);
  ASSERT_TRUE(delete_user(db(), id));
  EXPECT_EQ(count("SELECT count(*) FROM _sys_user_roles"), 0);
  EXPECT_EQ(*user_stamp(db(), id), std::nullopt);
  // Asking after a deleted account is not an error: it gives a default Standing, and its old
  // password simply does not match.
  EXPECT_EQ(*user_standing(db(), id), Standing{});
  EXPECT_FALSE(*verify_user_password(db(), id, "password1"));
  // By default SQLite hands out the highest existing rowid plus one, which would give the freed id
  // to the next account. Anything still holding the old id would then mean somebody else.
  EXPECT_GT(add("ann"), id);
}

TEST_F(Accounts, AnAccountWithoutRoleRowsListsWithAnEmptyRole) {
  auto id = add("ann", "Administrator");
  // Removes the role behind the functions' back to get an account with no role row.
  ASSERT_TRUE(db().execute("DELETE FROM _sys_user_roles"));
  auto users = list_users(db());
  ASSERT_TRUE(users);
  // The account must still be listed; an inner join with the roles table would drop it.
  EXPECT_EQ((*users)[0].role, "");
  EXPECT_FALSE((*users)[0].is_admin);
  EXPECT_EQ(role_of(db(), id), "");
  EXPECT_FALSE(*is_admin(db(), id));
}

}  // namespace
}  // namespace orvan::core
