/*
 * Tests how a host and a desk prove to each other that they know the same short code, with the
 * certificate's fingerprint and a nonce bound into each proof. It goes from the bottom up: first
 * the proof's bytes, checked against the openssl tool, then the life of a code on the host and its
 * count of wrong tries, and last the desk's side. The desk makes its proof, the host checks it and
 * answers with its own, and the desk checks that answer. Time comes from a manual clock, so expiry
 * is tested to the nanosecond without waiting. The tests need `openssl` on the path.
 */
#include <gtest/gtest.h>

#include "orvan/net/messages.hpp"
#include "orvan/net/pairing.hpp"
#include "test_files.hpp"
#include "orvan/net/tls.hpp"
#include "tls_pair.hpp"
#include "orvan/core/users/secrets.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::spill;
using testing::TempDir;

// 64 characters, the length of a SHA-256 digest in hex. The byte count asserted in the first proof
// test depends on this length and on the 20 characters of `NONCE`.
const std::string FP(64, 'a');
const std::string OTHER_FP(64, 'b');
const std::string NONCE = "23456789ABCDEFGHJKMN";

TEST(PairingProof, IsTheHmacOfTheLengthPrefixedItemsUnderTheCode) {
  // Both labels are equally long, so nothing but their content keeps the two directions apart. If
  // they were equal, a desk's proof could be sent back to it as the host's.
  EXPECT_EQ(CLIENT_LABEL.size(), 21u);
  EXPECT_EQ(SERVER_LABEL.size(), 21u);
  EXPECT_NE(CLIENT_LABEL, SERVER_LABEL);
  // The same message built by hand and signed by the outside tool.
  std::string message;
  for (std::string_view item : {CLIENT_LABEL, std::string_view(FP), std::string_view(NONCE)}) {
    // Each item is preceded by its length in eight bytes, the highest first: for a label of 21
    // bytes, seven zero bytes and then 0x15. The lengths fix where one item ends, so moving a
    // character from one item to the next gives another message.
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>((item.size() >> shift) & 0xFF));
    message.append(item);
  }
  // Three length fields of 8 bytes, then 21 for the label, 64 for the fingerprint and 20 for the
  // nonce: 24 + 105 = 129.
  ASSERT_EQ(message.size(), 129u);
  TempDir tmp;
  spill(tmp.path() / "message", message);
  // The key is the code without its dash, which is the form `client_proof` must bring a typed code
  // to. With -r the tool prints the digest first, so the first 64 characters of its output are the
  // HMAC in hex.
  auto ran = run("openssl dgst -sha256 -hmac ABCD2345 -r " + (tmp.path() / "message").string());
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(client_proof("ABCD-2345", FP, NONCE), ran.output.substr(0, 64));

  // A code typed in lower case, with a blank or without the dash proves the same.
  for (const char* typed : {"abcd-2345", "ABCD 2345", "ABCD2345", " abcd 2345 "}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(client_proof(typed, FP, NONCE), client_proof("ABCD-2345", FP, NONCE));
  }
  // The same code, fingerprint and nonce still give different proofs for the two sides.
  EXPECT_NE(server_proof("ABCD-2345", FP, NONCE), client_proof("ABCD-2345", FP, NONCE));
  EXPECT_NE(client_proof("ABCD-2345", OTHER_FP, NONCE), client_proof("ABCD-2345", FP, NONCE));
}

TEST(PairingProof, ComparisonNeedsEveryByte) {
  const std::string p = client_proof("ABCD-2345", FP, NONCE);
  std::string last = p;
  // Picks a digit that differs from the one there: '0' becomes '1' and anything else becomes '0'.
  // The changed proof is therefore wrong whatever the digest ends in.
  last.back() = last.back() == '0' ? '1' : '0';
  struct Case {
    std::string a, b;
    bool same;
  };
  // The 63-character prefix and the empty string would pass a comparison that stops at the end of
  // the shorter side; the changed last digit would pass one that stops early.
  for (const auto& c : std::vector<Case>{{p, p, true}, {p, p.substr(0, 63), false}, {p, last, false}, {p, "", false}}) {
    SCOPED_TRACE(c.b);
    EXPECT_EQ(proofs_match(c.a, c.b), c.same);
  }
}

TEST(PairingProof, NoncesAreFreshTokens) {
  std::string a = nonce(), b = nonce();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of(core::CODE_ALPHABET), std::string::npos);
}

