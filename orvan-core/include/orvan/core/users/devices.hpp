#pragma once

// Paired computers and signing in from them. A device is a row of `_sys_devices` that
// keeps only the SHA-256 of its token, so a copied file hands over no credentials; rows
// are never deleted, a revoked device stays listed. Sign-in checks a login and a password
// against the accounts, spending one Argon2id verification whether the login exists or
// not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/users/accounts.hpp"

namespace orvan::core {

class Database;

struct Device {
  std::int64_t id = 0;
  std::string name;
  std::string paired_at;
  std::optional<std::string> last_seen;
  bool revoked = false;
  bool operator==(const Device&) const = default;
};

namespace sign_in {
struct SignedIn {
  User user;
  bool operator==(const SignedIn&) const = default;
};
struct WrongPassword {
  std::int64_t user_id = 0;
  bool operator==(const WrongPassword&) const = default;
};
struct UnknownLogin {
  bool operator==(const UnknownLogin&) const = default;
};
struct Suspended {
  std::int64_t user_id = 0;
  bool operator==(const Suspended&) const = default;
};
}  // namespace sign_in

// In the order of the sign-in outcomes ok, wrong_password, unknown_login, suspended.
using SignInAttempt = std::variant<sign_in::SignedIn, sign_in::WrongPassword,
                                   sign_in::UnknownLogin, sign_in::Suspended>;

// The account a sign-in with `login` checks (trimmed, ASCII case aside, an exact match
// first), read without verifying anything, so that the costly verification can run while
// nobody holds the database. None for no such login and for a row that cannot be read.
struct SignInAccount {
  std::int64_t id = 0;
  std::string login;
  std::string display_name;
  bool active = false;
  std::string hash;
  bool operator==(const SignInAccount&) const = default;
};
std::optional<SignInAccount> sign_in_account(Database& db, std::string_view login);

// The trimmed login (ASCII case aside, an exact match first) and the password as typed.
// Fails when the administrator count of a verified account cannot be read, and with
// `password_check_not_run` when the check could not run.
DbResult<SignInAttempt> attempt_sign_in(Database& db, std::string_view login,
                                        std::string_view password);

// A new paired device under the trimmed name; gives its token, handed out this once.
DbResult<std::string> enrol_device(Database& db, std::string_view name);
// The paired device holding the token, its last_seen stamped (the record carries the
// moment before the stamp); none for a revoked device or an unknown token.
DbResult<std::optional<Device>> device_for_token(Database& db, std::string_view token);
// The device holding the token however revoked; none also when it cannot be looked up.
std::optional<Device> device_by_token_however(Database& db, std::string_view token);
DbResult<bool> device_is_paired(Database& db, std::int64_t device_id);
// Revoking a revoked device again succeeds; an unknown id is "people.noSuchDevice".
DbResult<void> revoke_device(Database& db, std::int64_t device_id);
// Whether a paired device held the token and is now revoked.
DbResult<bool> revoke_device_for_token(Database& db, std::string_view token);
// Every device, revoked ones included, earliest paired first.
DbResult<std::vector<Device>> list_devices(Database& db);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Device> {
  static constexpr std::string_view expecting = "struct Device";
  static constexpr auto members = std::make_tuple(
      required("id", &core::Device::id), required("name", &core::Device::name),
      required("paired_at", &core::Device::paired_at),
      optional("last_seen", &core::Device::last_seen),
      required("revoked", &core::Device::revoked));
};

}  // namespace orvan::json
