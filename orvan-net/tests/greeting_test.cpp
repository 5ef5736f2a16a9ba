#include "orvan/net/greeting.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <future>
#include <map>

#include "captured_hello.hpp"
#include "host_fixture.hpp"
#include "no_check_memory.hpp"
#include "orvan/net/client.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;
using testing::captured_hello;
using testing::Desk;
using testing::record_from;

constexpr std::string_view NOT_OPEN = "this computer is not ready to pair. On the host, choose \"Add a computer…\" first";
constexpr std::string_view EXPIRED = "that code has expired. Ask the host for a new one";
constexpr std::string_view NONE_LEFT =
    "that code is not right, and this computer has no attempts left. Ask the host for a new code";
constexpr std::string_view NOT_PAIRED = "this computer is no longer paired with the database — pair it again";
constexpr std::string_view NO_MATCH = "that name and password do not match an active account";

std::string reason_of(const NetResult<Welcome>& w) {
  if (!w) return "error: " + w.error().text();
  if (std::holds_alternative<welcome::Paired>(*w)) return "paired";
  if (std::holds_alternative<welcome::Authenticated>(*w)) return "authenticated";
  return std::get<welcome::Refused>(*w).reason;
}

std::string said_of(const NetResult<Welcome>& w) {
  const auto* refused = w ? std::get_if<welcome::Refused>(&*w) : nullptr;
  if (refused == nullptr || !refused->said) return "";
  std::string text = refused->said->key;
  for (const auto& [name, value] : refused->said->params) text += " " + name + "=" + value;
  return text;
}

class HostGreeting : public testing::Host {
 protected:
  // The sign-in log, oldest first: "outcome login user device address".
  std::vector<std::string> log() {
    return database->texts(
        "SELECT outcome || ' ' || login || ' ' || coalesce(user_id, '-') || ' ' || coalesce(device_name, '-') || ' ' "
        "|| coalesce(address, '-') FROM _sys_signins ORDER BY id");
  }

  // A host with so few places for strangers that a few of them fill every pool, and the
  // token of a paired desk that signs in as the clerk.
  std::string start_with_few_places() {
    database->account("clerk", "correct horse", "Clerk");
    std::string token = database->pair("Laptop");
    server_limits.strangers = 4;
    server_limits.strangers_per_address = 2;
    server_limits.handshaken = 4;
    start();
    return token;
  }

  // A connection from `from` that finishes its TLS handshake and reads the host's Hello,
  // then sends nothing; without a stream when the host closed it instead. Its ClientHello
  // carries the place ticket `place` (its text) when given.
  Desk handshaken_from(const std::string& from, const std::optional<std::string>& place = {}) {
    Desk d;
    auto client =
        client_config(identity.fingerprint, place ? place_ticket_bytes(*place) : std::nullopt);
    auto stream = TlsStream::connect(client->first, core::UniqueFd(testing::connect_from(from, port)));
    if (!stream) return d;
    // Only a guard: the host answers or closes at once.
    (void)(*stream)->set_read_deadline(10s);
    if (auto hello = read_frame<Hello>(**stream)) {
      d.stream = std::move(*stream);
      d.hello = *hello;
    }
    return d;
  }
};

