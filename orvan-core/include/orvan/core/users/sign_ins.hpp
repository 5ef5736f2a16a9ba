#pragma once

// The sign-in log: one row of `_sys_signins` for every attempt of another computer to
// sign in at the host, whatever came of it; attempts repeated from one address soon after
// with the same outcome are counted on the first one's row instead (the host decides
// which). Only the host writes it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

enum class SignInOutcome : std::uint8_t {
  ok,
  wrong_password,
  unknown_login,
  suspended,
  device_revoked,
  throttled
};

inline constexpr std::array<std::string_view, 6> SIGN_IN_OUTCOMES{
    "ok", "wrong_password", "unknown_login", "suspended", "device_revoked", "throttled"};

std::string_view outcome_word(SignInOutcome outcome);
// The outcome named exactly `word`, if any.
std::optional<SignInOutcome> parse_outcome(std::string_view word);

// One attempt as read back; `person` is the account's display name at reading time.
struct SignIn {
  std::string at;
  std::string login;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> person;
  std::optional<std::int64_t> device_id;
  std::optional<std::string> device_name;
  SignInOutcome outcome = SignInOutcome::ok;
  std::optional<std::string> address;
  // The attempts the row stands for: 1, or more for folded repeats.
  std::int64_t count = 1;
  bool operator==(const SignIn&) const = default;
};

// What a row of the log stands for when nothing was folded into it; the JSON leaves it out.
constexpr std::int64_t one_attempt() { return 1; }

// The device of an attempt: its id and name.
using SignInDevice = std::pair<std::int64_t, std::string>;

// Writes one attempt and gives its row's id; the login is trimmed, everything else is
// written as given.
DbResult<std::int64_t> record_sign_in(Database& db, std::string_view login,
                              std::optional<std::int64_t> user_id,
                              const std::optional<SignInDevice>& device, SignInOutcome outcome,
                              const std::optional<std::string>& address);
// Counts `more` attempts more on the row `id`; false when the row is gone (pruned).
DbResult<bool> count_sign_in_again(Database& db, std::int64_t id, std::int64_t more = 1);
// The addresses desks signed in from: for each person the `per_person` latest, and for
// each device the `per_device` latest, each once, the latest last.
struct SignedInPlaces {
  std::vector<std::pair<std::int64_t, std::string>> people;   // (user id, address)
  std::vector<std::pair<std::int64_t, std::string>> devices;  // (device id, address)
  bool operator==(const SignedInPlaces&) const = default;
};
DbResult<SignedInPlaces> signed_in_places(Database& db, std::size_t per_person,
                                          std::size_t per_device);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::SignInOutcome> {
  static Read read(Input&, const Token& t, core::SignInOutcome& out) {
    if (t.kind != Kind::String) return invalid_type(describe(t), "enum SignInOutcome");
    auto o = core::parse_outcome(t.text);
    if (!o) return unknown_variant(t.text, one_of(core::SIGN_IN_OUTCOMES));
    out = *o;
    return {};
  }
  static void write(Writer& w, core::SignInOutcome v) { w.string(core::outcome_word(v)); }
};

template <>
struct Describe<core::SignIn> {
  static constexpr std::string_view expecting = "struct SignIn";
  static constexpr auto members = std::make_tuple(
      required("at", &core::SignIn::at), required("login", &core::SignIn::login),
      optional("user_id", &core::SignIn::user_id), optional("person", &core::SignIn::person),
      optional("device_id", &core::SignIn::device_id),
      optional("device_name", &core::SignIn::device_name),
      required("outcome", &core::SignIn::outcome), optional("address", &core::SignIn::address),
      defaulted_omitted("count", &core::SignIn::count, &core::one_attempt));
};

}  // namespace orvan::json
