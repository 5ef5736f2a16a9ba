/*
 * Pairs a new computer with a host through a short code that is never sent: each side shows that
 * it knows the code by a MAC over the host's fingerprint and a nonce. The host opens a session
 * with begin_pairing(), checks the desk's proof in Held::check(), which counts wrong tries through
 * PairingSession::verify(), and answers with its own proof. The desk makes its proof with
 * desk_proof() and tests the answer with check_host_proof(). HostPairing holds one session at a
 * time.
 */
#include "orvan/net/pairing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "orvan/core/base/hex.hpp"
#include "orvan/core/users/secrets.hpp"

namespace orvan::net {

namespace {

// Puts the length before the item as eight big-endian bytes, so a length of 3 is seven zero bytes
// and a 3. Without it the items "ab", "c" and "a", "bc" would join into the same message and give
// the same MAC.
void put_item(std::string& message, std::string_view item) {
  std::uint64_t n = item.size();
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>((n >> shift) & 0xFF));
  message.append(item);
}



}  // namespace

bool PairingSession::open_at(core::EngineClock::Instant now) const {
  return wrong_codes < PAIRING_WRONG_IN_ALL && now - opened_at <= PAIRING_OPEN_FOR;
}

// Two limits apply: wrong codes of everyone together close the session, and each guesser has
// PAIRING_ATTEMPTS of its own. With 3 attempts, the wrong tries return 2, 1 and 0 left; a fourth
// gets 0 again without its proof being tested or counted, even if it is right. So one guesser adds
// at most its own attempts to the common count.
PairingOutcome PairingSession::verify(std::string_view fingerprint, std::string_view nonce, std::string_view given,
                                      core::EngineClock::Instant now, const std::string& address) {
  if (now - opened_at > PAIRING_OPEN_FOR) return pairing_outcome::Closed{true};
  if (wrong_codes >= PAIRING_WRONG_IN_ALL) return pairing_outcome::Closed{false};
  const std::string guesser = guesser_of(address);
  auto it = wrong_at.find(guesser);
  std::uint32_t used = it == wrong_at.end() ? 0 : it->second;
  if (used >= PAIRING_ATTEMPTS) return pairing_outcome::Wrong{0};
  if (proofs_match(client_proof(code, fingerprint, nonce), given)) return pairing_outcome::Accepted{};
  ++wrong_codes;
  wrong_at[guesser] = ++used;
  return pairing_outcome::Wrong{PAIRING_ATTEMPTS - used};
}

// Counts an IPv6 network as one guesser, since one machine can use many addresses of its /64.
// "2001:db8:1:2:3:4:5:6" becomes "2001:db8:1:2::/64", and a scope such as "%eth0" is cut off
// before parsing. IPv4 addresses, mapped ones and texts that do not parse come back unchanged.
std::string guesser_of(const std::string& address) {
  in6_addr v6{};
  const std::string bare = address.substr(0, address.find('%'));
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6)) return address;
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::string nonce() { return core::generate_token(); }

std::string proof(std::string_view label, std::string_view code, std::string_view fingerprint, std::string_view nonce) {
  // The code is brought to its normal form here too, so that the typed and the shown spelling give
  // the same key.
  const std::string key = core::normalise_code(code);
  std::string message;
  message.reserve(24 + label.size() + fingerprint.size() + nonce.size());
  put_item(message, label);
  put_item(message, fingerprint);
  put_item(message, nonce);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &length);
  return core::hex_encode(std::span(mac.data(), length));
}

std::string client_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce) {
  return proof(CLIENT_LABEL, code, fingerprint, nonce);
}

std::string server_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce) {
  return proof(SERVER_LABEL, code, fingerprint, nonce);
}

bool proofs_match(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same length from both sides, so unequal sizes must leave first. Its
  // time does not depend on where the bytes differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HostPairing::begin_pairing() {
  std::string shown = core::generate_pairing_code();
  PairingSession fresh{core::normalise_code(shown), clock_.now()};
  std::lock_guard lock(mutex_);
  // Replaces an open session together with its counts of wrong codes, so a code shown earlier
  // stops working.
  session_ = std::move(fresh);
  return shown;
}

