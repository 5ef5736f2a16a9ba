/*
 * Checks a login and password, and keeps the list of paired devices. Enrolling hands the plain
 * token back once and stores its hash, so every later lookup by token hashes what was presented
 * and compares hashes. Revoking sets a flag and leaves the row, which is why some lookups must
 * test `revoked` while the listing shows revoked devices too. The functions share no state beyond
 * the tables, and rows read as a `Device` go through one reader.
 */
#include "orvan/core/users/devices.hpp"

#include <fmt/core.h>

#include "orvan/core/said.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/utf8.hpp"
#include "users/rows_internal.hpp"
#include "orvan/core/users/secrets.hpp"

namespace orvan::core {

namespace {

using users_detail::column;
using users_detail::each_row;

// device_row reads these by position, so a column added or moved here must be moved there too.
// Each caller appends its own FROM clause.
constexpr std::string_view DEVICE_COLUMNS = "SELECT id, name, paired_at, last_seen, revoked";

// Reads all five columns first, then returns the error of the first one that failed. Only
// `last_seen` may be NULL; a NULL in another column makes the row unreadable.
DbResult<Device> device_row(const Statement& st) {
  auto id = column(st.integer(0));
  auto name = column(st.text(1));
  auto paired = column(st.text(2));
  auto seen = column(st.optional_text(3));
  auto revoked = column(st.integer(4));
  if (!id) return std::unexpected(id.error());
  if (!name) return std::unexpected(name.error());
  if (!paired) return std::unexpected(paired.error());
  if (!seen) return std::unexpected(seen.error());
  if (!revoked) return std::unexpected(revoked.error());
  return Device{*id, std::move(*name), std::move(*paired), std::move(*seen), *revoked != 0};
}

}  // namespace

// None for no row and for a row that cannot be read (a NULL hash among them).
std::optional<SignInAccount> sign_in_account(Database& db, std::string_view typed) {
  std::string_view login = trim(typed);
  // The match ignores ASCII case, so several accounts could answer. The comparison in ORDER BY
  // gives 1 or 0 under the column's own collation, and DESC puts a login equal to the typed one
  // ahead of one that matches by case alone.
  auto st = db.statement(
      "SELECT u.id, u.login, u.display_name, u.is_active, u.password_hash\n"
      "FROM _sys_users u WHERE u.login = ?1 COLLATE NOCASE\n"
      "ORDER BY (u.login = ?1) DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, login);
  auto found = st->step();
  if (!found || !*found) return std::nullopt;
  auto id = st->integer(0);
  auto stored = st->text(1);
  auto name = st->text(2);
  auto active = st->integer(3);
  auto hash = st->text(4);
  if (!id || !stored || !name || !active || !hash) return std::nullopt;
  return SignInAccount{*id, std::move(*stored), std::move(*name), *active != 0, std::move(*hash)};
}

// Wrong credentials and suspended accounts are ordinary outcomes, while the error side is kept for
// a check that did not run or a failed admin lookup. The outcomes are tested in a fixed order, and
// that order decides what a caller learns.
DbResult<SignInAttempt> attempt_sign_in(Database& db, std::string_view login,
                                        std::string_view password) {
  auto account = sign_in_account(db, login);
  // Without an account the same work as a real check, so the time tells nothing. An
  // unreadable hash matches nothing and costs no verification.
  const PasswordCheck check =
      check_password(account ? std::optional(account->hash) : std::nullopt, password);
  // Tested before the missing account, so a check that never ran is an error for known and unknown
  // logins alike and is never reported as a wrong password.
  if (check == PasswordCheck::not_run) return std::unexpected(password_check_not_run());
  if (!account) return sign_in::UnknownLogin{};
  if (check != PasswordCheck::matches) return sign_in::WrongPassword{account->id};
  // Reached only with the right password: a wrong one on a suspended account has already come back
  // as WrongPassword, so the suspension is not told to someone guessing.
  if (!account->active) return sign_in::Suspended{account->id};
  auto admin = is_admin(db, account->id);
  if (!admin) return std::unexpected(admin.error());
  // The `true` is the active flag, already settled by the test above. The strings are moved out of
  // `account`, but its id is a plain number and can still be used for role_of.
  return sign_in::SignedIn{User{account->id, std::move(account->login),
                                std::move(account->display_name), true, *admin,
                                role_of(db, account->id)}};
}

// The returned token is the only plain copy, since the row holds its hash; a caller that loses it
// has to enrol the device again. A name of nothing but blanks is refused.
DbResult<std::string> enrol_device(Database& db, std::string_view typed) {
  std::string name(trim(typed));
  if (name.empty()) return std::unexpected(DbError::invalid("a device needs a name"));
  std::string token = generate_token();
  auto st = db.statement("INSERT INTO _sys_devices (name, token_hash) VALUES (?1, ?2)");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, name).bind(2, hash_token(token));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return token;
}

// Finds revoked devices as well, so the caller must look at `revoked`. A failed statement and an
// unreadable row both come back as none, the same as an unknown token.
std::optional<Device> device_by_token_however(Database& db, std::string_view token) {
  auto st = db.statement(fmt::format("{}\nFROM _sys_devices WHERE token_hash = ?1", DEVICE_COLUMNS));
  if (!st) return std::nullopt;
  st->bind(1, hash_token(token));
  auto found = st->step();
  if (!found || !*found) return std::nullopt;
  auto device = device_row(*st);
  if (!device) return std::nullopt;
  return std::move(*device);
}

// An unknown token, a revoked device and a failed lookup all give an empty optional; an error
// means that noting the visit failed. The device given back was read before the update, so its
// `last_seen` is that of the visit before.
DbResult<std::optional<Device>> device_for_token(Database& db, std::string_view token) {
  auto device = device_by_token_however(db, token);
  if (!device || device->revoked) return std::optional<Device>{};
  auto st = db.statement("UPDATE _sys_devices SET last_seen = datetime('now') WHERE id = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, device->id);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return device;
}

// Counting gives one answer for both misses: an id that does not exist and one that is revoked
// each count 0, hence false.
DbResult<bool> device_is_paired(Database& db, std::int64_t device_id) {
  auto st = db.statement("SELECT count(*) FROM _sys_devices WHERE id = ?1 AND revoked = 0");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, device_id);
  auto n = users_detail::single_integer(*st);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// There is no test of `revoked` in the WHERE, and SQLite counts a matched row as changed even when
// its value stays the same. Revoking twice therefore succeeds, and a count of 0 can only mean that
// no row has this id.
DbResult<void> revoke_device(Database& db, std::int64_t device_id) {
  auto st = db.statement("UPDATE _sys_devices SET revoked = 1 WHERE id = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, device_id);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  if (st->changes() == 0)
    return std::unexpected(
        DbError::invalid(fmt::format("there is no device with the number {}", device_id))
            .said(Said("people.noSuchDevice", {{"id", std::to_string(device_id)}})));
  return {};
}

// Here `revoked = 0` is part of the test, so the result says whether this call did the revoking:
// true the first time, false for a repeat or an unknown token.
DbResult<bool> revoke_device_for_token(Database& db, std::string_view token) {
  auto st = db.statement(
      "UPDATE _sys_devices SET revoked = 1 WHERE token_hash = ?1 AND revoked = 0");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, hash_token(token));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return st->changes() > 0;
}

// Oldest pairing first, revoked devices included. One unreadable row fails the whole list instead
// of being left out.
DbResult<std::vector<Device>> list_devices(Database& db) {
  auto st = db.statement(fmt::format("{} FROM _sys_devices ORDER BY paired_at", DEVICE_COLUMNS));
  if (!st) return std::unexpected(DbError(st.error()));
  std::vector<Device> out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto device = device_row(row);
    if (!device) return std::unexpected(device.error());
    out.push_back(std::move(*device));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace orvan::core
