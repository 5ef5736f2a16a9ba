#pragma once

// Pairing: the host shows a short code; the desk proves it knows the code and the host
// proves it back, neither sending the code itself. Each proof is HMAC-SHA256 under the
// normalised code of
//   u64 length ‖ label ‖ u64 length ‖ fingerprint ‖ u64 length ‖ nonce   (lengths big-endian)
// with one label for the desk's proof and another for the host's, written as 64 lower-case
// hex digits. Both proofs cover the host certificate's fingerprint, so a computer in
// between that presents another certificate can make neither.
//
// A code stays usable for 900 seconds; it serves one pairing. Each address (an IPv6
// address by its /64, which one computer holds whole) may try three wrong proofs; 3,000
// wrong proofs in all close the code for everyone. A stranger who reads that pairing is
// open so needs over a thousand addresses to spend the code of the desk being paired, and
// every guesser together has a chance of 3,000 in 30^8 (about 1 in 219 million) per code.
// The host sees the wrong proofs counted as they come.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvan/core/engine/clock.hpp"
#include "orvan/net/frame.hpp"

namespace orvan::net {

inline constexpr std::chrono::seconds PAIRING_OPEN_FOR{900};
inline constexpr std::uint32_t PAIRING_ATTEMPTS = 3;
inline constexpr std::uint32_t PAIRING_WRONG_IN_ALL = 3000;
// 21 printable bytes each; every build that pairs with another uses the same two.
inline constexpr std::string_view CLIENT_LABEL = "orvan pairing desk v1";
inline constexpr std::string_view SERVER_LABEL = "orvan pairing host v1";

namespace pairing_outcome {
struct Accepted {
  bool operator==(const Accepted&) const = default;
};
// Older than 900 seconds, or closed after too many wrong proofs in all.
struct Closed {
  bool expired = true;
  bool operator==(const Closed&) const = default;
};
// The attempts of this address that are left; 0 also for an address that has no attempt
// left, whose proof is then not looked at.
struct Wrong {
  std::uint32_t attempts_left = 0;
  bool operator==(const Wrong&) const = default;
};
}  // namespace pairing_outcome

using PairingOutcome = std::variant<pairing_outcome::Accepted, pairing_outcome::Closed, pairing_outcome::Wrong>;

struct PairingSession {
  std::string code;  // normalised
  core::EngineClock::Instant opened_at;
  // Wrong proofs in all, and by address ("" for a peer of unknown address); at most
  // PAIRING_WRONG_IN_ALL addresses are ever kept.
  std::uint32_t wrong_codes = 0;
  std::map<std::string, std::uint32_t> wrong_at{};

  // At most 900 seconds old (900 exactly still counts) and not closed by wrong proofs.
  bool open_at(core::EngineClock::Instant now) const;
  // Checks a desk's proof made with `fingerprint` and `nonce`, from `address`; a wrong
  // one uses an attempt of that address.
  PairingOutcome verify(std::string_view fingerprint, std::string_view nonce, std::string_view proof,
                        core::EngineClock::Instant now, const std::string& address = "");
};

// What the wrong proofs of `address` count under: an IPv6 address's first 64 bits, any
// other address as it is.
std::string guesser_of(const std::string& address);

// A fresh 20-character nonce for one pairing attempt.
std::string nonce();
std::string proof(std::string_view label, std::string_view code, std::string_view fingerprint, std::string_view nonce);
std::string client_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce);
std::string server_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce);
// Equal length and every byte equal, in time that does not depend on where they differ.
bool proofs_match(std::string_view a, std::string_view b);

// The host's open pairing, at most one, behind its own mutex.
class HostPairing {
 public:
  explicit HostPairing(const core::EngineClock& clock) : clock_(clock) {}

  // Makes a new code (an earlier one stops working at once) and gives it as shown.
  std::string begin_pairing();
  void cancel_pairing();
  // How long the open code stays usable; none when no code is usable.
  std::optional<std::chrono::steady_clock::duration> pairing_open_for() const;
  // What a Hello says: a code is usable.
  bool pairing_open() const { return pairing_open_for().has_value(); }
  // Wrong proofs given for the current code, whether or not it is still usable; 0 when none.
  std::uint32_t wrong_codes() const;

  // The pairing held for one greeting, from its check through the enrolment to the
  // written answer, so that two desks are served one after the other.
  class Held {
   public:
    // The host's proof when the desk's proof is right; the code is then closed and serves
    // no other pairing. Otherwise the refusal to answer with, keyed.
    NetResult<std::string> check(std::string_view fingerprint, std::string_view nonce, std::string_view proof,
                                 const std::optional<std::string>& address = std::nullopt);

   private:
    friend class HostPairing;
    explicit Held(HostPairing& owner) : owner_(owner), lock_(owner.mutex_) {}
    HostPairing& owner_;
    std::unique_lock<std::mutex> lock_;
  };
  Held hold() { return Held(*this); }

 private:
  const core::EngineClock& clock_;
  mutable std::mutex mutex_;
  std::optional<PairingSession> session_;
};

// The desk's proof for a pair greeting. Refused, before any proof exists, when the
// fingerprint seen in the TLS handshake is not the one the host announced and the user
// chose: a proof bound to a stranger's certificate would let that stranger guess the code
// at leisure.
NetResult<std::string> desk_proof(std::string_view code, std::string_view seen, std::string_view announced,
                                  std::string_view nonce);

// The desk's check of the host's proof in a paired Welcome.
NetResult<void> check_host_proof(std::string_view code, std::string_view seen, std::string_view nonce,
                                 std::string_view received);

}  // namespace orvan::net