// One step of a host's pairing, and what the desk is told.
struct Step {
  const char* name;
  // `Right` proves with the code now shown, `Old` with the one shown before the latest `Begin`,
  // and `Wrong` with a fixed code.
  enum { Begin, Cancel, Advance, Right, Wrong, Old } act;
  // Read by `Advance` steps alone; the others leave the clock where it is.
  std::chrono::steady_clock::duration by{};
  std::string answer;  // for a proof: "accepted" or the refusal
  // Nullopt means that no code is open. Zero seconds still counts as open.
  std::optional<std::chrono::seconds> open_for;  // afterwards, in whole seconds
};

// The steps share one clock and one pairing, so each starts from the state the step before left.
// Inserting or moving a step changes what the later ones must expect.
TEST(HostPairing, CodesOpenExpireAndServeOnce) {
  const std::string not_ready = "this computer is not ready to pair. On the host, choose \"Add a computer…\" first";
  const std::string expired = "that code has expired. Ask the host for a new one";
  const std::string none_left =
      "that code is not right, and this computer has no attempts left. Ask the host for a new code";
  // Three wrong tries count down 2, 1, none. After that the right code is refused as well, though
  // the code still shows as open for 900 seconds. The limit itself is included: 600 s + 300 s =
  // 900 s is accepted, and one nanosecond more is expired. An accepted code is used up, and a new
  // `Begin` restores both the time and the attempts.
  const std::vector<Step> steps = {
      {"nothing open", Step::Right, {}, not_ready, std::nullopt},
      {"open", Step::Begin, {}, "", 900s},
      {"wrong code", Step::Wrong, {}, "that code is not right — 2 attempts left", 900s},
      {"wrong again", Step::Wrong, {}, "that code is not right — 1 attempt left", 900s},
      {"last try wrong", Step::Wrong, {}, none_left, 900s},
      {"no attempts: the right code too", Step::Right, {}, none_left, 900s},
      {"open again", Step::Begin, {}, "", 900s},
      {"later", Step::Advance, 600s, "", 300s},
      {"at 900 seconds", Step::Advance, 300s, "", 0s},
      {"still accepted at 900 seconds", Step::Right, {}, "accepted", std::nullopt},
      {"reuse", Step::Right, {}, not_ready, std::nullopt},
      {"open a third time", Step::Begin, {}, "", 900s},
      {"a moment past 900 seconds", Step::Advance, 900s + 1ns, "", std::nullopt},
      {"expired", Step::Right, {}, expired, std::nullopt},
      {"open, then open anew", Step::Begin, {}, "", 900s},
      {"", Step::Begin, {}, "", 900s},
      {"the code before stops working", Step::Old, {}, "that code is not right — 2 attempts left", 900s},
      {"cancelled", Step::Cancel, {}, "", std::nullopt},
      {"after cancel", Step::Right, {}, not_ready, std::nullopt},
  };
  core::ManualClock clock;
  HostPairing pairing(clock);
  std::string code, old_code;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    switch (s.act) {
      case Step::Begin:
        // Saved before `code` is replaced, so that an `Old` step can try a code which was valid
        // until then.
        old_code = code;
        code = pairing.begin_pairing();
        // Four characters, a dash and four characters.
        EXPECT_EQ(code.size(), 9u);
        EXPECT_EQ(code[4], '-');
        break;
      case Step::Cancel: pairing.cancel_pairing(); break;
      case Step::Advance: clock.advance(s.by); break;
      case Step::Right:
      case Step::Wrong:
      case Step::Old: {
        std::string n = nonce();
        std::string used = s.act == Step::Right ? code : s.act == Step::Old ? old_code : "ZZZZ-ZZZZ";
        // The hold ends with this case's block, before the queries after the switch look at the
        // pairing.
        auto held = pairing.hold();
        auto got = held.check(FP, n, client_proof(used, FP, n));
        if (s.answer == "accepted") {
          ASSERT_TRUE(got.has_value()) << got.error().text();
          EXPECT_EQ(*got, server_proof(code, FP, n));
          // Closes the circle: the host's answer must also satisfy the desk's check under the same
          // code, fingerprint and nonce.
          EXPECT_TRUE(check_host_proof(code, FP, n, *got).has_value());
        } else {
          ASSERT_FALSE(got.has_value());
          const auto* refused = std::get_if<net_error::Refused>(&got.error());
          ASSERT_NE(refused, nullptr);
          EXPECT_EQ(refused->message, s.answer);
          EXPECT_TRUE(refused->said) << "every refusal is keyed for the pages";
        }
        break;
      }
    }
    // `pairing_open` must agree with this optional in each step, also when the time left is zero.
    auto left = pairing.pairing_open_for();
    EXPECT_EQ(left.has_value(), s.open_for.has_value());
    if (left && s.open_for) {
      // The cast drops fractions of a second, so the table can hold whole seconds.
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*left), *s.open_for);
    }
    EXPECT_EQ(pairing.pairing_open(), s.open_for.has_value());
  }
}

