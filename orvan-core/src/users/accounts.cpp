#include "orvan/core/users/accounts.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <variant>

#include "orvan/core/said.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/text/utf8.hpp"
#include "users/rows_internal.hpp"
#include "orvan/core/users/secrets.hpp"

namespace orvan::core {

namespace {

using users_detail::Savepoint;

constexpr std::size_t MIN_PASSWORD = 8;

DbError refused(std::string key, std::string english, Said::Params params = {}) {
  return DbError::invalid(std::move(english)).said(Said(std::move(key), std::move(params)));
}

DbError no_such_user(std::int64_t user) {
  return refused("people.noSuchUser", fmt::format("there is no user with the number {}", user),
                 {{"id", std::to_string(user)}});
}

// Unicode scalar values, not bytes.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

DbResult<void> check_password(std::string_view password) {
  if (characters(password) < MIN_PASSWORD)
    return std::unexpected(
        refused("people.shortPassword", "a password needs at least 8 characters"));
  return {};
}

DbResult<std::int64_t> role_id(Database& db, std::string_view role) {
  auto no_role = [&] {
    return refused("people.noSuchRole", fmt::format("there is no role called '{}'", role),
                   {{"role", std::string(role)}});
  };
  auto st = db.statement("SELECT id FROM _sys_roles WHERE name = ?1");
  if (!st) return std::unexpected(no_role());
  st->bind(1, role);
  auto found = st->step();
  if (!found || !*found) return std::unexpected(no_role());
  auto id = st->integer(0);
  if (!id) return std::unexpected(no_role());
  return *id;
}

DbResult<void> changed_one(Database& db, std::string_view sql, std::int64_t user,
                           std::optional<std::variant<std::string, std::int64_t>> second) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, user);
  if (second) {
    if (auto* s = std::get_if<std::string>(&*second))
      st->bind(2, *s);
    else
      st->bind(2, std::get<std::int64_t>(*second));
  }
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  if (st->changes() == 0) return std::unexpected(no_such_user(user));
  return {};
}

}  // namespace

DbResult<std::vector<User>> list_users(Database& db) {
  auto st = db.statement(
      "SELECT u.id, u.login, u.display_name, u.is_active, "
      "EXISTS (SELECT 1 FROM _sys_user_roles ur JOIN _sys_roles r ON r.id = ur.role_id "
      "WHERE ur.user_id = u.id AND r.is_admin = 1), "
      "(SELECT r.name FROM _sys_user_roles ur JOIN _sys_roles r ON r.id = ur.role_id "
      "WHERE ur.user_id = u.id ORDER BY r.is_admin DESC, r.name LIMIT 1) "
      "FROM _sys_users u ORDER BY u.display_name");
  if (!st) return std::unexpected(DbError(st.error()));
  std::vector<User> out;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    auto id = st->integer(0);
    auto login = st->text(1);
    auto name = st->text(2);
    auto active = st->integer(3);
    auto admin = st->integer(4);
    auto role = st->optional_text(5);
    if (!id) return std::unexpected(DbError(id.error()));
    if (!login) return std::unexpected(DbError(login.error()));
    if (!name) return std::unexpected(DbError(name.error()));
    if (!active) return std::unexpected(DbError(active.error()));
    if (!admin) return std::unexpected(DbError(admin.error()));
    if (!role) return std::unexpected(DbError(role.error()));
    out.push_back(User{*id, std::move(*login), std::move(*name), *active != 0, *admin != 0,
                       role->value_or("")});
  }
  return out;
}

DbResult<std::int64_t> create_user(Database& db, std::string_view login_typed,
                                   std::string_view display_typed, std::string_view password,
                                   std::string_view role) {
  std::string login(trim(login_typed));
  if (login.empty()) return std::unexpected(refused("people.needsLogin", "a user needs a login name"));
  std::string name(trim(display_typed));
  if (name.empty()) return std::unexpected(refused("people.needsName", "a user needs a name"));
  if (auto r = check_password(password); !r) return std::unexpected(r.error());
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  auto role_row = role_id(db, role);
  if (!role_row) return std::unexpected(role_row.error());

  {
    auto st = db.statement("SELECT login FROM _sys_users WHERE login = ?1 COLLATE NOCASE");
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, login);
    auto found = st->step();
    if (!found) return std::unexpected(DbError(found.error()));
    if (*found) {
      auto existing = st->text(0);
      if (!existing) return std::unexpected(DbError(existing.error()));
      return std::unexpected(
          DbError::conflict(fmt::format("a user with the login '{}' already exists", *existing))
              .said(Said("people.loginTaken", {{"login", *existing}})));
    }
  }

  auto sp = Savepoint::begin(db);
  if (!sp) return std::unexpected(sp.error());
  std::int64_t id = 0;
  {
    auto st = db.statement(
        "INSERT INTO _sys_users (login, display_name, password_hash) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, login).bind(2, name).bind(3, *hash);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
    id = sqlite3_last_insert_rowid(db.handle());
  }
  {
    auto st = db.statement("INSERT INTO _sys_user_roles (user_id, role_id) VALUES (?1, ?2)");
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, id).bind(2, *role_row);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  if (auto r = sp->commit(); !r) return std::unexpected(r.error());
  return id;
}