TEST_F(HostGreeting, PairingAnswersByTheStateOfTheCode) {
  start();
  struct Attempt {
    bool right;
    std::string answer;
    std::string said = "";
  };
  struct Case {
    const char* name;
    bool open;
    std::chrono::seconds later;
    std::vector<Attempt> attempts;
  };
  const std::vector<Case> cases = {
      {"not open", false, 0s, {{true, std::string(NOT_OPEN), "pairing.notOpen"}}},
      {"wrong with attempts left, then right", true, 0s,
       {{false, "that code is not right — 2 attempts left", "pairing.wrongCode count=2"},
        {false, "that code is not right — 1 attempt left", "pairing.wrongCode count=1"},
        {true, "paired"}}},
      {"no attempts left", true, 0s,
       {{false, "that code is not right — 2 attempts left", "pairing.wrongCode count=2"},
        {false, "that code is not right — 1 attempt left", "pairing.wrongCode count=1"},
        {false, std::string(NONE_LEFT), "pairing.noAttemptsLeft"},
        {true, std::string(NONE_LEFT), "pairing.noAttemptsLeft"}}},
      {"fifteen minutes still count", true, 900s, {{true, "paired"}}},
      {"expired", true, 901s, {{true, std::string(EXPIRED), "pairing.expired"}}},
      {"reused after it paired", true, 0s, {{true, "paired"}, {true, std::string(NOT_OPEN), "pairing.notOpen"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handle->cancel_pairing();
    std::string code = c.open ? handle->begin_pairing() : "ABCD-EFGH";
    clock.advance(c.later);
    for (const auto& a : c.attempts) {
      auto w = pair(a.right ? code : "ZZZZ-ZZZZ");
      EXPECT_EQ(reason_of(w), a.answer);
      EXPECT_EQ(said_of(w), a.said);
    }
  }
}

TEST_F(HostGreeting, TheHelloNamesTheHostTheDatabaseAndWhetherPairingIsOpen) {
  auto id = database->texts("SELECT value FROM _sys_meta WHERE key = 'database_id'");
  start();
  struct Case {
    const char* name;
    std::function<void()> before;
    bool pairing_open;
    std::string database;
  };
  const std::vector<Case> cases = {
      {"as created", [] {}, false, "Club"},
      {"a code shown", [&] { handle->begin_pairing(); }, true, "Club"},
      {"the code past its time", [&] { clock.advance(901s); }, false, "Club"},
      {"renamed", [&] { database->sql("UPDATE _sys_meta SET value = 'Tennis club' WHERE key = 'display_name'"); },
       false, "Tennis club"},
      {"without a name", [&] { database->sql("DELETE FROM _sys_meta WHERE key = 'display_name'"); }, false,
       "database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    Hello hello = dial().hello;
    EXPECT_EQ(hello.protocol, PROTOCOL);
    EXPECT_EQ(hello.server, "Front desk");
    EXPECT_EQ(hello.database, c.database);
    EXPECT_EQ(hello.pairing_open, c.pairing_open);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(hello.database_id, id.front());
  }
}

TEST_F(HostGreeting, APairedDeskGetsATokenThatSignsInAndTheHostsProof) {
  database->account("clerk", "correct horse", "Clerk Kent");
  start();
  std::string code = handle->begin_pairing();
  EXPECT_TRUE(dial().hello.pairing_open);

  testing::Desk d = dial();
  greeting::Pair p{"Laptop", nonce(), "", std::nullopt};
  p.proof = client_proof(code, identity.fingerprint, p.nonce);
  ASSERT_TRUE(d.send(p));
  auto w = d.welcome();
  ASSERT_TRUE(w && std::holds_alternative<welcome::Paired>(*w)) << reason_of(w);
  const auto& paired = std::get<welcome::Paired>(*w);
  EXPECT_TRUE(check_host_proof(code, identity.fingerprint, p.nonce, paired.proof));
  EXPECT_TRUE(d.ended()) << "a pairing ends its connection";
  EXPECT_FALSE(dial().hello.pairing_open) << "the code served its one pairing";

  auto [desk, hi] = sign_in(paired.device_token.expose(), "clerk", "correct horse");
  ASSERT_TRUE(hi && std::holds_alternative<welcome::Authenticated>(*hi)) << reason_of(hi);
  const auto& who = std::get<welcome::Authenticated>(*hi);
  EXPECT_EQ(who.display_name, "Clerk Kent");
  EXPECT_FALSE(who.is_admin);
  EXPECT_EQ(who.host_version, core::Release::this_build().text());
  EXPECT_EQ(handle->connected(), (std::vector<ConnectedDesk>{{"Clerk Kent", "Laptop", "127.0.0.1"}}));
}

TEST_F(HostGreeting, AWatchersWrongCodesLeaveTheCodeToTheDeskAndShowOnTheHost) {
  start();
  std::string code = handle->begin_pairing();
  EXPECT_TRUE(dial("127.0.0.2").hello.pairing_open);
  // Someone who read in the Hello that pairing is open tries codes from another computer.
  auto guess = [&](const std::string& from, const std::string& typed) {
    return said_of(pair(typed, "Watcher", std::nullopt, from));
  };
  EXPECT_EQ(guess("127.0.0.2", "ZZZZ-ZZZ2"), "pairing.wrongCode count=2");
  EXPECT_EQ(guess("127.0.0.2", "ZZZZ-ZZZ3"), "pairing.wrongCode count=1");
  EXPECT_EQ(guess("127.0.0.2", "ZZZZ-ZZZ4"), "pairing.noAttemptsLeft");
  EXPECT_EQ(guess("127.0.0.2", code), "pairing.noAttemptsLeft") << "the watcher's tries are spent";
  EXPECT_EQ(shared->pairing.wrong_codes(), 3u);
  // The person at the desk, who has the code, still pairs with it.
  EXPECT_EQ(guess("127.0.0.1", "ZZZZ-ZZZ5"), "pairing.wrongCode count=2") << "a typing slip of the desk's own";
  EXPECT_EQ(guess("127.0.0.1", code), "");
  EXPECT_EQ(database->count("SELECT count(*) FROM _sys_devices WHERE name = 'Watcher' AND revoked = 0"), 1);
}

TEST_F(HostGreeting, AStrangerAtFourAddressesCannotCloseTheCodeOnTheDesk) {
  start();
  std::string code = handle->begin_pairing();
  // The moment the code opens, three wrong codes from each of four addresses.
  for (int at = 2; at <= 5; ++at)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(said_of(pair("ZZZZ-ZZZZ", "Watcher", std::nullopt, fmt::format("127.0.0.{}", at))).rfind("pairing.", 0),
                0u);
  EXPECT_TRUE(handle->pairing_open_for());
  EXPECT_EQ(shared->pairing.wrong_codes(), 12u) << "the host sees every wrong code";
  EXPECT_EQ(reason_of(pair(code)), "paired");
}

TEST_F(HostGreeting, APairingRetiresTheTokenItReplacesAndAnEmptyNameIsRefused) {
  database->account("clerk", "correct horse", "Clerk");
  std::string old_token = database->pair("Old laptop");
  start();
  struct Case {
    const char* name;
    std::string device;
    std::optional<std::string> replaces;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"replaces a paired token", "Laptop", old_token, "paired"},
      {"replaces a token nobody holds", "Tablet", "NOSUCHTOKEN", "paired"},
      {"a blank name", "   ", std::nullopt, "a device needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reason_of(pair(handle->begin_pairing(), c.device, c.replaces)), c.answer);
  }
  EXPECT_EQ(database->texts("SELECT name || ':' || revoked FROM _sys_devices ORDER BY id"),
            (std::vector<std::string>{"Old laptop:1", "Laptop:0", "Tablet:0"}));
  EXPECT_FALSE(handle->pairing_open_for()) << "a failed enrolment closes the code too";
  auto [d, w] = sign_in(old_token, "clerk", "correct horse");
  EXPECT_EQ(reason_of(w), NOT_PAIRED);
}

TEST_F(HostGreeting, RefusedSignInsAreWordedKeyedAndLogged) {
  auto clerk = database->account("clerk", "correct horse", "Clerk");
  auto off = database->account("off", "right password", "Off");
  database->sql(fmt::format("UPDATE _sys_users SET is_active = 0 WHERE id = {}", off));
  std::string token = database->pair("Laptop");
  std::string revoked = database->pair("Stolen");
  database->sql("UPDATE _sys_devices SET revoked = 1 WHERE name = 'Stolen'");
  start();
  struct Case {
    const char* name;
    std::string token;
    std::string login;
    std::string password;
    std::string_view reason;
    std::string said;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"wrong password", token, "clerk", "wrong horse", NO_MATCH, "signIn.wrongPassword",
       fmt::format("wrong_password clerk {} Laptop 127.0.0.1", clerk)},
      {"unknown login", token, "nobody", "correct horse", NO_MATCH, "signIn.wrongPassword",
       "unknown_login nobody - Laptop 127.0.0.1"},
      {"suspended, right password", token, "off", "right password", NO_MATCH, "signIn.wrongPassword",
       fmt::format("suspended off {} Laptop 127.0.0.1", off)},
      {"revoked token, right password", revoked, "clerk", "correct horse", NOT_PAIRED, "signIn.notPaired",
       "device_revoked clerk - Stolen 127.0.0.1"},
      {"token nobody holds", "MADEUPTOKEN", "clerk", "correct horse", NOT_PAIRED, "signIn.notPaired",
       "device_revoked clerk - - 127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A minute apart, so that no refusal is folded into the one before.
    clock.advance(61s);
    auto [d, w] = sign_in(c.token, c.login, c.password);
    EXPECT_EQ(reason_of(w), c.reason);
    EXPECT_EQ(said_of(w), c.said);
    EXPECT_TRUE(d.ended()) << "a refusal ends the connection";
    auto logged = log();
    EXPECT_EQ(logged.empty() ? "" : logged.back(), c.logged);
  }
  EXPECT_TRUE(handle->connected().empty());
  auto d = signed_in(token, "clerk", "correct horse");
  EXPECT_EQ(log().back(), fmt::format("ok clerk {} Laptop 127.0.0.1", clerk));
}

TEST_F(HostGreeting, APasswordCheckThatCannotRunIsTheHostBeingBusyNeitherCountedNorLogged) {
  auto clerk = database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  start();
  {
    orvan::testing::NoCheckMemory none;
    // Far past the free failures: none of them is counted, whoever asks.
    for (int i = 0; i < 6; ++i)
      for (const char* login : {"clerk", "nobody"}) {
        SCOPED_TRACE(fmt::format("{}, attempt {}", login, i + 1));
        auto [d, w] = sign_in(token, login, "correct horse");
        EXPECT_EQ(reason_of(w),
                  "the host is too busy to check the password just now. Try again in a moment");
        EXPECT_EQ(said_of(w), "signIn.hostBusy");
        EXPECT_TRUE(d.ended());
      }
  }
  EXPECT_TRUE(log().empty()) << log().front();
  EXPECT_EQ(shared->throttle_keys(), 0u);
  // Once there is memory again, the right password gets in at once, and a wrong one is the
  // first failure.
  auto d = signed_in(token, "clerk", "correct horse");
  EXPECT_EQ(log(), std::vector<std::string>{fmt::format("ok clerk {} Laptop 127.0.0.1", clerk)});
  for (int i = 0; i < 2; ++i) {
    auto [wrong, w] = sign_in(token, "clerk", "wrong horse");
    EXPECT_EQ(said_of(w), "signIn.wrongPassword") << i;
  }
}

TEST_F(HostGreeting, ADatabaseWithoutAccountsSaysSoAndStillCounts) {
  std::string token = database->pair("Laptop");
  start();
  const std::string none =
      "nobody has an account on this database yet — on the host, open Settings → People and "
      "create one, then sign in with it here";
  for (int i = 0; i < 3; ++i) {
    auto [d, w] = sign_in(token, "admin", "admin");
    EXPECT_EQ(reason_of(w), none) << "attempt " << i + 1;
    EXPECT_EQ(said_of(w), "signIn.noAccounts");
  }
  auto [d, w] = sign_in(token, "admin", "admin");
  EXPECT_EQ(said_of(w), "signIn.throttled count=1");
}

TEST_F(HostGreeting, FailuresOfALoginInAnySpellingMakeItWaitLongerUpToThirtySeconds) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  start();
  auto attempt = [&](const std::string& login, const std::string& password) {
    auto [d, w] = sign_in(token, login, password);
    return said_of(w);
  };
  EXPECT_EQ(attempt("clerk", "wrong 1"), "signIn.wrongPassword");
  EXPECT_EQ(attempt("Clerk", "wrong 2"), "signIn.wrongPassword");
  EXPECT_EQ(attempt(" CLERK\t", "wrong 3"), "signIn.wrongPassword");
  // Within the second, even the right password waits, and is not looked at.
  auto [d, w] = sign_in(token, "clerk", "correct horse");
  EXPECT_EQ(reason_of(w), "too many sign-in attempts. Wait 1 second and try again");
  EXPECT_EQ(said_of(w), "signIn.throttled count=1");
  // Every further failure once the wait has run out doubles it, up to 30 seconds.
  const std::vector<int> waits = {2, 4, 8, 16, 30, 30};
  int waited = 1;
  for (int next : waits) {
    SCOPED_TRACE(next);
    clock.advance(std::chrono::seconds(waited) - 1ms);
    EXPECT_EQ(attempt("clerk", "wrong"), fmt::format("signIn.throttled count={}", 1)) << "the wait has not run out";
    clock.advance(1ms);
    EXPECT_EQ(attempt("clerk", "wrong"), "signIn.wrongPassword");
    EXPECT_EQ(attempt("clerk", "wrong"), fmt::format("signIn.throttled count={}", next));
    waited = next;
  }
  // Every throttled attempt is counted, each on the row of its minute: a wait starts one at
  // most.
  EXPECT_EQ(database->count("SELECT sum(count) FROM _sys_signins WHERE outcome = 'throttled'"), 13);
  EXPECT_LT(database->count("SELECT count(*) FROM _sys_signins WHERE outcome = 'throttled'"), 7);
  // A success clears the count: two failures are free again.
  clock.advance(30s);
  EXPECT_EQ(attempt("clerk", "correct horse"), "");
  EXPECT_EQ(attempt("clerk", "wrong"), "signIn.wrongPassword");
  EXPECT_EQ(attempt("clerk", "wrong"), "signIn.wrongPassword");
}

TEST_F(HostGreeting, GuessesAcrossLoginsAreHeldBackByDeviceAndAddress) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  shared->throttle_limits.free_per_address = 4;
  start();
  const std::string not_paired = "signIn.notPaired";
  const std::string no_match = "signIn.wrongPassword";
  const std::string waits = "signIn.throttled count=1";
  struct Case {
    const char* name;
    bool made_up_tokens;  // else the paired device's token every time
    std::vector<std::string> said;
    int logged;  // rows the attempts added to the sign-in log
  };
  const std::vector<Case> cases = {
      // Three logins guessed from one device: the device waits, whatever login comes next.
      // Each login tried is a row, and each wait one more.
      {"one device", false, {no_match, no_match, no_match, waits, waits}, 4},
      // A new token with every try: the address waits, and the log stops growing.
      {"made-up tokens", true, {not_paired, not_paired, not_paired, not_paired, not_paired, waits, waits, waits}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows_before = database->count("SELECT count(*) FROM _sys_signins");
    for (std::size_t i = 0; i < c.said.size(); ++i) {
      auto [d, w] = sign_in(c.made_up_tokens ? fmt::format("MADEUP{}", i) : token, fmt::format("guess{}", i), "pw");
      EXPECT_EQ(said_of(w), c.said[i]) << "attempt " << i + 1;
    }
    EXPECT_EQ(database->count("SELECT count(*) FROM _sys_signins") - rows_before, c.logged);
    // Once the wait is over, a right sign-in from the device and address clears both.
    clock.advance(1min);
    signed_in(token, "clerk", "correct horse");
  }
}

TEST_F(HostGreeting, AStrangerNamingALoginDoesNotHoldItsOwnerBack) {
  auto eve = database->account("eve", "correct horse", "Eve");
  std::string token = database->pair("Eve's desk");
  start();
  // Made-up tokens under eve's name from another computer, well past the free failures
  // of a login, up to those of an address.
  for (int i = 0; i < 11; ++i) {
    auto [d, w] = sign_in(fmt::format("MADEUP{}", i), i % 2 ? "eve" : " EVE", "guess", "127.0.0.2");
    EXPECT_EQ(said_of(w), "signIn.notPaired") << "attempt " << i + 1;
  }
  auto [held, w] = sign_in("MADEUP", "eve", "guess", "127.0.0.2");
  EXPECT_EQ(said_of(w).substr(0, 16), "signIn.throttled") << "the stranger's own address waits";
  // Eve, from her paired desk with her password, is let in at once.
  auto [d, hi] = sign_in(token, "eve", "correct horse", "127.0.0.1");
  EXPECT_EQ(reason_of(hi), "authenticated");
  EXPECT_EQ(log().back(), fmt::format("ok eve {} Eve's desk 127.0.0.1", eve));
}

TEST_F(HostGreeting, APairedDeskGetsInThroughAFloodOfSilentConnections) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  start();
  std::vector<int> silent;
  // Eight addresses, each up to its own bound, fill every place of the strangers.
  auto flood = [&] {
    for (int at = 2; at <= 9; ++at)
      for (int i = 0; i < 8; ++i)
        if (int s = silent_from(fmt::format("127.0.0.{}", at)); s >= 0) silent.push_back(s);
  };
  flood();
  ASSERT_TRUE(testing::in_time([&] { return handle->status().strangers == 64; }));
  // Each wave opened again as soon as the desk is in; the desk gets in every time.
  for (int wave = 0; wave < 3; ++wave) {
    SCOPED_TRACE(wave);
    const std::uint64_t made_room = handle->status().made_room;
    auto d = signed_in(token, "clerk", "correct horse");
    // A stranger is closed for the desk the first time; from then on the host knows its
    // address and it takes a place kept for it instead.
    const std::size_t closed = wave == 0 ? 1 : 0;
    EXPECT_EQ(handle->status().made_room - made_room, closed);
    // The stranger closed for the desk leaves once its thread has ended; a flood sent before
    // that would find its address still full.
    ASSERT_TRUE(testing::in_time([&] { return handle->status().strangers == 64 - closed; }));
    flood();
    ASSERT_TRUE(testing::in_time([&] { return handle->status().strangers == 64; }));
  }
  for (int s : silent) ::close(s);
}

// Until `ready`, looking every millisecond for up to ten seconds; a failed test when it
// never is.
bool settled(const std::function<bool()>& ready) {
  for (int i = 0; i < 10'000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "the host never dealt with the connection";
  return false;
}

// What a stranger does with each connection it opens.
enum class Stranger { silent, first_byte, half_hello, half_hello_then_gone, whole_hello };

// The start of a ClientHello: a handshake record of 512 bytes, of which one came.
const std::string HALF_HELLO("\x16\x03\x01\x02\x00\x01", 6);

// Strangers at a thousand addresses of 127.0.1.0 to 127.0.4.255, each opening its next
// connection when its turn comes round and closing the one before, in steps the test
// takes: each connection is dealt with by the host before the next is opened.
class Strangers {
 public:
  // `hello` is the whole ClientHello the `whole_hello` strangers send.
  Strangers(std::uint16_t port, std::function<ServerStatus()> status, std::string hello)
      : port_(port), status_(std::move(status)), hello_(std::move(hello)) {}
  ~Strangers() {
    for (int s : open_)
      if (s >= 0) ::close(s);
  }

  // One connection more, from the next address, doing what `kind` does.
  bool open(Stranger kind) {
    const std::size_t at = next_++ % open_.size();
    if (open_[at] >= 0) ::close(open_[at]);
    const ServerStatus before = status_();
    int s = testing::connect_from(fmt::format("127.0.{}.{}", 1 + at / 250, 1 + at % 250), port_);
    open_[at] = s;
    if (s < 0) {
      ADD_FAILURE() << "cannot connect";
      return false;
    }
    if (kind == Stranger::first_byte) (void)::send(s, "\x16", 1, MSG_NOSIGNAL);
    if (kind == Stranger::half_hello || kind == Stranger::half_hello_then_gone)
      (void)::send(s, HALF_HELLO.data(), HALF_HELLO.size(), MSG_NOSIGNAL);
    if (kind == Stranger::whole_hello) (void)::send(s, hello_.data(), hello_.size(), MSG_NOSIGNAL);
    if (kind == Stranger::half_hello_then_gone) {
      ::close(s);
      open_[at] = -1;
    }
    // Taken, and when it spoke, heard and placed or refused; a whole hello placed has had the
    // host's flight.
    if (kind == Stranger::silent) return settled([&] { return status_().taken > before.taken; });
    if (kind == Stranger::whole_hello)
      return settled([&] {
        auto now = status_();
        return now.heard > before.heard && (now.refused > before.refused || now.flights > before.flights);
      });
    return settled([&] { return status_().heard > before.heard; });
  }

 private:
  std::uint16_t port_;
  std::function<ServerStatus()> status_;
  std::string hello_;
  std::vector<int> open_ = std::vector<int>(1000, -1);
  std::size_t next_ = 0;
};

// Stands between one desk and the host, passing the TLS records of their exchange on one
// at a time, and calling `between` before each after the desk's first: the desk's connection
// to the host is opened with its ClientHello, as a desk opens it, and strangers act at every
// later step of its handshake, greeting and sign-in.
class Relay {
 public:
  Relay() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen";
    port_ = ntohs(a.sin_port);
  }
  ~Relay() { ::close(listener_); }
  std::uint16_t port() const { return port_; }

  // One desk's connection, opened to the host from `from`, until either side ends it.
  void pass(std::uint16_t host, const std::function<void()>& opened, const std::function<void()>& between,
            const std::string& from = "127.0.0.1") {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) return ADD_FAILURE() << "no desk came";
    core::UniqueFd desk(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    auto hello = record_from(desk.get());
    if (!hello) return ADD_FAILURE() << "no ClientHello";
    core::UniqueFd to_host(testing::connect_from(from, host));
    if (!to_host.valid() || ::send(to_host.get(), hello->data(), hello->size(), MSG_NOSIGNAL) < 0) return;
    opened();
    while (true) {
      pollfd both[2] = {{desk.get(), POLLIN, 0}, {to_host.get(), POLLIN, 0}};
      if (::poll(both, 2, 10'000) <= 0) return ADD_FAILURE() << "neither side sent anything";
      const bool from_desk = both[0].revents != 0;
      auto record = record_from(from_desk ? desk.get() : to_host.get());
      if (!record) return;
      between();
      if (::send(from_desk ? to_host.get() : desk.get(), record->data(), record->size(), MSG_NOSIGNAL) < 0) return;
    }
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(HostGreeting, APairedDeskSignsInEveryTimeWhateverAThousandAddressesDoWithSilentOrHalfOpenConnections) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  // Few places, so that a few strangers at each step turn all of them over.
  server_limits.strangers = 4;
  start();
  auto status = [&] { return handle->status(); };
  const std::string hello = captured_hello(identity.fingerprint);
  ASSERT_FALSE(hello.empty());
  Strangers strangers(port, status, hello);
  // Every place taken: by strangers that began a handshake and stopped, then by silent ones.
  for (std::size_t i = 0; i < 2 * server_limits.strangers; ++i)
    ASSERT_TRUE(strangers.open(i < server_limits.strangers ? Stranger::half_hello : Stranger::silent));
  ASSERT_EQ(status().strangers, 2 * server_limits.strangers);

  const struct {
    const char* name;
    Stranger kind;
  } cases[] = {
      {"silent", Stranger::silent},
      {"one byte of a handshake", Stranger::first_byte},
      {"half a ClientHello", Stranger::half_hello},
      {"half a ClientHello, then gone and opened again", Stranger::half_hello_then_gone},
      {"a desk's whole ClientHello sent again, then nothing", Stranger::whole_hello},
  };
  // The clock moves on at every step, by less than a desk may take to answer the host's
  // flight: the desk's handshake takes fewer than 16 steps. Before each sign-in it moves on by
  // all of that time, so the strangers already there have had it to answer. (Strangers that
  // renew every place within it keep a newcomer out instead: see the test of the refusal.)
  const auto step = server_limits.answer_within / 16;
  int in = 0;
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      SCOPED_TRACE(fmt::format("{}, sign-in {}", c.name, attempt + 1));
      clock.advance(server_limits.answer_within);
      Relay relay;
      auto signing_in = std::async(std::launch::async, [&] {
        auto [d, w] = sign_in(token, "clerk", "correct horse", "", relay.port());
        return w && std::holds_alternative<welcome::Authenticated>(*w);
      });
      const std::uint64_t heard = status().heard;
      relay.pass(
          port, [&] { settled([&] { return status().heard > heard; }); },
          [&] {
            // More strangers than there are places, each dealt with before the next.
            for (std::size_t i = 0; i <= server_limits.strangers; ++i) strangers.open(c.kind);
            clock.advance(step);
          });
      if (signing_in.get()) ++in;
      else ADD_FAILURE() << "not signed in";
    }
  }
  EXPECT_EQ(in, 25);
  EXPECT_GT(status().made_room, 1000u) << "the strangers kept turning the places over";
}

TEST_F(HostGreeting, AStrangerAnsweringTheHostsFlightIsNeverClosedForANewcomerAndOneThatStalledIs) {
  server_limits.strangers = 4;
  start();
  auto status = [&] { return handle->status(); };
  Strangers strangers(port, status, captured_hello(identity.fingerprint));
  // Every place held by a stranger that has had the host's flight just now.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(strangers.open(Stranger::whole_hello));
  ASSERT_EQ(status().strangers, 4u);
  ASSERT_EQ(status().flights, 4u);
  const struct {
    const char* name;
    std::chrono::milliseconds later;
    Stranger newcomer;
    int times;
    bool made_room;
  } cases[] = {
      {"a whole hello, while they may still answer", 0ms, Stranger::whole_hello, 1, false},
      {"a whole hello, just before they stall", server_limits.answer_within - 1ms, Stranger::whole_hello, 1, false},
      {"a whole hello, once they have stalled", 1ms, Stranger::whole_hello, 1, true},
      {"half a hello, in the place of one stalled", 0ms, Stranger::half_hello, 1, true},
      {"whole hellos, in the places of the half-open one and the stalled", 0ms, Stranger::whole_hello, 3, true},
      {"a whole hello, when the rest are answering", 0ms, Stranger::whole_hello, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance(c.later);
    for (int i = 0; i < c.times; ++i) {
      const ServerStatus before = status();
      ASSERT_TRUE(strangers.open(c.newcomer));
      EXPECT_EQ(status().made_room - before.made_room, c.made_room ? 1u : 0u);
      EXPECT_EQ(status().refused - before.refused, c.made_room ? 0u : 1u);
      EXPECT_EQ(status().strangers, 4u);
    }
  }
}

TEST_F(HostGreeting, ADeskPastItsHandshakeHoldsNoPlaceOfTheStrangersAndTheHandshakenStayBounded) {
  const std::string token = start_with_few_places();
  auto status = [&] { return handle->status(); };
  auto strangers = std::make_unique<Strangers>(port, status, captured_hello(identity.fingerprint));

  // A desk past its handshake, slow to greet: however long it takes, strangers that have
  // not finished a handshake cannot close it.
  Desk desk = handshaken_from("127.0.0.9");
  ASSERT_NE(desk.stream, nullptr);
  ASSERT_EQ(status().handshaken, 1u);
  // Four rounds, each stalling the strangers of the round before, within the desk's deadline.
  for (int round = 0; round < 4; ++round) {
    for (Stranger kind : {Stranger::half_hello, Stranger::first_byte})
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(strangers->open(kind));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(strangers->open(Stranger::whole_hello));
    clock.advance(server_limits.answer_within);
  }
  ASSERT_GE(status().made_room, 12u) << "the strangers kept turning their places over";
  ASSERT_TRUE(desk.send(greeting::Authenticate{core::Secret(token), "clerk", core::Secret("correct horse")}));
  auto w = desk.welcome();
  ASSERT_TRUE(w && std::holds_alternative<welcome::Authenticated>(*w)) << reason_of(w);
  ASSERT_TRUE(settled([&] { return status().handshaken == 0; }));
  strangers.reset();
  ASSERT_TRUE(settled([&] { return status().strangers == 0; }));

  // Handshakes that never greet hold their own places, bounded per address and in all.
  std::vector<Desk> quiet;
  const struct {
    const char* from;
    bool placed;
  } arrivals[] = {
      {"127.0.6.1", true}, {"127.0.6.1", true}, {"127.0.6.1", false},  // its address is full
      {"127.0.6.2", true}, {"127.0.6.3", true}, {"127.0.6.4", false},  // all are full, none stalled
  };
  for (const auto& a : arrivals) {
    SCOPED_TRACE(a.from);
    const ServerStatus before = status();
    Desk d = handshaken_from(a.from);
    EXPECT_EQ(d.stream != nullptr, a.placed);
    EXPECT_EQ(status().refused - before.refused, a.placed ? 0u : 1u);
    EXPECT_EQ(status().made_room, before.made_room);
    if (d.stream) quiet.push_back(std::move(d));
  }
  EXPECT_EQ(status().handshaken, 4u);
  // Once they have not greeted in time, another handshake takes the place of the oldest of
  // the busiest address.
  clock.advance(server_limits.answer_within);
  const std::uint64_t made_room = status().made_room;
  Desk late = handshaken_from("127.0.6.4");
  ASSERT_NE(late.stream, nullptr);
  EXPECT_EQ(status().made_room, made_room + 1);
  EXPECT_TRUE(quiet[0].ended());
  EXPECT_EQ(status().handshaken, 4u);
  quiet.push_back(std::move(late));

  // At the deadline every one that never greeted is closed, when the next connection comes.
  clock.advance(shared->handshake_timeout);
  core::UniqueFd next(testing::connect_from("127.0.0.8", port));
  ASSERT_TRUE(settled([&] { return status().handshaken == 0; }));
  for (std::size_t i = 1; i < quiet.size(); ++i) EXPECT_TRUE(quiet[i].ended()) << i;
}

TEST_F(HostGreeting, ADeskBackAtAnAddressItSignedInFromHasPlacesNoStrangerElsewhereCanTake) {
  // One desk signed in before the host started (its row in the sign-in log), one since.
  const std::string desk_at = "127.0.0.9";
  const std::string since_at = "127.0.0.11";
  // The clerk's account and the laptop, made next, are the first of each.
  database->sql(
      "INSERT INTO _sys_signins (login, user_id, device_id, outcome, address) VALUES ('clerk', 1, "
      "1, 'ok', '" +
      desk_at + "'), ('eve', NULL, NULL, 'wrong_password', '127.0.0.10')");
  const std::string token = start_with_few_places();
  auto status = [&] { return handle->status(); };
  const std::string hello = captured_hello(identity.fingerprint);
  ASSERT_FALSE(hello.empty());
  Strangers strangers(port, status, hello);
  {
    auto [d, w] = sign_in(token, "clerk", "correct horse", since_at);
    ASSERT_TRUE(w && std::holds_alternative<welcome::Authenticated>(*w)) << reason_of(w);
  }
  ASSERT_TRUE(settled([&] { return status().strangers == 0; }));

  // Every place of those that speak and of the handshaken renewed just now, by strangers
  // that will not have stalled before the desk is done: the clock stands still meanwhile.
  std::vector<Desk> shaken;
  auto renew = [&] {
    clock.advance(server_limits.answer_within);
    for (int at = 1; at <= 4; ++at) {
      shaken.push_back(handshaken_from(fmt::format("127.0.6.{}", at)));
      ASSERT_NE(shaken.back().stream, nullptr);
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(strangers.open(Stranger::whole_hello));
    ASSERT_EQ(status().strangers, 8u);
    ASSERT_EQ(status().handshaken, 4u);
    ASSERT_EQ(status().kept, 0u);
  };
  // Each desk back five times, each into every place held, then another from an address no
  // desk signed in from: refused as before.
  int in = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string& back_at = attempt % 2 ? since_at : desk_at;
    SCOPED_TRACE(fmt::format("sign-in {} from {}", attempt + 1, back_at));
    renew();
    const ServerStatus before = status();
    Relay relay;
    auto signing_in = std::async(std::launch::async, [&] {
      auto [d, w] = sign_in(token, "clerk", "correct horse", "", relay.port());
      return w && std::holds_alternative<welcome::Authenticated>(*w);
    });
    relay.pass(
        port, [&] { settled([&] { return status().heard > before.heard; }); },
        [&] {
          // More replayed hellos at every step of the desk's, none of them let in.
          for (int i = 0; i < 3; ++i) strangers.open(Stranger::whole_hello);
        },
        back_at);
    if (signing_in.get()) ++in;
    else ADD_FAILURE() << "not signed in";
    EXPECT_EQ(status().made_room, before.made_room) << "nobody was closed for the desk";
  }
  EXPECT_EQ(in, 10);
  renew();
  const std::uint64_t refused = status().refused;
  EXPECT_EQ(handshaken_from("127.0.0.10").stream, nullptr);
  EXPECT_EQ(status().refused - refused, 1u);

  // Its own address can spend the places kept for it, and no more.
  renew();
  std::vector<core::UniqueFd> own;
  auto replay_from_desk = [&] {
    const ServerStatus before = status();
    own.emplace_back(testing::connect_from(desk_at, port));
    (void)::send(own.back().get(), hello.data(), hello.size(), MSG_NOSIGNAL);
    settled([&] {
      auto now = status();
      return now.heard > before.heard && (now.refused > before.refused || now.flights > before.flights);
    });
    return status().flights > before.flights;
  };
  EXPECT_TRUE(replay_from_desk());
  EXPECT_TRUE(replay_from_desk());
  EXPECT_FALSE(replay_from_desk()) << "its kept places are full and answering";
  EXPECT_EQ(status().kept, 2u);
  // Stalled, they still give way to none from another address, only to their own.
  clock.advance(server_limits.answer_within);
  const ServerStatus stalled = status();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(strangers.open(Stranger::whole_hello));
  EXPECT_EQ(status().made_room - stalled.made_room, 4u) << "the four ordinary places turned over";
  EXPECT_EQ(status().kept, 2u);
  EXPECT_TRUE(replay_from_desk());
  EXPECT_EQ(status().made_room - stalled.made_room, 5u);
  EXPECT_EQ(status().kept, 2u);
}

TEST_F(HostGreeting,
       APersonSigningInFromManyAddressesKeepsOnlyItsOwnLatestPlacesAndPushesOutNobodyElses) {
  const std::string office_at = "127.0.0.9";
  database->account("ann", "ann's password", "Ann");
  database->account("bob", "bob's password", "Bob");
  const std::string office = database->pair("Office");
  const std::string token = start_with_few_places();  // the clerk's laptop
  auto status = [&] { return handle->status(); };
  const std::string hello = captured_hello(identity.fingerprint);
  ASSERT_FALSE(hello.empty());
  auto in_from = [&](const std::string& device, const std::string& login,
                     const std::string& password, const std::string& from) {
    auto [d, w] = sign_in(device, login, password, from);
    ASSERT_TRUE(w && std::holds_alternative<welcome::Authenticated>(*w))
        << from << ": " << reason_of(w);
  };
  // Ann at the office once; then the clerk from twelve addresses on the laptop, and Bob
  // from six on Ann's office computer. (The strangers below come from 127.0.1.0 to
  // 127.0.4.255 and 127.0.6.0.)
  in_from(office, "ann", "ann's password", office_at);
  for (int i = 1; i <= 12; ++i)
    in_from(token, "clerk", "correct horse", fmt::format("127.0.7.{}", i));
  for (int i = 1; i <= 6; ++i)
    in_from(office, "bob", "bob's password", fmt::format("127.0.8.{}", i));
  ASSERT_TRUE(settled([&] { return status().strangers == 0; }));

  // Whether a handshake from each address finds a place while strangers elsewhere hold
  // every one, answering: only those kept for a desk's address do.
  const struct {
    const char* whose;
    std::string from;
    bool kept;
  } places[] = {
      {"Ann's, though the office computer has been used from six addresses since", office_at, true},
      {"the clerk's latest", "127.0.7.12", true},
      {"the clerk's fourth latest", "127.0.7.9", true},
      {"the clerk's fifth latest, pushed out by the clerk alone", "127.0.7.8", false},
      {"Bob's latest", "127.0.8.6", true},
      {"Bob's fifth latest", "127.0.8.2", false},
      {"never a desk's", "127.0.0.10", false},
  };
  auto check = [&] {
    Strangers strangers(port, status, hello);
    std::vector<Desk> shaken;
    clock.advance(server_limits.answer_within);
    for (int at = 1; at <= 4; ++at)
      shaken.push_back(handshaken_from(fmt::format("127.0.6.{}", at)));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(strangers.open(Stranger::whole_hello));
    ASSERT_EQ(status().strangers, 8u);
    ASSERT_EQ(status().kept, 0u);
    for (const auto& p : places) {
      SCOPED_TRACE(p.whose);
      EXPECT_EQ(handshaken_from(p.from).stream != nullptr, p.kept);
    }
    // Ann signs in from the office all the same, with replayed hellos at every step.
    Relay relay;
    const std::uint64_t heard = status().heard;
    auto signing_in = std::async(std::launch::async, [&] {
      auto [d, w] = sign_in(office, "ann", "ann's password", "", relay.port());
      return w && std::holds_alternative<welcome::Authenticated>(*w);
    });
    relay.pass(
        port, [&] { settled([&] { return status().heard > heard; }); },
        [&] {
          for (int i = 0; i < 3; ++i) strangers.open(Stranger::whole_hello);
        },
        office_at);
    EXPECT_TRUE(signing_in.get());
  };
  check();
  // A host started again finds the same places in the sign-in log.
  handle.reset();
  start();
  check();
}

// The place ticket of a Welcome, or none.
std::optional<std::string> place_of(const NetResult<Welcome>& w) {
  if (!w) return std::nullopt;
  if (const auto* paired = std::get_if<welcome::Paired>(&*w)) return paired->place;
  if (const auto* in = std::get_if<welcome::Authenticated>(&*w)) return in->place;
  return std::nullopt;
}

TEST_F(HostGreeting,
       APairedDeskAtANewAddressGetsThroughAFloodByItsPlaceTicketAndACopiedHelloOnlyAFewTimes) {
  start_with_few_places();
  auto status = [&] { return handle->status(); };
  Strangers strangers(port, status, captured_hello(identity.fingerprint));
  // Every place of those that speak and of the handshaken held by strangers elsewhere,
  // renewed just now, so that none of them gives way.
  // `kept`: the strangers in places kept for a desk meanwhile, stalled once this is done.
  std::vector<Desk> shaken;
  auto renew = [&](std::size_t kept = 0) {
    clock.advance(server_limits.answer_within);
    shaken.clear();
    for (int at = 1; at <= 4; ++at)
      shaken.push_back(handshaken_from(fmt::format("127.0.6.{}", at)));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(strangers.open(Stranger::whole_hello));
    ASSERT_EQ(status().strangers, 8u + kept);
    ASSERT_EQ(status().kept, kept);
  };
  // A desk signing in from `from`, through a relay that lets more replayed hellos in at every
  // step of its handshake and greeting: its Welcome.
  auto through_flood = [&](const std::string& token, const std::optional<std::string>& place,
                           const std::string& from) {
    renew();
    Relay relay;
    const std::uint64_t heard = status().heard;
    auto signing_in = std::async(std::launch::async, [&] {
      return sign_in(token, "clerk", "correct horse", "", relay.port(), place).second;
    });
    relay.pass(
        port, [&] { settled([&] { return status().heard > heard; }); },
        [&] {
          for (int i = 0; i < 3; ++i) strangers.open(Stranger::whole_hello);
        },
        from);
    return signing_in.get();
  };

  // Paired from one address, its first sign-in from another that no desk ever signed in from.
  const std::string code = handle->begin_pairing();
  auto paired = pair(code, "Till", std::nullopt, "127.0.5.1");
  ASSERT_TRUE(paired && std::holds_alternative<welcome::Paired>(*paired)) << reason_of(paired);
  const std::string till = std::get<welcome::Paired>(*paired).device_token.expose();
  const std::optional<std::string> first = place_of(paired);
  ASSERT_TRUE(first && first->size() == 64) << first.value_or("none");
  renew();
  EXPECT_EQ(handshaken_from("127.0.5.2").stream, nullptr)
      << "without its ticket the desk is a stranger like the rest";
  auto in = through_flood(till, first, "127.0.5.2");
  ASSERT_TRUE(in && std::holds_alternative<welcome::Authenticated>(*in)) << reason_of(in);
  EXPECT_EQ(status().ticketed, 1u);
  // Each sign-in gives a fresh ticket, which places it at its next new address too.
  const std::optional<std::string> second = place_of(in);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  in = through_flood(till, second, "127.0.5.3");
  ASSERT_TRUE(in && std::holds_alternative<welcome::Authenticated>(*in)) << reason_of(in);
  EXPECT_EQ(status().ticketed, 2u);

  // A stranger who copied that hello off the network, sending it again from elsewhere: only
  // while the ticket has uses left, and no more of them at once than an address may.
  const std::string copied = captured_hello(identity.fingerprint, second);
  std::vector<core::UniqueFd> replays;
  auto replayed = [&](const std::string& from) {
    const ServerStatus before = status();
    replays.emplace_back(testing::connect_from(from, port));
    (void)::send(replays.back().get(), copied.data(), copied.size(), MSG_NOSIGNAL);
    settled([&] {
      auto now = status();
      return now.heard > before.heard &&
             (now.refused > before.refused || now.flights > before.flights);
    });
    return status().flights > before.flights;
  };
  renew();
  EXPECT_TRUE(replayed("127.0.9.1"));
  EXPECT_TRUE(replayed("127.0.9.2"));
  EXPECT_FALSE(replayed("127.0.9.3")) << "the device's kept places are full and answering";
  renew(2);
  EXPECT_TRUE(replayed("127.0.9.4")) << "in the place of a stalled one of its own";
  renew(2);
  EXPECT_FALSE(replayed("127.0.9.5")) << "the ticket's uses are spent";
  EXPECT_EQ(status().ticketed, 5u);
  replays.clear();
  ASSERT_TRUE(settled([&] { return status().kept == 0; }));

  // Tickets that are not this host's own, whole and in their life, place nobody.
  std::string altered = *place_ticket_bytes(*second);
  altered[3] ^= 1;
  const struct {
    const char* name;
    std::string place;
  } others[] = {
      {"a byte changed", place_ticket_text(altered)},
      {"another host's",
       place_ticket_text(make_place_ticket(random_place_secret(), 1, clock.wall()))},
      {"out of its life", place_ticket_text(make_place_ticket(shared->place_secret, 1,
                                                              clock.wall() - TICKET_LIFE - 1s))},
  };
  renew();
  for (const auto& o : others) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(handshaken_from("127.0.5.4", o.place).stream, nullptr);
  }
  EXPECT_EQ(status().ticketed, 5u);
  // One of this host's own, made now, is taken where they were not.
  EXPECT_NE(handshaken_from("127.0.5.4", place_ticket_text(make_place_ticket(shared->place_secret,
                                                                             1, clock.wall())))
                .stream,
            nullptr);

  // The desk's own client: its pairing's ticket carried by its first connection, from an
  // address no desk signed in from, and each sign-in's kept for the next. It pairs once the
  // strangers so far are past their deadline, closed as it comes.
  clock.advance(shared->handshake_timeout);
  const std::string address = fmt::format("127.0.0.1:{}", port);
  auto front = Client::pair_with({address}, identity.fingerprint, handle->begin_pairing(),
                                 "Front till", std::nullopt);
  ASSERT_TRUE(front) << front.error().text();
  ASSERT_TRUE(front->place);
  EXPECT_EQ(latest_place(identity.fingerprint), front->place);
  renew();
  Relay relay;
  const std::uint64_t heard = status().heard;
  auto connecting = std::async(std::launch::async, [&] {
    return Client::connect({fmt::format("127.0.0.1:{}", relay.port())}, *front, "clerk",
                           "correct horse");
  });
  // The relay passes records for as long as the client stays connected.
  auto passing = std::async(std::launch::async, [&] {
    relay.pass(
        port, [&] { settled([&] { return status().heard > heard; }); },
        [&] {
          for (int i = 0; i < 3; ++i) strangers.open(Stranger::whole_hello);
        });
  });
  auto connected = connecting.get();
  ASSERT_TRUE(connected) << connected.error().text();
  EXPECT_EQ(status().ticketed, 7u);
  EXPECT_NE(latest_place(identity.fingerprint), front->place);
  connected->reset();
  passing.get();
}

TEST_F(HostGreeting, RefusalsFromOneAddressWithinAMinuteAreOneRowOfTheLog) {
  std::string token = database->pair("Laptop");
  database->account("clerk", "correct horse", "Clerk");
  shared->throttle_limits.free_per_address = 1000;
  start();
  auto rows = [&] { return database->count("SELECT count(*) FROM _sys_signins"); };
  // Made-up tokens from two addresses, in the same minute: one row for each address.
  for (int i = 0; i < 6; ++i) (void)sign_in(fmt::format("MADEUP{}", i), "eve", "pw", i % 2 ? "127.0.0.2" : "127.0.0.3");
  EXPECT_EQ(rows(), 2);
  clock.advance(59s);
  (void)sign_in("MADEUP", "eve", "pw", "127.0.0.2");
  EXPECT_EQ(rows(), 2) << "still within the minute";
  clock.advance(2s);
  (void)sign_in("MADEUP", "eve", "pw", "127.0.0.2");
  EXPECT_EQ(rows(), 3) << "a new minute, a new row";
  // Sign-ins that succeed are folded alike, apart from the refusals.
  for (int i = 0; i < 2; ++i) signed_in(token, "clerk", "correct horse");
  EXPECT_EQ(rows(), 4);
}

TEST_F(HostGreeting, EachFoldedRefusalIsCountedOnItsRow) {
  std::string token = database->pair("Laptop");
  database->account("clerk", "correct horse", "Clerk");
  shared->throttle_limits.free_per_address = 1000;
  shared->throttle_limits.free_failures = 1000;
  start();
  // "address outcome count", oldest first.
  auto counted = [&] {
    return database->texts(
        "SELECT coalesce(address, '-') || ' ' || outcome || ' ' || count FROM _sys_signins ORDER BY id");
  };
  using Rows = std::vector<std::string>;
  for (int i = 0; i < 5; ++i) (void)sign_in(fmt::format("MADEUP{}", i), "eve", "pw", "127.0.0.2");
  for (int i = 0; i < 2; ++i) (void)sign_in(fmt::format("OTHER{}", i), "eve", "pw", "127.0.0.3");
  // Another outcome from the same address is a row of its own.
  (void)sign_in(token, "clerk", "wrong", "127.0.0.2");
  EXPECT_EQ(counted(), (Rows{"127.0.0.2 device_revoked 5", "127.0.0.3 device_revoked 2", "127.0.0.2 wrong_password 1"}));
  clock.advance(59s);
  (void)sign_in("MADEUP", "eve", "pw", "127.0.0.2");
  EXPECT_EQ(counted()[0], "127.0.0.2 device_revoked 6") << "the minute runs from the row's first attempt";
  clock.advance(2s);
  (void)sign_in("MADEUP", "eve", "pw", "127.0.0.2");
  ASSERT_EQ(counted().size(), 4u);
  EXPECT_EQ(counted()[3], "127.0.0.2 device_revoked 1") << "a new minute, a new row";
  // The row counted on is pruned: the next repeat starts another instead of counting on nothing.
  database->sql("DELETE FROM _sys_signins WHERE id = (SELECT max(id) FROM _sys_signins)");
  (void)sign_in("MADEUP", "eve", "pw", "127.0.0.2");
  EXPECT_EQ(counted().back(), "127.0.0.2 device_revoked 1");
  EXPECT_EQ(counted().size(), 4u);
  // Successes are folded as refusals are: a desk signing in again and again within the
  // minute is one row, and a new minute starts another.
  for (int i = 0; i < 5; ++i) signed_in(token, "clerk", "correct horse");
  EXPECT_EQ(counted().back(), "127.0.0.1 ok 5");
  EXPECT_EQ(counted().size(), 5u);
  clock.advance(61s);
  signed_in(token, "clerk", "correct horse");
  EXPECT_EQ(counted().back(), "127.0.0.1 ok 1");
  EXPECT_EQ(counted().size(), 6u);
}

TEST_F(HostGreeting, EveryThrottledRefusalIsCountedThoughOnlyTheFirstOfAWaitIsWrittenAtOnce) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  start();
  auto counted = [&](const std::string& outcome) {
    return database->count("SELECT coalesce(sum(count), 0) FROM _sys_signins WHERE outcome = '" +
                           outcome + "'");
  };
  // Eight failures half a minute apart: the login now waits 30 seconds.
  for (int i = 0; i < 8; ++i) {
    clock.advance(31s);
    (void)sign_in(token, "clerk", "wrong");
  }
  ASSERT_EQ(counted("wrong_password"), 8);
  ASSERT_EQ(counted("throttled"), 0);
  auto attempts = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto [d, w] = sign_in(token, i % 2 ? "clerk" : "CLERK", "correct horse");
      ASSERT_EQ(said_of(w).substr(0, 16), "signIn.throttled") << i;
    }
  };
  attempts(1);
  EXPECT_EQ(counted("throttled"), 1) << "the first of the wait is written at once";
  attempts(40);
  EXPECT_EQ(counted("throttled"), 1) << "the others of the wait are noted, not yet written";
  // Once they have waited long enough, the next refusal writes them all.
  clock.advance(Shared::NOTED_WITHIN);
  attempts(1);
  EXPECT_EQ(counted("throttled"), 42);
  // What is still noted when the host stops is written as it stops.
  attempts(7);
  EXPECT_EQ(counted("throttled"), 42);
  handle.reset();
  EXPECT_EQ(counted("throttled"), 49);
  EXPECT_EQ(database->count("SELECT count(*) FROM _sys_signins WHERE outcome = 'throttled'"), 1)
      << "all within the minute of the first, on its row";
}