// Works on the session itself, below `HostPairing`. An empty proof and one of 63 characters cost
// an attempt each, leaving 2 and then 1. The accepted proof neither spends an attempt nor gives
// any back, so the next wrong one leaves 0. The session goes on judging after an acceptance;
// ending the code after one use is seen in the `HostPairing` test.
TEST(HostPairing, AProofOfAnotherLengthUsesAnAttempt) {
  core::ManualClock clock;
  PairingSession session{"ABCD2345", clock.now()};
  struct Case {
    std::string proof;
    PairingOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"", pairing_outcome::Wrong{2}},
      {client_proof("ABCD2345", FP, NONCE).substr(1), pairing_outcome::Wrong{1}},
      {client_proof("ABCD2345", FP, NONCE), pairing_outcome::Accepted{}},
      {client_proof("ABCD2345", OTHER_FP, NONCE), pairing_outcome::Wrong{0}},
      // This address has no attempt left: even the right proof is not looked at.
      {client_proof("ABCD2345", FP, NONCE), pairing_outcome::Wrong{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proof);
    EXPECT_EQ(session.verify(FP, NONCE, c.proof, clock.now()), c.outcome);
  }
}

TEST(HostPairing, WrongTriesCountPerAddressAndAnIpv6NetworkIsOneAddress) {
  core::ManualClock clock;
  PairingSession session{"ABCD2345", clock.now()};
  // One right proof serves all rows, since fingerprint and nonce stay the same. The address is not
  // part of the proof; it decides only whose attempts are spent.
  const std::string right = client_proof("ABCD2345", FP, NONCE);
  struct Case {
    std::string address;
    bool right;
    PairingOutcome outcome;
  };
  // Each IPv6 address counts by its first four groups, so the three under 2001:db8:1:2 go 2, 1, 0,
  // while 2001:db8:1:3 starts afresh. The mapped IPv4 addresses share their leading groups and yet
  // are counted apart. An empty address has attempts of its own.
  const std::vector<Case> cases = {
      {"10.0.0.9", false, pairing_outcome::Wrong{2}},
      {"10.0.0.9", false, pairing_outcome::Wrong{1}},
      {"10.0.0.9", false, pairing_outcome::Wrong{0}},
      // Spent by this address: not looked at, not counted.
      {"10.0.0.9", false, pairing_outcome::Wrong{0}},
      {"10.0.0.9", true, pairing_outcome::Wrong{0}},
      {"", false, pairing_outcome::Wrong{2}},
      {"10.0.0.1", false, pairing_outcome::Wrong{2}},
      // One computer's network, however many addresses of it are used.
      {"2001:db8:1:2::1", false, pairing_outcome::Wrong{2}},
      {"2001:db8:1:2:ffff::9", false, pairing_outcome::Wrong{1}},
      {"fe80::1%eth0", false, pairing_outcome::Wrong{2}},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", false, pairing_outcome::Wrong{0}},
      {"2001:db8:1:3::1", false, pairing_outcome::Wrong{2}},
      // A mapped IPv4 address is that address.
      {"::ffff:10.0.0.7", false, pairing_outcome::Wrong{2}},
      {"::ffff:10.0.0.8", false, pairing_outcome::Wrong{2}},
      // Twelve wrong codes in all leave the code to whoever has it.
      {"10.0.0.2", true, pairing_outcome::Accepted{}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(fmt::format("try {} from '{}'", i + 1, c.address));
    EXPECT_EQ(session.verify(FP, NONCE, c.right ? right : "0", clock.now(), c.address), c.outcome);
  }
  EXPECT_EQ(session.wrong_codes, 12u);
}

TEST(HostPairing, OnlyThousandsOfWrongTriesInAllCloseTheCode) {
  core::ManualClock clock;
  PairingSession session{"ABCD2345", clock.now()};
  const std::string right = client_proof("ABCD2345", FP, NONCE);
  for (std::uint32_t i = 0; session.wrong_codes < PAIRING_WRONG_IN_ALL; ++i) {
    ASSERT_TRUE(session.open_at(clock.now())) << session.wrong_codes;
    (void)session.verify(FP, NONCE, "0", clock.now(), fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255));
  }
  EXPECT_FALSE(session.open_at(clock.now()));
  // The right proof from an address that has not tried before is refused too: the limit on the
  // total closes the code for everyone.
  EXPECT_EQ(session.verify(FP, NONCE, right, clock.now(), "192.168.1.1"), PairingOutcome(pairing_outcome::Closed{false}));
  // The record of wrong tries must not outgrow the total either.
  EXPECT_LE(session.wrong_at.size(), std::size_t{PAIRING_WRONG_IN_ALL});
}

