/*
 * Checks sign-in, device pairing and the sign-in log against a database file made afresh for each
 * fixture test. A test usually calls a library function, then reads or alters the _sys_ rows by
 * SQL to see what was stored or to set up a state the functions would not produce. Results come in
 * layers: the outer one says whether the call ran, the inner one what it found, so a refused
 * sign-in or an unknown token is still a successful call. The closing tests cover outcome names
 * and log entries as JSON and need no database.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "no_check_memory.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/devices.hpp"
#include "orvan/core/users/secrets.hpp"
#include "orvan/core/users/sign_ins.hpp"
#include "users_fixture.hpp"

namespace orvan::core::testing {
namespace {

class Devices : public PeopleDb {
 protected:
  // Goes through create_user, so the account gets a password that attempt_sign_in accepts;
  // add_user writes a row without one. A failure is reported here but does not stop the test,
  // which carries on with the id 0.
  std::int64_t account(const std::string& login, const std::string& password,
                       const std::string& role = "User") {
    auto id = create_user(db(), login, login + " person", password, role);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(0);
  }
};

TEST_F(Devices, SignInOutcomes) {
  auto clerk = account("clerk", "lowercase1");
  // Accounts are never made so by the program; an older file may hold both.
  sql("INSERT INTO _sys_users (login, display_name, password_hash) VALUES ('Clerk', 'Big', " +
      sql_literal(*hash_password("capitals12")) + ")");
  auto Clerk = count("SELECT id FROM _sys_users WHERE login = 'Clerk'");
  auto off = account("off", "password8");
  ASSERT_TRUE(set_user_active(db(), off, false));
  // No password_hash is written for this account, and signing in to it is expected to look like an
  // unknown login. The next account has a stored text that is no hash, which counts as a wrong
  // password and so does carry the account's id.
  auto nohash = add_user("nohash", {"User"});
  auto junk = add_user("junk", {"User"});
  sql("UPDATE _sys_users SET password_hash = 'not a hash' WHERE id = " + std::to_string(junk));

  struct Case {
    const char* login;
    const char* password;
    SignInAttempt want;
  };
  // Builds the expected user from list_users, so a sign-in must agree with the listing in every
  // compared member. An id that is not listed yields UnknownLogin, which makes the comparison
  // below fail.
  auto signed_in = [&](std::int64_t id) -> SignInAttempt {
    auto users = list_users(db());
    for (const auto& u : *users)
      if (u.id == id) return sign_in::SignedIn{u};
    return sign_in::UnknownLogin{};
  };
  // Blanks around the login are dropped, but the password is taken exactly: "lowercase1 " with its
  // trailing space is refused. Where two logins differ only in case, the exact spelling picks the
  // account, so the password of Clerk does not open clerk. For the inactive account the password
  // is judged first: password9 gives WrongPassword and only the right password8 gives Suspended.
  for (const auto& c : std::vector<Case>{
           {"  clerk \t", "lowercase1", signed_in(clerk)},
           {"Clerk", "capitals12", signed_in(Clerk)},
           {"clerk", "lowercase1 ", sign_in::WrongPassword{clerk}},
           {"clerk", "capitals12", sign_in::WrongPassword{clerk}},
           {"nobody", "whatever1", sign_in::UnknownLogin{}},
           {"nohash", "whatever1", sign_in::UnknownLogin{}},
           {"junk", "not a hash", sign_in::WrongPassword{junk}},
           {"off", "password9", sign_in::WrongPassword{off}},
           {"off", "password8", sign_in::Suspended{off}},
       }) {
    auto got = attempt_sign_in(db(), c.login, c.password);
    ASSERT_TRUE(got) << got.error().text();
    // The index shows which outcome came back; the full comparison after it also covers the id or
    // user held inside.
    EXPECT_EQ(got->index(), c.want.index()) << c.login << " / " << c.password;
    EXPECT_EQ(*got, c.want) << c.login << " / " << c.password;
  }
  (void)nohash;
}

TEST_F(Devices, ASignInWhoseCheckCannotRunIsNoOutcome) {
  account("clerk", "lowercase1");
  // Declared after the account is made, so that just the sign-ins below run under it.
  orvan::testing::NoCheckMemory none;
  // A known login with its right password or not, and one that matches no account alike.
  for (const char* login : {"clerk", "nobody"})
    for (const char* password : {"lowercase1", "wrong"}) {
      auto got = attempt_sign_in(db(), login, password);
      ASSERT_FALSE(got) << login << " / " << password;
      // The unknown login must give this same error and not UnknownLogin, so a check that could
      // not run does not reveal whether the account exists.
      EXPECT_EQ(got.error(), password_check_not_run()) << login << " / " << password;
    }
}

TEST_F(Devices, ASignedInUserCarriesTheStoredLoginAndTheFirstRole) {
  add_role("Owner", true);
  auto id = account("desk.two", "password8");
  // The account already holds User from its creation. Owner is granted second and is still the
  // role reported below, so the first role does not mean the one granted first.
  sql("INSERT INTO _sys_user_roles (user_id, role_id) VALUES (" + std::to_string(id) + ", " +
      std::to_string(role_id("Owner")) + ")");
  // Typed with capitals, the login still finds desk.two, and the user comes back with the stored
  // spelling.
  auto got = attempt_sign_in(db(), "Desk.Two", "password8");
  ASSERT_TRUE(got);
  auto* in = std::get_if<sign_in::SignedIn>(&*got);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->user, (User{id, "desk.two", "desk.two person", true, true, "Owner"}));

  // An account without any role can still sign in; it is then no administrator and its role is the
  // empty string.
  sql("DELETE FROM _sys_user_roles");
  // Assigning to got replaces the value that in points into, so the pointer has to be taken again
  // afterwards.
  got = attempt_sign_in(db(), "desk.two", "password8");
  in = std::get_if<sign_in::SignedIn>(&*got);
  ASSERT_NE(in, nullptr);
  EXPECT_FALSE(in->user.is_admin);
  EXPECT_EQ(in->user.role, "");
}

TEST_F(Devices, EnrolmentKeepsOnlyTheTokensHash) {
  // Both names trim to "Front desk". Names need not be unique: two devices are made, each with its
  // own token.
  auto front = enrol_device(db(), "  Front desk\t");
  auto twin = enrol_device(db(), "Front desk");
  ASSERT_TRUE(front && twin);
  EXPECT_EQ(front->size(), 20u);
  EXPECT_NE(*front, *twin);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_devices WHERE name = 'Front desk'"), 2);
  // The lowest id belongs to the device enrolled first. The token itself is handed out just by
  // enrol_device, since the row holds its hash.
  EXPECT_EQ(one("SELECT token_hash FROM _sys_devices ORDER BY id LIMIT 1"), hash_token(*front));
  EXPECT_EQ(count("SELECT count(*) FROM _sys_devices WHERE token_hash = " + sql_literal(*front)), 0);

  auto blank = enrol_device(db(), "  \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "a device needs a name");
  // This refusal has plain text but no keyed message, unlike the one for an unknown device number
  // in RevokingAndListing.
  EXPECT_EQ(blank.error().message(), nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_devices"), 2);
}

TEST_F(Devices, ATokenFindsItsDeviceAndStampsItWhilePaired) {
  auto token = enrol_device(db(), "Till");
  ASSERT_TRUE(token);
  auto first = device_for_token(db(), *token);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "Till");
  EXPECT_FALSE((*first)->last_seen) << "the moment before the first stamp";
  // A fixed past time makes the next stamp visible without waiting. The lookup returns the value
  // from before its own stamp, so second carries this time while the row has already moved on.
  sql("UPDATE _sys_devices SET last_seen = '2026-01-01 10:00:00'");
  auto second = device_for_token(db(), *token);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->last_seen, "2026-01-01 10:00:00");
  EXPECT_NE(one("SELECT last_seen FROM _sys_devices"), "2026-01-01 10:00:00") << "stamped again";

  std::string lower = *token;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tokens are matched with their case; a miss is a successful call holding no device.
  auto wrong_case = device_for_token(db(), lower);
  ASSERT_TRUE(wrong_case);
  EXPECT_FALSE(*wrong_case);

  // Revoked: none, nothing stamped; found however revoked.
  sql("UPDATE _sys_devices SET last_seen = NULL");
  ASSERT_TRUE(revoke_device(db(), (*first)->id));
  auto revoked = device_for_token(db(), *token);
  ASSERT_TRUE(revoked);
  EXPECT_FALSE(*revoked);
  EXPECT_EQ(one("SELECT last_seen FROM _sys_devices"), std::nullopt);
  // This lookup ignores revocation, so a caller can tell a revoked device from a token that was
  // never issued.
  auto however = device_by_token_however(db(), *token);
  ASSERT_TRUE(however);
  EXPECT_TRUE(however->revoked);
  EXPECT_FALSE(device_by_token_however(db(), "NOSUCHTOKEN"));
}

TEST_F(Devices, RevokingAndListing) {
  auto list = list_devices(db());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  std::vector<std::string> tokens;
  for (auto name : {"One", "Two", "Three"}) tokens.push_back(*enrol_device(db(), name));
  // Turns the pairing order against the id order: id 1 gets 2026-01-03, id 2 gets 2026-01-02 and
  // id 3 gets 2026-01-01. The listing checked below, Three, Two, One, can therefore come from
  // paired_at but not from the ids.
  sql("UPDATE _sys_devices SET paired_at = '2026-01-0' || (4 - id) || ' 00:00:00'");

  // Revoking by an unknown number is an error, while revoking by an unknown token, further down,
  // succeeds with false.
  auto gone = revoke_device(db(), 42);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "there is no device with the number 42");
  EXPECT_EQ(said_key(gone.error()), "people.noSuchDevice");
  EXPECT_EQ(gone.error().message()->params.at("id"), "42");

  auto two = count("SELECT id FROM _sys_devices WHERE name = 'Two'");
  ASSERT_TRUE(revoke_device(db(), two));
  ASSERT_TRUE(revoke_device(db(), two)) << "again: succeeds";
  EXPECT_FALSE(*device_is_paired(db(), two));
  EXPECT_TRUE(*device_is_paired(db(), two + 1));
  // A number that no device has counts as not paired and is not an error.
  EXPECT_FALSE(*device_is_paired(db(), 999));

  // The value tells whether this call revoked a device: false for one revoked before or a token
  // not found, true for the first device, which was still paired.
  EXPECT_FALSE(*revoke_device_for_token(db(), tokens[1])) << "already revoked";
  EXPECT_FALSE(*revoke_device_for_token(db(), "NOSUCHTOKEN"));
  EXPECT_TRUE(*revoke_device_for_token(db(), tokens[0]));

  list = list_devices(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "Three");
  EXPECT_EQ((*list)[1].name, "Two");
  EXPECT_EQ((*list)[2].name, "One");
  EXPECT_TRUE((*list)[1].revoked);
  EXPECT_TRUE((*list)[2].revoked);
  EXPECT_FALSE((*list)[0].revoked);
}

TEST_F(Devices, DeviceJson) {
  Device d{7, "Till", "2026-03-09 14:05:09", std::nullopt, true};
  EXPECT_EQ(json::to_text(d),
            R"({"id":7,"name":"Till","paired_at":"2026-03-09 14:05:09","last_seen":null,"revoked":true})");
  // Members may come in another order, the unknown x is skipped, and the absent last_seen reads as
  // empty.
  auto back = json::from_text<Device>(R"({"revoked":true,"x":[1],"paired_at":"2026-03-09 14:05:09","name":"Till","id":7})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, d);
  // Refused in turn: a missing revoked, a repeated id, and an id given as text.
  for (std::string_view bad :
       {R"({"id":7,"name":"Till","paired_at":"p"})", R"({"id":7,"id":8,"name":"T","paired_at":"p","revoked":false})",
        R"({"id":"7","name":"T","paired_at":"p","revoked":false})"}) {
    EXPECT_FALSE(json::from_text<Device>(bad)) << bad;
  }
}

TEST_F(Devices, TheSignInLogWritesEachAttemptAsGiven) {
  auto token = enrol_device(db(), "Till");
  // The log does not require its numbers to match rows: this test makes no person 5 and no device
  // 3. The login is trimmed before it is stored.
  ASSERT_TRUE(record_sign_in(db(), "  clerk ", 5, SignInDevice{3, "Till"},
                             SignInOutcome::wrong_password, std::string("10.0.0.7")));
  ASSERT_TRUE(record_sign_in(db(), "   ", std::nullopt, std::nullopt, SignInOutcome::throttled,
                             std::nullopt));
  // In SQLite, joining NULL with || gives NULL, so one missing column would spoil the whole text
  // and fail the comparison.
  EXPECT_EQ(one("SELECT login || '|' || user_id || '|' || device_id || '|' || device_name || '|' "
                "|| outcome || '|' || address FROM _sys_signins WHERE id = 1"),
            "clerk|5|3|Till|wrong_password|10.0.0.7");
  // A login of blanks is stored as an empty string, whereas the absent values are stored as NULL.
  EXPECT_EQ(one("SELECT login = '' AND user_id IS NULL AND device_id IS NULL AND device_name IS "
                "NULL AND address IS NULL AND outcome = 'throttled' FROM _sys_signins WHERE id = 2"),
            "1");
  EXPECT_EQ(count("SELECT count(DISTINCT at) FROM _sys_signins"), 1);
  (void)token;
}

TEST_F(Devices, ThePlacesDesksSignedInFromAreTheLatestOfEachPersonAndEachDevice) {
  const SignInDevice laptop{1, "Laptop"}, till{2, "Till"};
  const struct {
    std::int64_t user;
    std::optional<SignInDevice> device;
    SignInOutcome outcome;
    std::optional<std::string> address;
  } attempts[] = {
      {5, laptop, SignInOutcome::ok, "10.0.0.1"},
      {5, laptop, SignInOutcome::ok, "10.0.0.2"},
      {5, laptop, SignInOutcome::wrong_password, "10.0.0.9"},  // refused: never a desk's
      {5, laptop, SignInOutcome::ok, std::nullopt},
      {5, laptop, SignInOutcome::ok, ""},
      {7, till, SignInOutcome::ok, "10.0.1.1"},
      {5, till, SignInOutcome::ok, "10.0.0.3"},    // another device of the same person
      {5, laptop, SignInOutcome::ok, "10.0.0.1"},  // again: now the latest
      {7, laptop, SignInOutcome::ok, "10.0.1.2"},  // another person on the same device
      {5, std::nullopt, SignInOutcome::throttled, "10.0.0.4"},
  };
  for (const auto& a : attempts)
    ASSERT_TRUE(record_sign_in(db(), "clerk", a.user, a.device, a.outcome, a.address));
  using Places = std::vector<std::pair<std::int64_t, std::string>>;
  // The arguments cap the places per person and per device; ten exceeds what is logged here. Only
  // ok attempts with a non-empty address count, and each pair appears once, at its latest use,
  // oldest first. Person 5's first address is used again in the eighth attempt, so it is listed
  // after that person's other two.
  auto all = signed_in_places(db(), 10, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(
      all->people,
      (Places{
          {5, "10.0.0.2"}, {7, "10.0.1.1"}, {5, "10.0.0.3"}, {5, "10.0.0.1"}, {7, "10.0.1.2"}}));
  EXPECT_EQ(
      all->devices,
      (Places{
          {1, "10.0.0.2"}, {2, "10.0.1.1"}, {2, "10.0.0.3"}, {1, "10.0.0.1"}, {1, "10.0.1.2"}}));
  // Each person's and each device's latest alone, whoever else signed in since.
  auto latest = signed_in_places(db(), 1, 2);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->people, (Places{{5, "10.0.0.1"}, {7, "10.0.1.2"}}));
  // With two per device, the laptop's three places lose the oldest, the one from the second
  // attempt, and the till keeps both of its own.
  EXPECT_EQ(latest->devices,
            (Places{{2, "10.0.1.1"}, {2, "10.0.0.3"}, {1, "10.0.0.1"}, {1, "10.0.1.2"}}));
  EXPECT_EQ(signed_in_places(db(), 0, 0), SignedInPlaces{});
}

TEST(SignInOutcomes, ParseExactNamesOnly) {
  // The table of names must stay in the order of the enum, because a name's position is cast
  // straight to its outcome.
  for (std::size_t i = 0; i < SIGN_IN_OUTCOMES.size(); ++i)
    EXPECT_EQ(parse_outcome(SIGN_IN_OUTCOMES[i]), static_cast<SignInOutcome>(i));
  for (std::string_view bad : {"WRONG_PASSWORD", "wrong_password ", "", "OK"})
    EXPECT_FALSE(parse_outcome(bad)) << bad;
  EXPECT_FALSE(json::from_text<SignInOutcome>(R"("OK")"));
  EXPECT_FALSE(json::from_text<SignInOutcome>("1"));
}

TEST(SignInOutcomes, EntryJson) {
  // Absent members are written as null and not left out.
  SignIn s{"2026-03-09 14:05:09", "clerk", std::nullopt, std::nullopt, std::nullopt,
           std::nullopt, SignInOutcome::device_revoked, "10.0.0.7"};
  EXPECT_EQ(json::to_text(s),
            R"({"at":"2026-03-09 14:05:09","login":"clerk","user_id":null,"person":null,"device_id":null,"device_name":null,"outcome":"device_revoked","address":"10.0.0.7"})");
  auto sparse = json::from_text<SignIn>(R"({"outcome":"ok","login":"a","at":"t","other":{}})");
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_EQ(*sparse, (SignIn{"t", "a", {}, {}, {}, {}, SignInOutcome::ok, {}}));
  // The entries lack at, login or outcome in turn, then give an unknown outcome name, then repeat
  // at.
  for (std::string_view bad : {R"({"login":"a","outcome":"ok"})", R"({"at":"t","outcome":"ok"})",
                               R"({"at":"t","login":"a"})", R"({"at":"t","login":"a","outcome":"OK"})",
                               R"({"at":"t","at":"u","login":"a","outcome":"ok"})"})
    EXPECT_FALSE(json::from_text<SignIn>(bad)) << bad;
}

}  // namespace
}  // namespace orvan::core::testing