TEST_F(HostGreeting, TheLogNamesEveryLoginTriedAndStrangersTogetherAddAFewRowsAMinute) {
  std::string token = database->pair("Laptop");
  database->account("ann", "correct horse", "Ann");
  database->account("bob", "correct horse", "Bob");
  shared->throttle_limits.free_per_address = 100'000;
  shared->throttle_limits.free_failures = 100'000;
  start();
  // "outcome login person device count", oldest first.
  auto rows = [&] {
    return database->texts(
        "SELECT outcome || ' ' || login || ' ' || coalesce(user_id, '-') || ' ' || coalesce(device_name, '-') || ' ' "
        "|| count FROM _sys_signins ORDER BY id");
  };
  using Rows = std::vector<std::string>;
  // From one paired desk, one address, within the minute: each login its own row.
  for (const char* login : {"ann", "bob", "cy", "ann", "dee", "ANN "}) (void)sign_in(token, login, "wrong");
  const std::string ann = std::to_string(database->count("SELECT id FROM _sys_users WHERE login = 'ann'"));
  const std::string bob = std::to_string(database->count("SELECT id FROM _sys_users WHERE login = 'bob'"));
  EXPECT_EQ(rows(), (Rows{"wrong_password ann " + ann + " Laptop 3", "wrong_password bob " + bob + " Laptop 1",
                          "unknown_login cy - Laptop 1", "unknown_login dee - Laptop 1"}));
  database->sql("DELETE FROM _sys_signins");

  // Strangers with made-up tokens from a hundred addresses, twice a minute apart.
  auto strangers = [&](int minute) {
    for (int i = 0; i < 100; ++i)
      (void)sign_in(fmt::format("MADEUP{}", i), fmt::format("login{}", i), "pw", fmt::format("127.0.{}.{}", 1 + minute, 1 + i));
  };
  auto counted = [&] { return database->count("SELECT coalesce(sum(count), 0) FROM _sys_signins"); };
  auto named = [&] { return database->count("SELECT count(*) FROM _sys_signins WHERE login <> ''"); };
  strangers(0);
  EXPECT_EQ(named(), Shared::STRANGER_ROWS_PER_MINUTE) << "each with its login, address and outcome";
  EXPECT_EQ(rows().back(), "device_revoked  - - " + std::to_string(100 - Shared::STRANGER_ROWS_PER_MINUTE))
      << "the rest counted on one row";
  EXPECT_EQ(counted(), 100);
  clock.advance(61s);
  strangers(1);
  EXPECT_EQ(named(), 2 * Shared::STRANGER_ROWS_PER_MINUTE);
  EXPECT_EQ(database->count("SELECT count(*) FROM _sys_signins"), 2 * (Shared::STRANGER_ROWS_PER_MINUTE + 1));
  EXPECT_EQ(counted(), 200);
  // A paired desk's refusal is never one of the strangers' rest.
  (void)sign_in(token, "bob", "wrong");
  EXPECT_EQ(rows().back(), "wrong_password bob " + bob + " Laptop 1");
}