TEST(DeskPairing, TheHostMustProveItKnowsTheCode) {
  const std::string code = "ABCD-2345";
  struct Case {
    const char* name;
    std::string received;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the host's proof", server_proof(code, FP, NONCE), true},
      {"the desk's own proof sent back", client_proof(code, FP, NONCE), false},
      {"a proof for another certificate", server_proof(code, OTHER_FP, NONCE), false},
      {"another code", server_proof("ZZZZ-ZZZZ", FP, NONCE), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The desk's user typed the code in another form than the one the proofs were made with, so
    // the check must normalise it first.
    auto got = check_host_proof("abcd 2345", FP, NONCE, c.received);
    if (c.accepted) {
      EXPECT_TRUE(got.has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(),
                "the computer that answered could not prove it is the one showing the code — do not continue on this "
                "network");
    }
  }
}

// Two identities stand for the host and for a machine in between. The desk compares the
// fingerprint it saw in the handshake with the announced one before it makes a proof, and the host
// checks proofs against its own fingerprint, so each side would stop the relay alone.
TEST(DeskPairing, ARelayWithItsOwnCertificateCannotCompletePairing) {
  TempDir tmp;
  auto host = HostIdentity::load_or_create(tmp.path() / "Club.crv");
  auto relay = HostIdentity::load_or_create(tmp.path() / "Relay.crv");
  ASSERT_TRUE(host.has_value() && relay.has_value());
  auto relay_config = server_config(*relay);
  ASSERT_TRUE(relay_config.has_value());

  // The desk reaches the relay while the host's announcement named the host's fingerprint.
  auto client = client_config(std::nullopt);
  ASSERT_TRUE(client.has_value());
  auto pair = testing::tls_pair(*relay_config, client->first);
  ASSERT_TRUE(pair.desk_handshake.has_value()) << pair.desk_handshake.error().text();
  // No fingerprint was given to the client's configuration, so the handshake with the relay
  // succeeds. What the desk has to go by is the fingerprint recorded here.
  auto seen = client->second->seen();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, relay->fingerprint);

  core::ManualClock clock;
  HostPairing pairing(clock);
  std::string code = pairing.begin_pairing();
  std::string n = nonce();
  auto refused = desk_proof(code, *seen, host->fingerprint, n);
  ASSERT_FALSE(refused.has_value()) << "no proof is made for a stranger's certificate";
  EXPECT_EQ(refused.error().text(),
            "the computer that answered is not the one you chose — its identity differs from the one it announced. Do "
            "not continue on this network");

  // Had a desk bound its proof to the relay's certificate, the host would not take it.
  auto held = pairing.hold();
  // A proof bound to the wrong certificate costs an attempt like a wrong code. Two remain, which
  // is why the host's own desk can still pair below with the same code and nonce.
  auto at_host = held.check(host->fingerprint, n, client_proof(code, *seen, n));
  ASSERT_FALSE(at_host.has_value());
  EXPECT_EQ(at_host.error().text(), "that code is not right — 2 attempts left");

  // The desk that reached the host itself pairs.
  auto own = desk_proof(code, host->fingerprint, host->fingerprint, n);
  ASSERT_TRUE(own.has_value());
  auto answer = held.check(host->fingerprint, n, *own);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_TRUE(check_host_proof(code, host->fingerprint, n, *answer).has_value());
}

// Runs the whole exchange through the JSON text in both directions, so a nonce or proof changed on
// the way would break one of the two checks.
TEST(DeskPairing, AGreetingCarriesTheProofAndTheWelcomeTheAnswer) {
  core::ManualClock clock;
  HostPairing pairing(clock);
  const std::string code = pairing.begin_pairing();
  const std::string n = nonce();
  auto mine = desk_proof(code, FP, FP, n);
  ASSERT_TRUE(mine.has_value());
  Greeting sent = greeting::Pair{"Laptop", n, *mine, std::nullopt};
  auto got = message_of<Greeting>(json::to_text(sent));
  ASSERT_TRUE(got.has_value());
  const auto& pair = std::get<greeting::Pair>(*got);
  // The host checks against its own fingerprint and takes just the nonce and the proof from the
  // message.
  auto host_proof = pairing.hold().check(FP, pair.nonce, pair.proof);
  ASSERT_TRUE(host_proof.has_value()) << host_proof.error().text();
  Welcome back = welcome::Paired{core::Secret(core::generate_token()), *host_proof};
  auto read = message_of<Welcome>(json::to_text(back));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(check_host_proof(code, FP, n, std::get<welcome::Paired>(*read).proof).has_value());
}

}  // namespace
}  // namespace orvan::net
