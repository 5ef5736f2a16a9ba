/*
 * Exercises the engine's commands on accounts, roles, grants, devices, history and sign-ins by
 * sending JSON as different callers and checking what comes back. The fixture prepares one table
 * with four records, an administrator and a clerk, and the tests then run commands as one of these
 * callers or as the host. A result is judged by its key or response kind, by the notices raised
 * since a sequence number taken just before the command, and by leases and rows read back
 * afterwards. That number must therefore be read before the command it measures. Some tests write
 * to the system tables directly to reach states the commands would refuse to create.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "no_check_memory.hpp"
#include "orvan/core/users/devices.hpp"
#include "orvan/core/users/logs.hpp"
#include "orvan/core/users/sign_ins.hpp"

namespace orvan::core::testing {
namespace {

// Like the other passwords stored here, it contains the word "password". The search for unhashed
// passwords in the own-password test relies on that word.
constexpr const char* ANN_PASSWORD = "ann's own password";

// Items 0 to 3 (qty 0 to 3); Ann, a desk administrator; a clerk with every right on items.
class People : public EngineFile {
 protected:
  // The base set-up comes first because the later steps need its database. Each account has to
  // exist before its desk, since a desk is built from the account's id.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ids_ = add_items(4);
    auto ann = create_user(db(), "ann", "Ann", ANN_PASSWORD, "Administrator");
    ASSERT_TRUE(ann) << ann.error().text();
    ann_ = desk("Ann", *ann);
    clerk_ = desk("Clerk", user_with("clerk", "items", true, true, true, true));
  }

  std::string account(std::int64_t id, const std::string& column) {
    return first_text(db(),
                      "SELECT " + column + " FROM _sys_users WHERE id = " + std::to_string(id));
  }
  // True only when the answer is a lock that belongs to the caller. A lease held by somebody else
  // gives false, although the command itself succeeded.
  bool lock(const Caller& who, std::int64_t id) {
    Response r = ok(who, R"({"command":"lock_record","args":{"table":"items","id":)" +
                             std::to_string(id) + "}}");
    const auto* l = r.get_if<response::Lock>();
    return l && l->data.yours;
  }
  // Looks in the engine's own lease table, so it tells that some caller holds the record but not
  // which one.
  bool leased(std::int64_t id) {
    return engine().leases().all().contains(LeaseKey{Identifier("items"), id});
  }
  // False covers both a password that doesn't match and a check that could not run, so call it
  // only where checks are able to run.
  bool password_is(std::int64_t user, const std::string& password) {
    auto right = verify_user_password(db(), user, password);
    return right && *right;
  }
  // Whatever is passed in `more` follows the user id directly and must begin with its own comma.
  // For user 7, "delete_user" with nothing more gives
  // {"command":"delete_user","args":{"user_id":7}}.
  static std::string on(const std::string& kind, std::int64_t user, const std::string& more = "") {
    return R"({"command":")" + kind + R"(","args":{"user_id":)" + std::to_string(user) + more +
           "}}";
  }

  // Kept in order of quantity, so ids_[2] is the record whose qty starts at 2. The filter tests
  // depend on this.
  std::vector<std::int64_t> ids_;
  Caller ann_, clerk_;
};

TEST_F(People, ADeskAdministratorIsRefusedSuspendingRerolingOrDeletingTheirOwnAccount) {
  // The lease is taken before the refusals so that the end of the test can show that a refused
  // suspension left it in place.
  ASSERT_TRUE(lock(ann_, ids_[0]));
  struct Case {
    std::string command;
    std::string key;
    // Left empty when only the key is to be compared.
    std::string text;
  };
  const std::vector<Case> cases = {
      {on("set_user_active", ann_.user_id, R"(,"active":false)"), "people.suspendSelf",
       "invalid request: you cannot suspend the account you are signed in with. Ask another "
       "administrator, or do it on the host"},
      // Refused by the id alone, although it would change nothing.
      {on("set_user_active", ann_.user_id, R"(,"active":true)"), "people.suspendSelf", ""},
      {on("set_user_role", ann_.user_id, R"(,"role":"User")"), "people.reroleSelf",
       "invalid request: you cannot change your own role while you are signed in with it. Ask another "
       "administrator, or do it on the host"},
      {on("set_user_role", ann_.user_id, R"(,"role":"Administrator")"), "people.reroleSelf", ""},
      {on("delete_user", ann_.user_id), "people.deleteSelf",
       "invalid request: you cannot delete the account you are signed in with. Ask another "
       "administrator, or do it on the host"},
  };
  // Read once for the whole loop, so a notice from any one of the refused commands would show in
  // the comparison after it.
  const auto before = engine().seq();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(ann_, c.command);
    ASSERT_EQ(key_of(a), c.key);
    const auto* invalid = std::get_if<command_error::Invalid>(&a.error());
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->at, std::nullopt);
    if (!c.text.empty()) {
      EXPECT_EQ(a.error().text(), c.text);
    }
  }
  EXPECT_EQ(engine().seq(), before) << "a refused command notes nothing";
  EXPECT_EQ(account(ann_.user_id, "is_active"), "1");
  EXPECT_EQ(role_of(db(), ann_.user_id), "Administrator");
  EXPECT_TRUE(leased(ids_[0])) << "a refused suspension frees nothing";

  // Another account is theirs to change, each change followed by one people_changed.
  for (const std::string& command : {on("set_user_active", clerk_.user_id, R"(,"active":false)"),
                                     on("set_user_role", clerk_.user_id, R"(,"role":"User")"),
                                     on("delete_user", clerk_.user_id)}) {
    SCOPED_TRACE(command);
    // Deletion comes last in the list because the other two commands need the account to exist.
    // The clerk holds no lease here, so no freed record joins the single notice.
    const auto seq = engine().seq();
    EXPECT_TRUE(ok(ann_, command).is<response::Done>());
    EXPECT_EQ(since(seq), (std::vector<Notice>{notice::PeopleChanged{}}));
  }
  EXPECT_EQ(account(clerk_.user_id, "id"), "<none>");
}

TEST_F(People, TheHostChangesEveryAccountWhateverUserIdItCarriesTheLastAdministratorIncluded) {
  // Carries the same user id as Ann's desk but acts as the host. The changes refused to her desk
  // must succeed here, which shows that the refusal does not rest on the id alone.
  const Caller window{"Host", ann_.user_id, true, true};
  ok(window, on("set_user_active", ann_.user_id, R"(,"active":false)"));
  EXPECT_EQ(account(ann_.user_id, "is_active"), "0");
  ok(window, on("set_user_active", ann_.user_id, R"(,"active":true)"));
  ok(window, on("set_user_role", ann_.user_id, R"(,"role":"User")"));
  EXPECT_EQ(role_of(db(), ann_.user_id), "User");
  // Makes Ann an administrator again before the deletion, so that the account deleted is the last
  // administrator's and not a plain user's.
  ok(window, on("set_user_role", ann_.user_id, R"(,"role":"Administrator")"));
  ok(window, on("delete_user", ann_.user_id));
  const Response users_answer = ok(window, R"({"command":"list_users"})");
  const auto* users = users_answer.get_if<response::Users>();
  ASSERT_TRUE(users);
  for (const User& u : users->data) EXPECT_FALSE(u.is_admin) << u.login;
  // The caller object outlives the account it names. Even a ping from that desk must now be
  // refused.
  EXPECT_EQ(key_of(run(ann_, R"({"command":"ping","args":{"token":"t"}})")), "denied.accountGone");
}

TEST_F(People, SuspendingOrDeletingAnAccountFreesItsDesksLeasesAndNoOneElses) {
  const Caller bob = desk("Bob", user_with("bob", "items", true, true, true, true));
  const Caller window{"Window", clerk_.user_id, true, true};  // another person, same id
  ASSERT_TRUE(lock(clerk_, ids_[0]));
  ASSERT_TRUE(lock(clerk_, ids_[1]));
  ASSERT_TRUE(lock(window, ids_[2]));
  // The leases are split on purpose: records 0 and 1 belong to the clerk, 2 to the window with the
  // clerk's id, and 3 to Bob. Each later step can then show exactly whose leases went.
  ASSERT_TRUE(lock(bob, ids_[3]));

  auto seq = engine().seq();
  ok(ann_, on("set_user_active", clerk_.user_id, R"(,"active":false)"));
  std::vector<Notice> after = since(seq);
  // Two freed records and one change of people make three. The size is asserted first because the
  // lines below use the last element and stop one before the end.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back(), Notice(notice::PeopleChanged{}));
  // Collected in a set because the order in which the two leases are freed is not part of what is
  // tested, only that both notices come before people_changed.
  std::set<std::int64_t> freed;
  for (auto n = after.begin(); n != after.end() - 1; ++n) {
    const auto* f = std::get_if<notice::RecordFreed>(&*n);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->table, Identifier("items"));
    freed.insert(f->id);
  }
  EXPECT_EQ(freed, (std::set<std::int64_t>{ids_[0], ids_[1]}));
  EXPECT_FALSE(leased(ids_[0]));
  EXPECT_TRUE(leased(ids_[2])) << "the window's lease is not the account's";
  EXPECT_TRUE(leased(ids_[3]));

  // Bob was never suspended, so this sets an active account active. It still raises
  // people_changed, but his lease on record 3 must survive.
  seq = engine().seq();
  ok(ann_, on("set_user_active", bob.user_id, R"(,"active":true)"));
  EXPECT_EQ(since(seq), (std::vector<Notice>{notice::PeopleChanged{}}))
      << "reactivating frees nothing";
  EXPECT_TRUE(leased(ids_[3]));

  seq = engine().seq();
  ok(ann_, on("delete_user", bob.user_id));
  // With a single lease to free, the exact order can be compared: the record is announced as freed
  // first, then the change of people.
  EXPECT_EQ(since(seq), (std::vector<Notice>{notice::RecordFreed{Identifier("items"), ids_[3]},
                                             notice::PeopleChanged{}}));
  EXPECT_TRUE(leased(ids_[2]));
}

TEST_F(People, AFailedSuspensionOrDeletionFreesNoLease) {
  ASSERT_TRUE(lock(clerk_, ids_[0]));
  // The account goes by another road while its desk still holds the lease.
  auto gone = db().statement("DELETE FROM _sys_users WHERE id = ?1");
  // Deleting the row through SQL bypasses the engine, so the lease stays behind. Both commands
  // then fail to find the user, and a failed command must not release leases on its way out.
  gone->bind(1, clerk_.user_id);
  ASSERT_TRUE(gone->run());
  const auto seq = engine().seq();
  EXPECT_EQ(key_of(run(ann_, on("set_user_active", clerk_.user_id, R"(,"active":false)"))),
            "people.noSuchUser");
  EXPECT_EQ(key_of(run(ann_, on("delete_user", clerk_.user_id))), "people.noSuchUser");
  EXPECT_TRUE(leased(ids_[0]));
  EXPECT_EQ(engine().seq(), seq);
}

TEST_F(People, OwnPasswordNeedsTheCurrentOneAnAccountAndNoGrant) {
  // A plain account whose role grants nothing may still change its own password.
  auto plain = create_user(db(), "pat", "Pat", "pat's first password", "User");
  ASSERT_TRUE(plain);
  const Caller pat = desk("Pat", *plain);
  // The passwords are pasted into the JSON unescaped, so a test value must not contain a double
  // quote or a backslash.
  const auto own = [](const std::string& current, const std::string& password) {
    return R"({"command":"set_own_password","args":{"current":")" + current + R"(","password":")" +
           password + R"("}})";
  };
  struct Case {
    Caller who;
    std::string current, password;
    std::string key;
  };
  // The order matters. The fourth case really changes the password, so the fifth, which offers the
  // first password again, must be refused as wrong. The third gives the right current password, so
  // only the new one's length can be at fault.
  const std::vector<Case> cases = {
      {host(), "anything at all", "a new password here", "people.ownerHasNoAccount"},
      {pat, "not the password", "a new password here", "people.wrongPassword"},
      {pat, "pat's first password", "qz9", "people.shortPassword"},
      {pat, "pat's first password", "pat's second password", "<succeeded>"},
      {pat, "pat's first password", "pat's third password", "people.wrongPassword"},
  };
  const auto seq = engine().seq();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.password);
    Answer a = run(c.who, own(c.current, c.password));
    EXPECT_EQ(key_of(a), c.key);
    // A successful answer holds no error to search.
    if (a) continue;
    const std::string said = json::to_text(a.error());
    // Neither the password offered as current nor the one asked for may be repeated in the
    // refusal.
    EXPECT_EQ(said.find(c.current), std::string::npos) << said;
    EXPECT_EQ(said.find(c.password), std::string::npos) << said;
  }
  EXPECT_TRUE(password_is(*plain, "pat's second password"));
  EXPECT_FALSE(password_is(*plain, "pat's first password"));
  {
    // A check that cannot run tells neither that the password is wrong nor changes it.
    orvan::testing::NoCheckMemory none;
    // The right and the wrong current password must get the same answer while checks cannot run,
    // so the answer gives no hint which of them was right.
    EXPECT_EQ(key_of(run(pat, own("pat's second password", "pat's fourth password"))),
              "signIn.hostBusy");
    EXPECT_EQ(key_of(run(pat, own("not the password", "pat's fourth password"))),
              "signIn.hostBusy");
  }
  // Has to stand after the block above, because this check needs the memory that is withheld until
  // `none` goes out of scope.
  EXPECT_TRUE(password_is(*plain, "pat's second password"));
  EXPECT_EQ(engine().seq(), seq) << "password changes raise no notice";
  EXPECT_EQ(
      first_text(db(), "SELECT count(*) FROM _sys_users WHERE password_hash LIKE '%password%'"),
      "0");
}

TEST_F(People, EachCommandAnswersItsKindAndOnlyTheSevenChangesRaisePeopleChanged) {
  // An app holding the items table is needed for grant_app to have something to grant on. The case
  // below names it " stock ", so the lookup must ignore letter case and outer spaces.
  testing::run(db(), "INSERT INTO _sys_apps (id, name, position) VALUES (1, 'Stock', 0)");
  testing::run(
      db(), "INSERT INTO _sys_app_tables (app_id, table_ident, position) VALUES (1, 'items', 0)");
  auto token = enrol_device(db(), "Front desk");
  ASSERT_TRUE(token);
  const auto device = device_for_token(db(), *token);
  // Two checks in one: the lookup itself worked, and it found a device for the token.
  ASSERT_TRUE(device && *device);
  const std::string rights = R"({"read":true,"create":false,"update":false,"delete":false})";
  struct Case {
    Caller who;
    std::string command;
    std::string response;  // the answer's kind
    bool people_changed;
  };
  const std::string clerk = std::to_string(clerk_.user_id);
  // Later cases build on earlier ones. The clerk's own change gives as current the password the
  // administrator has just set, and the clerk is deleted last because several cases need that
  // account.
  const std::vector<Case> cases = {
      {ann_, R"({"command":"list_users"})", "users", false},
      {ann_,
       R"({"command":"create_user","args":{"login":"  dee ","display_name":"Dee","password":"dee's password","role":"User"}})",
       "user_id", true},
      {ann_,
       R"({"command":"set_password","args":{"user_id":)" + clerk +
           R"(,"password":"another password"}})",
       "done", false},
      {ann_,
       R"({"command":"set_password","args":{"user_id":)" + std::to_string(ann_.user_id) +
           R"(,"password":"ann's next password"}})",
       "done", false},
      {clerk_,
       R"({"command":"set_own_password","args":{"current":"another password","password":"clerk's own now"}})",
       "done", false},
      {ann_, on("set_user_active", clerk_.user_id, R"(,"active":true)"), "done", true},
      {ann_, on("set_user_role", clerk_.user_id, R"(,"role":"clerk")"), "done", true},
      {ann_, R"({"command":"list_roles"})", "roles", false},
      {ann_, R"({"command":"describe_role","args":{"role":"User"}})", "role", false},
      {ann_,
       R"({"command":"grant","args":{"role":"User","table":"items","permissions":)" + rights + "}}",
       "done", true},
      {ann_,
       R"({"command":"grant_app","args":{"role":"User","app":" stock ","permissions":[true,true,false,false]}})",
       "done", true},
      {ann_, R"({"command":"list_devices"})", "devices", false},
      {ann_,
       R"({"command":"revoke_device","args":{"device_id":)" + std::to_string((*device)->id) + "}}",
       "done", true},
      {ann_, R"({"command":"record_history","args":{"table":"items","id":1}})", "history", false},
      {ann_, R"({"command":"table_history","args":{"table":"items"}})", "history", false},
      {ann_, R"({"command":"sign_ins","args":{}})", "sign_ins", false},
      {ann_, on("delete_user", clerk_.user_id), "done", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto seq = engine().seq();
    Answer a = run(c.who, c.command);
    ASSERT_TRUE(a) << a.error().text();
    // The closing quote belongs to the search, so that "role" is not satisfied by "roles", nor
    // "user" by "user_id".
    EXPECT_NE(json::to_text(*a).find(R"({"response":")" + c.response + R"(")"), std::string::npos)
        << json::to_text(*a);
    // The whole list is compared, so a second people_changed or a notice of another kind would
    // fail as well.
    EXPECT_EQ(since(seq), c.people_changed ? std::vector<Notice>{notice::PeopleChanged{}}
                                           : std::vector<Notice>{});
  }
  // What the commands did, read back through the commands themselves.
  const Response users_answer = ok(ann_, R"({"command":"list_users"})");
  const auto* users = users_answer.get_if<response::Users>();
  ASSERT_TRUE(users);
  // The clerk has been deleted and one account created, which leaves Ann and the new one. Its
  // login was sent with spaces around it and must be stored without them.
  ASSERT_EQ(users->data.size(), 2u);
  EXPECT_EQ(users->data[0].login, "ann");
  EXPECT_EQ(users->data[1].login, "dee");
  EXPECT_EQ(users->data[1].role, "User");
  EXPECT_TRUE(password_is(ann_.user_id, "ann's next password"));
  const Response role_answer = ok(ann_, R"({"command":"describe_role","args":{"role":"User"}})");
  const auto* role = role_answer.get_if<response::Role>();
  ASSERT_TRUE(role);
  // The role was granted read on items directly, then read and create through the app. The second
  // grant must replace the first, leaving one entry with the app's rights.
  ASSERT_EQ(role->data.grants.size(), 1u);
  EXPECT_EQ(role->data.grants[0].permissions, (TablePermissions{true, true, false, false}));
  const Response devices_answer = ok(ann_, R"({"command":"list_devices"})");
  const auto* devices = devices_answer.get_if<response::Devices>();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->data.size(), 1u);
  // A revoked device stays in the list, marked as revoked, instead of disappearing.
  EXPECT_TRUE(devices->data[0].revoked);
}

TEST_F(People, TheUsersLayersRefusalsReachTheCallerUnchangedAndChangeNothing) {
  struct Case {
    std::string command;
    std::string key;
  };
  const std::string perms =
      R"("permissions":{"read":true,"create":false,"update":false,"delete":false})";
  // Each case has one thing wrong with it, so its key can have only one cause: 999 is no one's id,
  // "Nobody" is no role, and "seven!!" is too short at seven characters. "ANN" must clash with
  // "ann", which shows that logins are compared without regard to case.
  const std::vector<Case> cases = {
      {R"({"command":"set_password","args":{"user_id":999,"password":"long enough password"}})",
       "people.noSuchUser"},
      {R"({"command":"set_password","args":{"user_id":)" + std::to_string(clerk_.user_id) +
           R"(,"password":"seven!!"}})",
       "people.shortPassword"},
      {on("set_user_active", 999, R"(,"active":false)"), "people.noSuchUser"},
      {on("set_user_role", clerk_.user_id, R"(,"role":"Nobody")"), "people.noSuchRole"},
      {on("set_user_role", 999, R"(,"role":"User")"), "people.noSuchUser"},
      {on("delete_user", 999), "people.noSuchUser"},
      {R"({"command":"create_user","args":{"login":"ANN","display_name":"Ann again","password":"long enough password","role":"User"}})",
       "people.loginTaken"},
      {R"({"command":"create_user","args":{"login":"  ","display_name":"Nobody","password":"long enough password","role":"User"}})",
       "people.needsLogin"},
      {R"({"command":"create_user","args":{"login":"eve","display_name":"Eve","password":"seven!!","role":"User"}})",
       "people.shortPassword"},
      {R"({"command":"create_user","args":{"login":"eve","display_name":"Eve","password":"long enough password","role":"Nobody"}})",
       "people.noSuchRole"},
      {R"({"command":"describe_role","args":{"role":"Nobody"}})", "people.noSuchRole"},
      {R"({"command":"grant","args":{"role":"User","table":"items",)" + perms +
           R"(,"field_access":{"nope":"hidden"}}})",
       "people.noSuchField"},
      {R"({"command":"grant","args":{"role":"Nobody","table":"items",)" + perms + "}}",
       "people.noSuchRole"},
      {R"({"command":"grant","args":{"role":"User","table":"nothing_here",)" + perms + "}}",
       "schema.noSuchTable"},
      {R"({"command":"grant_app","args":{"role":"User","app":"Nowhere",)" + perms + "}}",
       "apps.noSuch"},
      {R"({"command":"revoke_device","args":{"device_id":999}})", "people.noSuchDevice"},
  };
  const auto seq = engine().seq();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(ann_, c.command);
    EXPECT_EQ(key_of(a), c.key) << (a ? "ok" : a.error().text());
    // The error may be read only when the command was refused. A command that wrongly succeeds has
    // already been reported by the key check.
    if (!a) {
      const std::string said = json::to_text(a.error());
      for (const char* secret : {"long enough password", "seven!!"})
        EXPECT_EQ(said.find(secret), std::string::npos) << said;
    }
  }
  EXPECT_EQ(engine().seq(), seq);
  // Only the two accounts from the set-up remain, so none of the refused creations left a row
  // behind.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_users"), "2");
  EXPECT_TRUE(password_is(clerk_.user_id, "long enough password"));
}

TEST_F(People, AGrantTakesEffectAtTheHoldersNextCommand) {
  const std::string read = R"({"command":"query_rows","args":{"table":"items","limit":10}})";
  // Answers the total of matching rows and the number of columns. An answer of another kind gives
  // a pair of zeros, which matches none of the expectations below.
  auto seen = [&]() -> std::pair<std::uint64_t, std::size_t> {
    const Response answer = ok(clerk_, read);
    const auto* rows = answer.get_if<response::Rows>();
    return rows ? std::pair(rows->data.total, rows->data.columns.size()) : std::pair(0ul, 0ul);
  };
  EXPECT_EQ(seen(), std::pair(std::uint64_t{4}, std::size_t{2}));
  const std::string grant = R"({"command":"grant","args":{"role":"clerk","table":"items",)";
  // Quantities run from 0 to 3, so "Qty >= 2" leaves two of the four records, and hiding qty
  // leaves one of the two columns. The filter must go on working although it tests the field it
  // hides.
  ok(ann_, grant + R"("permissions":[true,false,false,false],"filter":"Qty >= 2",)" +
               R"("field_access":{"qty":"hidden"}}})");
  EXPECT_EQ(seen(), std::pair(std::uint64_t{2}, std::size_t{1}));
  // The list of edits is empty, so the refusal comes from the missing right and not from anything
  // in an edit.
  EXPECT_EQ(key_of(run(clerk_, R"({"command":"commit_edit","args":{"table":"items","edits":[]}})")),
            "denied.change");
  ok(ann_, grant + R"("permissions":[false,false,false,false]}})");
  EXPECT_EQ(key_of(run(clerk_, read)), "denied.read");
}

TEST_F(People, AFilterTheDatabaseCannotRunIsRefusedWhenSavedAndNamedWhenFound) {
  // A test as deep as this is past what SQLite's parser takes.
  auto nested = [](int depth) {
    std::string text = "Name";
    // Wraps the field name once per level: a depth of 3 gives UPPER(UPPER(UPPER(Name))) before the
    // comparison is added.
    for (int i = 0; i < depth; ++i) text = "UPPER(" + text + ")";
    return text + " <> \"\"";
  };
  const std::string grant =
      R"({"command":"grant","args":{"role":"clerk","table":"items",)"
      R"("permissions":{"read":true,"create":false,"update":false,"delete":false},"filter":)";
  const std::string read = R"({"command":"query_rows","args":{"table":"items","limit":9}})";
  // A missing filter reads as '-', so it cannot be mistaken for stored text.
  const std::string stored_filter =
      "SELECT ifnull(row_filter, '-') FROM _sys_permissions WHERE table_ident = 'items' AND "
      "role_id = (SELECT id FROM _sys_roles WHERE name = 'clerk')";
  // The filter contains double quotes, so it is turned into a JSON string here instead of being
  // pasted in as it is.
  ok(ann_, grant + json::to_text(nested(3)) + "}}");
  EXPECT_EQ(first_text(db(), stored_filter), nested(3));
  EXPECT_EQ(key_of(run(clerk_, read)), "<succeeded>");

  const auto seq = engine().seq();
  Answer refused = run(ann_, grant + json::to_text(nested(40)) + "}}");
  // Whether the formula's own check or the database's refuses it, it is never stored.
  EXPECT_EQ(key_of(refused), "filter.wontDo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().find("sqlite"), std::string::npos) << refused.error().text();
  EXPECT_EQ(engine().seq(), seq);
  // The refused grant must leave the earlier filter in force, and the clerk can still read through
  // it.
  EXPECT_EQ(first_text(db(), stored_filter), nested(3));
  EXPECT_EQ(key_of(run(clerk_, read)), "<succeeded>");

  // One stored before this check closes the table, in the user's words.
  auto st = db().statement(
      "UPDATE _sys_permissions SET row_filter = ?1 WHERE table_ident = 'items' AND role_id = "
      "(SELECT id FROM _sys_roles WHERE name = 'clerk')");
  // Written straight to the table, since the grant command would refuse it.
  st->bind(1, nested(40));
  ASSERT_TRUE(st->run());
  Answer closed = run(clerk_, read);
  // A filter that cannot run must refuse the read. Ignoring it would show the clerk every record.
  EXPECT_EQ(key_of(closed), "sight.filterBroken");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text().find("sqlite"), std::string::npos) << closed.error().text();
}

TEST_F(People, HistoryKeepsToTheCallersRecordsAndFields) {
  ok(ann_, R"({"command":"grant","args":{"role":"clerk","table":"items",
      "permissions":{"read":true,"create":false,"update":false,"delete":false},
      "filter":"Qty >= 2","field_access":{"name":"hidden"}}})");
  // Host edits: record 0 stays outside the clerk's filter (qty -5), record 2 inside.
  for (std::int64_t id : {ids_[0], ids_[2]}) {
    // The update carries the record's current version, read just before. Quantities go from 0 to
    // -5 and from 2 to 12, so each record stays on its own side of the filter.
    ok(host(),
       R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"update","id":)" +
           std::to_string(id) + R"(,"version":)" + std::to_string(version(id)) +
           R"(,"values":{"name":{"type":"text","value":"renamed"},"qty":{"type":"integer","value":)" +
           std::to_string(id == ids_[0] ? -5 : 12) + "}}}]}}");
  }
  auto history = [&](const Caller& who, const std::string& command) {
    const Response h_answer = ok(who, command);
    const auto* h = h_answer.get_if<response::History>();
    return h ? h->data : core::History{};
  };
  const std::string outside = R"({"command":"record_history","args":{"table":"items","id":)" +
                              std::to_string(ids_[0]) + "}}";
  const std::string inside = R"({"command":"record_history","args":{"table":"items","id":)" +
                             std::to_string(ids_[2]) + "}}";
  const std::string table = R"({"command":"table_history","args":{"table":"items","page":0}})";

  // The command succeeds with an empty list, so the clerk learns nothing of a record outside the
  // filter. The host, asking the same, does get entries.
  EXPECT_TRUE(history(clerk_, outside).entries.empty());
  const core::History host_outside = history(host(), outside);
  ASSERT_FALSE(host_outside.entries.empty());
  EXPECT_EQ(host_outside.entries.front().kind, HistoryKind::changed) << "newest first";

  const core::History seen = history(clerk_, inside);
  // Without this the loop below could pass by having nothing to look at.
  ASSERT_FALSE(seen.entries.empty());
  for (const HistoryEntry& entry : seen.entries) {
    EXPECT_EQ(entry.row_id, ids_[2]);
    EXPECT_NE(entry.field, std::optional(Identifier("name")));
  }
  const core::History whole = history(clerk_, table);
  std::set<std::int64_t> rows;
  for (const HistoryEntry& entry : whole.entries) {
    rows.insert(entry.row_id);
    EXPECT_NE(entry.field, std::optional(Identifier("name")));
  }
  // Record 3 was not edited in this test but passes the filter with qty 3, so its earlier entries
  // count too. Records 0 and 1 are left out.
  EXPECT_EQ(rows, (std::set<std::int64_t>{ids_[2], ids_[3]}));
  // The administrator sees every record's entries.
  std::set<std::int64_t> all;
  for (const HistoryEntry& entry : history(ann_, table).entries) all.insert(entry.row_id);
  EXPECT_EQ(all, (std::set<std::int64_t>(ids_.begin(), ids_.end())));

  // A filter that no longer works out fails the history read itself.
  testing::run(db(),
               "UPDATE _sys_permissions SET row_filter = 'Gone > 1' WHERE table_ident = 'items' "
               "AND role_id = (SELECT id FROM _sys_roles WHERE name = 'clerk')");
  // The stored filter now names a field the table doesn't have. The read must fail with that
  // reason and not return an empty history, which would look like an answer.
  EXPECT_EQ(key_of(run(clerk_, table)), "sight.filterBroken");
}

TEST_F(People, SignInsArePagedNewestFirstFromTheGivenMoment) {
  for (const char* login : {"first", "second", "third"})
    ASSERT_TRUE(record_sign_in(db(), login, std::nullopt, std::nullopt,
                               SignInOutcome::unknown_login, std::string("192.0.2.7")));
  auto sign_ins = [&](const std::string& args) {
    const Response s_answer = ok(ann_, R"({"command":"sign_ins","args":)" + args + "}");
    const auto* s = s_answer.get_if<response::SignIns>();
    return s ? s->data : core::SignIns{};
  };
  const core::SignIns all = sign_ins("{}");
  // Exactly the three just recorded: preparing the desks in the set-up adds no sign-in.
  ASSERT_EQ(all.entries.size(), 3u);
  EXPECT_EQ(all.entries.front().login, "third");
  EXPECT_FALSE(all.more);
  EXPECT_TRUE(sign_ins(R"({"since":"9999-01-01 00:00:00"})").entries.empty());
  // Pages count from 0, so all three entries fit on page 0 and page 1 is empty.
  EXPECT_TRUE(sign_ins(R"({"page":1})").entries.empty());
  EXPECT_EQ(sign_ins(R"({"since":"2000-01-01 00:00:00","page":0})").entries.size(), 3u);
}

TEST_F(People, AnotherPersonsMaintenanceDoesNotStopAdministering) {
  ok(host(), R"({"command":"enter_maintenance","args":{"force":true}})");
  EXPECT_TRUE(run(
      ann_,
      R"({"command":"create_user","args":{"login":"fay","display_name":"Fay","password":"fay's password","role":"User"}})"));
  EXPECT_TRUE(run(
      ann_,
      R"({"command":"grant","args":{"role":"User","table":"items","permissions":[true,false,false,false]}})"));
  EXPECT_TRUE(run(ann_, on("set_user_active", clerk_.user_id, R"(,"active":false)")));
  // Shows that maintenance really was in force during the commands above. Ann is an administrator,
  // so the refusal comes from the closed state and not from a missing right.
  EXPECT_EQ(key_of(run(ann_, R"({"command":"commit_edit","args":{"table":"items","edits":[]}})")),
            "maintenance.closed");
}

}  // namespace
}  // namespace orvan::core::testing