TEST_F(HostGreeting, WaitsFadeWhenTheGuessingStops) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  start();
  auto attempt = [&](const std::string& password) {
    auto [d, w] = sign_in(token, "clerk", password);
    return said_of(w);
  };
  for (int i = 0; i < 8; ++i) {
    clock.advance(31s);
    (void)attempt("wrong");
  }
  EXPECT_EQ(attempt("correct horse"), "signIn.throttled count=30");
  struct Case {
    const char* name;
    std::chrono::seconds quiet;
    std::string second;  // the answer to a wrong password just after the first one
  };
  // Each five quiet minutes forgive one failure; a day forgives them all.
  const std::vector<Case> cases = {
      {"ten minutes", 10min + 1s, "signIn.throttled count=16"},
      {"a day", 24h, "signIn.wrongPassword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance(c.quiet);
    (void)attempt("wrong");
    EXPECT_EQ(attempt("wrong"), c.second);
  }
}

TEST_F(HostGreeting, AFloodOfNewKeysStaysBoundedAndForgetsNoGuessedLogin) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  shared->throttle_limits.keys = 8;
  shared->throttle_limits.free_per_address = 1000;
  start();
  for (int i = 0; i < 3; ++i) (void)sign_in(token, "clerk", "wrong");
  // Every made-up token and login is a new key of its own.
  for (int i = 0; i < 12; ++i) {
    auto [d, w] = sign_in(fmt::format("FLOOD{}", i), fmt::format("flood{}", i), "pw");
    EXPECT_EQ(said_of(w), "signIn.notPaired");
  }
  EXPECT_LE(shared->throttle_keys(), 8u);
  auto [d, w] = sign_in(token, "clerk", "correct horse");
  EXPECT_EQ(said_of(w), "signIn.throttled count=1") << "the guessed login still waits";
}

