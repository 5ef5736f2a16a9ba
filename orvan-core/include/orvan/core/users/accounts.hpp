#pragma once

// The accounts of the people who use a database file from other computers: rows of
// `_sys_users` with one role each in `_sys_user_roles`. The person at the host computer
// has no account. Refusals carry their `Said`; a taken login is a conflict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

// One listed account.
struct User {
  std::int64_t id = 0;
  std::string login;
  std::string display_name;
  bool is_active = true;
  bool is_admin = false;
  std::string role;  // the shown role; empty when it has none
  bool operator==(const User&) const = default;
};

// Where an account stands before a command runs.
struct Standing {
  bool present = false;
  bool active = false;
  bool admin = false;
  bool operator==(const Standing&) const = default;
};

DbResult<std::vector<User>> list_users(Database& db);
// The new account's id.
DbResult<std::int64_t> create_user(Database& db, std::string_view login,
                                   std::string_view display_name, std::string_view password,
                                   std::string_view role);
DbResult<void> set_password(Database& db, std::int64_t user, std::string_view password);
DbResult<void> set_user_active(Database& db, std::int64_t user, bool active);
DbResult<void> set_user_role(Database& db, std::int64_t user, std::string_view role);
DbResult<void> delete_user(Database& db, std::int64_t user);

// Whether `password` is the account's; `password_check_not_run` when the check could not run.
DbResult<bool> verify_user_password(Database& db, std::int64_t user, std::string_view password);
DbResult<Standing> user_standing(Database& db, std::int64_t user);
// The account's creation time, its stamp; none when it is gone.
DbResult<std::optional<std::string>> user_stamp(Database& db, std::int64_t user);
// The shown role's name; empty when there is none or it cannot be read.
std::string role_of(Database& db, std::int64_t user);
DbResult<bool> is_admin(Database& db, std::int64_t user);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::User> {
  static constexpr std::string_view expecting = "struct User";
  static constexpr auto members = std::make_tuple(
      required("id", &core::User::id), required("login", &core::User::login),
      required("display_name", &core::User::display_name),
      required("is_active", &core::User::is_active), required("is_admin", &core::User::is_admin),
      required("role", &core::User::role));
};

}  // namespace orvan::json