DbResult<void> set_password(Database& db, std::int64_t user, std::string_view password) {
  if (auto r = check_password(password); !r) return r;
  auto hash = hash_password(password);
  if (!hash) return std::unexpected(hash.error());
  return changed_one(db, "UPDATE _sys_users SET password_hash = ?2 WHERE id = ?1", user, *hash);
}

DbResult<void> set_user_active(Database& db, std::int64_t user, bool active) {
  return changed_one(db, "UPDATE _sys_users SET is_active = ?2 WHERE id = ?1", user,
                     std::int64_t{active ? 1 : 0});
}

DbResult<void> set_user_role(Database& db, std::int64_t user, std::string_view role) {
  auto role_row = role_id(db, role);
  if (!role_row) return std::unexpected(role_row.error());
  auto sp = Savepoint::begin(db);
  if (!sp) return std::unexpected(sp.error());
  {
    auto st = db.statement("SELECT count(*) FROM _sys_users WHERE id = ?1");
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, user);
    if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
    auto n = st->integer(0);
    if (!n) return std::unexpected(DbError(n.error()));
    if (*n == 0) return std::unexpected(no_such_user(user));
  }
  for (std::string_view sql : {"DELETE FROM _sys_user_roles WHERE user_id = ?1",
                               "INSERT INTO _sys_user_roles (user_id, role_id) VALUES (?1, ?2)"}) {
    auto st = db.statement(sql);
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, user);
    if (sql.starts_with("INSERT")) st->bind(2, *role_row);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  return sp->commit();
}

DbResult<void> delete_user(Database& db, std::int64_t user) {
  return changed_one(db, "DELETE FROM _sys_users WHERE id = ?1", user, std::nullopt);
}

DbResult<bool> verify_user_password(Database& db, std::int64_t user, std::string_view password) {
  auto st = db.statement("SELECT password_hash FROM _sys_users WHERE id = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, user);
  auto found = st->step();
  if (!found) return std::unexpected(DbError(found.error()));
  std::optional<std::string> stored;
  if (*found) {
    auto hash = st->optional_text(0);
    if (!hash) return std::unexpected(DbError(hash.error()));
    stored = std::move(*hash);
  }
  const PasswordCheck check = check_password(stored, password);
  if (check == PasswordCheck::not_run) return std::unexpected(password_check_not_run());
  return check == PasswordCheck::matches;
}

DbResult<Standing> user_standing(Database& db, std::int64_t user) {
  std::int64_t active = 0;
  {
    auto st = db.statement("SELECT is_active FROM _sys_users WHERE id = ?1");
    if (!st) return Standing{};
    st->bind(1, user);
    if (!st->row()) return Standing{};
    auto value = st->integer(0);
    if (!value) return Standing{};
    active = *value;
  }
  auto admin = is_admin(db, user);
  if (!admin) return std::unexpected(admin.error());
  return Standing{true, active != 0, *admin};
}

DbResult<std::optional<std::string>> user_stamp(Database& db, std::int64_t user) {
  auto st = db.statement("SELECT created_at FROM _sys_users WHERE id = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, user);
  auto found = st->step();
  if (!found) return std::unexpected(DbError(found.error()));
  if (!*found) return std::optional<std::string>{};
  auto stamp = st->text(0);
  if (!stamp) return std::unexpected(DbError(stamp.error()));
  return std::optional<std::string>(std::move(*stamp));
}

std::string role_of(Database& db, std::int64_t user) {
  auto st = db.statement(
      "SELECT r.name FROM _sys_user_roles ur JOIN _sys_roles r ON r.id = ur.role_id "
      "WHERE ur.user_id = ?1 ORDER BY r.is_admin DESC, r.name LIMIT 1");
  if (!st) return {};
  st->bind(1, user);
  auto found = st->step();
  if (!found || !*found) return {};
  auto name = st->text(0);
  return name ? *name : std::string{};
}

DbResult<bool> is_admin(Database& db, std::int64_t user) {
  auto st = db.statement(
      "SELECT count(*) FROM _sys_user_roles ur JOIN _sys_roles r ON r.id = ur.role_id "
      "WHERE ur.user_id = ?1 AND r.is_admin = 1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, user);
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto n = st->integer(0);
  if (!n) return std::unexpected(DbError(n.error()));
  return *n > 0;
}

}  // namespace orvan::core