TEST_F(HostGreeting, ParallelGuessesCannotAllPassTheCheckBeforeOneIsCounted) {
  database->account("clerk", "correct horse", "Clerk");
  std::string token = database->pair("Laptop");
  start();
  std::vector<testing::Desk> desks;
  for (int i = 0; i < 8; ++i) desks.push_back(dial());
  // The engine is held while the guesses arrive, as a slow command would hold it.
  std::promise<void> release;
  auto released = release.get_future().share();
  database->pause_next([released](core::Engine&) { released.wait_for(10s); });
  std::vector<std::future<std::string>> guesses;
  for (int i = 0; i < 8; ++i)
    guesses.push_back(std::async(std::launch::async, [&, i] {
      auto& d = desks[i];
      if (!d.send(greeting::Authenticate{core::Secret(token), "clerk", core::Secret(fmt::format("guess {}", i))}))
        return std::string("not sent");
      return said_of(d.welcome());
    }));
  // Those refused by the throttle alone need no engine and are answered meanwhile.
  auto answered = [&] {
    return std::ranges::count_if(guesses, [](auto& g) { return g.wait_for(0s) == std::future_status::ready; });
  };
  testing::in_time([&] { return answered() >= 4; });
  auto early = answered();
  release.set_value();
  std::map<std::string, int> said;
  for (auto& g : guesses) ++said[g.get()];
  EXPECT_GE(early, 4);
  EXPECT_EQ(said["signIn.wrongPassword"], 3) << "two free failures and the one that starts the wait";
  EXPECT_EQ(said["signIn.throttled count=1"], 5);
}