void HostPairing::cancel_pairing() {
  std::lock_guard lock(mutex_);
  session_.reset();
}

std::uint32_t HostPairing::wrong_codes() const {
  std::lock_guard lock(mutex_);
  return session_ ? session_->wrong_codes : 0;
}

std::optional<std::chrono::steady_clock::duration> HostPairing::pairing_open_for() const {
  std::lock_guard lock(mutex_);
  auto now = clock_.now();
  if (!session_ || !session_->open_at(now)) return std::nullopt;
  auto left = std::chrono::steady_clock::duration(PAIRING_OPEN_FOR) - (now - session_->opened_at);
  // open_at() has just held for the same `now`, so the time left is not below zero here.
  return std::max(left, std::chrono::steady_clock::duration::zero());
}

// Turns the outcome of verify() into either the host's proof or an error with a key for
// translation. Callers without an address are counted together under the empty string. A failed
// check leaves the session in place, so the next guess meets the same counts.
NetResult<std::string> HostPairing::Held::check(std::string_view fingerprint, std::string_view nonce,
                                                std::string_view given, const std::optional<std::string>& address) {
  auto& session = owner_.session_;
  if (!session) {
    return std::unexpected(NetError::keyed(
        "this computer is not ready to pair. On the host, choose \"Add a computer…\" first", core::Said("pairing.notOpen")));
  }
  auto outcome = session->verify(fingerprint, nonce, given, owner_.clock_.now(), address.value_or(std::string()));
  if (auto* closed = std::get_if<pairing_outcome::Closed>(&outcome)) {
    if (closed->expired)
      return std::unexpected(
          NetError::keyed("that code has expired. Ask the host for a new one", core::Said("pairing.expired")));
    return std::unexpected(NetError::keyed(
        "the host cancelled that code because wrong codes were typed too many times. Ask the host for a new one",
        core::Said("pairing.closedAfterWrongCodes")));
  }
  if (auto* wrong = std::get_if<pairing_outcome::Wrong>(&outcome)) {
    if (wrong->attempts_left == 0)
      return std::unexpected(
          NetError::keyed("that code is not right, and this computer has no attempts left. Ask the host for a new code",
                          core::Said("pairing.noAttemptsLeft")));
    return std::unexpected(
        NetError::keyed(wrong->attempts_left == 1
                            ? std::string("that code is not right — 1 attempt left")
                            : fmt::format("that code is not right — {} attempts left", wrong->attempts_left),
                        core::Said("pairing.wrongCode", {{"count", std::to_string(wrong->attempts_left)}})));
  }
  // The proof needs the session's code, so it is made before the reset. The reset makes the code
  // good for one computer.
  std::string answer = server_proof(session->code, fingerprint, nonce);
  session.reset();
  return answer;
}

NetResult<std::string> desk_proof(std::string_view code, std::string_view seen, std::string_view announced,
                                  std::string_view nonce) {
  // Compared before anything is derived from the code, so no proof is made for a host other than
  // the chosen one.
  if (!proofs_match(seen, announced)) {
    return std::unexpected(NetError::keyed(
        "the computer that answered is not the one you chose — its identity differs from the one it announced. Do not "
        "continue on this network",
        core::Said("net.notTheChosenHost")));
  }
  return client_proof(code, seen, nonce);
}

NetResult<void> check_host_proof(std::string_view code, std::string_view seen, std::string_view nonce,
                                 std::string_view received) {
  // The proof covers the fingerprint the desk itself saw, so a correct answer made for another
  // fingerprint fails.
  if (!proofs_match(server_proof(code, seen, nonce), received)) {
    return std::unexpected(NetError::keyed(
        "the computer that answered could not prove it is the one showing the code — do not continue on this network",
        core::Said("net.hostCouldNotProve")));
  }
  return {};
}

}  // namespace orvan::net
