// The steps of the people screen and the history panels: accounts, roles and grants,
// paired devices, the change history of a record or a table, and the sign-in log. The
// users layer does the work and words its own refusals; the engine adds only its rules
// about the caller's own account, tested before anything is touched, and frees the record
// leases of an account that can no longer hold them. Passwords go to the users layer and
// into nothing the engine answers.

#include "orvan/core/designs/apps.hpp"
#include "engine/arms.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/devices.hpp"
#include "orvan/core/users/logs.hpp"
#include "orvan/core/users/roles.hpp"

namespace orvan::core {

namespace {

std::unexpected<CommandError> refuse(std::string message, Said said) {
  return std::unexpected(CommandError::invalid(std::move(message), std::move(said)));
}

// A desk naming the account it is signed in with; the person at the host has none.
bool own_account(const Caller& c, std::int64_t user_id) {
  return !c.at_host && c.user_id == user_id;
}

template <class R, class T>
Answer answer_as(DbResult<T> result) {
  if (!result) return failed(std::move(result.error()));
  return Response(R{std::move(*result)});
}

Answer done_or(DbResult<void> result) {
  if (!result) return failed(std::move(result.error()));
  return Response(response::Done{});
}

}  // namespace

Answer Arms::run(Engine& e, const Caller&, const command::ListUsers&) {
  return answer_as<response::Users>(list_users(e.db_));
}

Answer Arms::run(Engine& e, const Caller&, const command::CreateUser& a) {
  return answer_as<response::UserId>(
      create_user(e.db_, a.login, a.display_name, a.password.expose(), a.role));
}

// An administrator may set any account's password, their own included.
Answer Arms::run(Engine& e, const Caller&, const command::SetPassword& a) {
  return done_or(set_password(e.db_, a.user_id, a.password.expose()));
}

Answer Arms::run(Engine& e, const Caller& c, const command::SetOwnPassword& a) {
  if (c.at_host)
    return refuse(
        "the person at the host has no account of their own. Passwords are set per account on the "
        "People screen",
        Said("people.ownerHasNoAccount"));
  auto right = verify_user_password(e.db_, c.user_id, a.current.expose());
  if (!right) return failed(std::move(right.error()));
  if (!*right)
    return refuse("the current password is not right. Type the one you sign in with today",
                  Said("people.wrongPassword"));
  return done_or(set_password(e.db_, c.user_id, a.password.expose()));
}

// The self rules look only at the id: marking one's own active account active is refused
// as well, so the answer never depends on what the account holds today.
Answer Arms::run(Engine& e, const Caller& c, const command::SetUserActive& a) {
  if (own_account(c, a.user_id))
    return refuse(
        "you cannot suspend the account you are signed in with. Ask another administrator, or do "
        "it on the host",
        Said("people.suspendSelf"));
  if (auto r = set_user_active(e.db_, a.user_id, a.active); !r) return failed(std::move(r.error()));
  // A suspended account's leases would otherwise hold records until they lapse.
  if (!a.active) e.release_leases_of(a.user_id);
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::SetUserRole& a) {
  if (own_account(c, a.user_id))
    return refuse(
        "you cannot change your own role while you are signed in with it. Ask another "
        "administrator, or do it on the host",
        Said("people.reroleSelf"));
  return done_or(set_user_role(e.db_, a.user_id, a.role));
}

Answer Arms::run(Engine& e, const Caller& c, const command::DeleteUser& a) {
  if (own_account(c, a.user_id))
    return refuse(
        "you cannot delete the account you are signed in with. Ask another administrator, or do it "
        "on the host",
        Said("people.deleteSelf"));
  if (auto r = delete_user(e.db_, a.user_id); !r) return failed(std::move(r.error()));
  e.release_leases_of(a.user_id);
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller&, const command::ListRoles&) {
  return answer_as<response::Roles>(list_roles(e.db_));
}

Answer Arms::run(Engine& e, const Caller&, const command::DescribeRole& a) {
  return answer_as<response::Role>(describe_role(e.db_, a.role));
}

Answer Arms::run(Engine& e, const Caller&, const command::Grant& a) {
  return done_or(grant(e.db_, a.role, a.table, a.permissions, a.filter, a.field_access));
}

Answer Arms::run(Engine& e, const Caller&, const command::GrantApp& a) {
  return done_or(grant_app(e.db_, a.role, a.app, a.permissions));
}

Answer Arms::run(Engine& e, const Caller&, const command::ListDevices&) {
  return answer_as<response::Devices>(list_devices(e.db_));
}

Answer Arms::run(Engine& e, const Caller&, const command::RevokeDevice& a) {
  return done_or(revoke_device(e.db_, a.device_id));
}

Answer Arms::run(Engine& e, const Caller& c, const command::RecordHistory& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  return answer_as<response::History>(record_history(e.db_, a.table, a.id, *seen));
}

Answer Arms::run(Engine& e, const Caller& c, const command::TableHistory& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  return answer_as<response::History>(table_history(e.db_, a.table, a.since, a.page, *seen));
}

Answer Arms::run(Engine& e, const Caller&, const command::SignIns& a) {
  return answer_as<response::SignIns>(sign_ins(e.db_, a.since, a.page));
}

}  // namespace orvan::core