TEST_F(HostGreeting, ADeskAndAPersonHoldAtMostTheirConnectionsAndOneClosedMakesRoom) {
  database->account("clerk", "correct horse", "Clerk");
  const std::vector<std::string> tokens = {database->pair("Laptop"), database->pair("Office"), database->pair("Till")};
  start();
  std::vector<testing::Desk> open;
  auto sign = [&](int device) {
    auto [d, w] = sign_in(tokens[device], "clerk", "correct horse");
    if (w && std::holds_alternative<welcome::Authenticated>(*w)) open.push_back(std::move(d));
    return w && std::holds_alternative<welcome::Authenticated>(*w) ? std::string("in") : said_of(w);
  };
  const std::string too_many = "signIn.tooManyConnections all=16 desk=8 person=Clerk";
  for (std::uint32_t i = 0; i < CONNECTIONS_PER_DESK; ++i) ASSERT_EQ(sign(0), "in") << i;
  EXPECT_EQ(sign(0), too_many) << "the laptop's own bound";
  for (std::uint32_t i = 0; i < CONNECTIONS_PER_DESK; ++i) ASSERT_EQ(sign(1), "in") << i;
  EXPECT_EQ(sign(2), too_many) << "the person's bound, on a device with none open";
  EXPECT_EQ(handle->connected().size(), 2u);
  open.erase(open.begin());
  EXPECT_TRUE(testing::in_time([&] { return sign(2) == "in"; }));
  EXPECT_EQ(handle->connected().size(), 3u);
}

}  // namespace
}  // namespace orvan::net
