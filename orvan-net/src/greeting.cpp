#include "orvan/net/greeting.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/protocol/releases.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/devices.hpp"
#include "orvan/core/users/secrets.hpp"
#include "orvan/core/users/sign_ins.hpp"

namespace orvan::net {

namespace {

using core::SignInOutcome;

constexpr std::string_view NOT_PAIRED = "this computer is no longer paired with the database — pair it again";
constexpr std::string_view NO_MATCH = "that name and password do not match an active account";
constexpr std::string_view NO_ACCOUNTS =
    "nobody has an account on this database yet — on the host, open Settings → People and "
    "create one, then sign in with it here";

// A sent refusal ends the greeting; only a failed write is an error.
NetResult<std::optional<Signed>> ended(NetResult<void> written) {
  if (!written) return std::unexpected(std::move(written.error()));
  return std::optional<Signed>();
}

// A fresh place ticket for the desk `device`, as text for its Welcome.
std::string place_for(const Shared& shared, std::int64_t device) {
  return place_ticket_text(make_place_ticket(shared.place_secret, device, shared.clock.wall()));
}

NetResult<std::optional<Signed>> pair(Shared& shared, const greeting::Pair& p, Stream& stream,
                                      const std::optional<std::string>& address) {
  // Held until the answer is written, so that desks pairing at once are served in turn.
  auto held = shared.pairing.hold();
  auto host_proof = held.check(shared.fingerprint, p.nonce, p.proof, address);
  if (!host_proof) {
    const auto* refused = std::get_if<net_error::Refused>(&host_proof.error());
    if (!refused) return ended(refuse(stream, host_proof.error().text()));
    return ended(refuse(stream, refused->message, refused->said));
  }
  // The code is closed by now, whether or not the enrolment succeeds.
  core::DbResult<std::string> token = std::unexpected(core::DbError::invalid("the database is not open"));
  std::optional<std::int64_t> device;
  shared.engine->with_engine([&](core::Engine& engine) {
    auto& db = engine.database();
    if (p.replaces) (void)core::revoke_device_for_token(db, p.replaces->expose());
    token = core::enrol_device(db, p.device_name);
    if (token)
      if (auto enrolled = core::device_by_token_however(db, *token)) device = enrolled->id;
  });
  if (!token) {
    std::string reason = token.error().text();
    core::Said said = orvan::trim(p.device_name).empty() ? core::Said("pairing.deviceNeedsName")
                                                        : core::Said("pairing.notEnrolled", {{"reason", reason}});
    return ended(refuse(stream, std::move(reason), std::move(said)));
  }
  welcome::Paired paired{core::Secret(std::move(*token)), std::move(*host_proof)};
  if (device) paired.place = place_for(shared, *device);
  return ended(write_frame(stream, Welcome{std::move(paired)}));
}

// A sign-in refused for its wait: it starts a row of the log once per wait, never counted
// as a failure. The others of the wait need no engine, so that a flood of them is answered
// while it is busy: they are counted on it as the log is next written, and every
// `NOTED_WITHIN` by one of them. A `stranger` has shown no paired device yet.
NetResult<std::optional<Signed>> throttled(Shared& shared, const greeting::Authenticate& a, Stream& stream,
                                           const std::optional<std::string>& address, const Admission& admission,
                                           bool stranger) {
  if (admission.log_refusal) {
    shared.engine->with_engine([&](core::Engine& engine) {
      shared.log_sign_in(engine.database(), a.login, std::nullopt, std::nullopt,
                         SignInOutcome::throttled, address, stranger);
    });
  } else if (shared.note_throttled(a.login, address, stranger)) {
    shared.engine->with_engine(
        [&](core::Engine& engine) { shared.write_noted(engine.database()); });
  }
  auto seconds = std::max<std::int64_t>(std::chrono::floor<std::chrono::seconds>(*admission.wait).count(), 1);
  return ended(refuse(stream,
                      seconds == 1 ? std::string("too many sign-in attempts. Wait 1 second and try again")
                                   : fmt::format("too many sign-in attempts. Wait {} seconds and try again", seconds),
                      core::Said("signIn.throttled", {{"count", std::to_string(seconds)}})));
}

// A password whose check could not run: nothing is known of it, so the attempt is neither
// logged nor counted, and the person is asked to try again.
NetResult<std::optional<Signed>> busy(Shared& shared, const ThrottleKeys& keys, Stream& stream) {
  shared.take_back_failure(keys);
  const core::DbError not_run = core::password_check_not_run();
  const core::Said* said = not_run.message();
  return ended(refuse(stream, not_run.text(), said ? std::optional(*said) : std::nullopt));
}

// What the second holding of the engine found.
struct Decision {
  SignInOutcome outcome = SignInOutcome::unknown_login;
  std::optional<std::int64_t> user_id;
  core::Caller caller;
  std::optional<std::string> stamp;
  bool some_accounts = true;
};

NetResult<std::optional<Signed>> sign_in(Shared& shared, const greeting::Authenticate& a, Stream& stream,
                                         const std::optional<std::string>& address) {
  const std::string& token = a.device_token.expose();
  ThrottleKeys keys{normalised_login(a.login), core::hash_token(token), address};

  // Before any database work: a throttled guess costs neither a lookup nor a check.
  if (auto admission = shared.admit_sign_in(keys); admission.wait)
    return throttled(shared, a, stream, address, admission, true);

  std::optional<core::Device> device;
  std::optional<core::SignInAccount> account;
  shared.engine->with_engine([&](core::Engine& engine) {
    auto& db = engine.database();
    if (auto found = core::device_for_token(db, token); found && *found) {
      device = std::move(**found);
      account = core::sign_in_account(db, a.login);
      return;
    }
    auto however = core::device_by_token_however(db, token);
    std::optional<core::SignInDevice> logged;
    if (however) logged = core::SignInDevice{however->id, however->name};
    shared.log_sign_in(db, a.login, std::nullopt, logged, SignInOutcome::device_revoked, address,
                       true);
  });
  // Counted already for the token and the address, never for the login: a stream of
  // made-up tokens is held back like a stream of guesses, and names nobody.
  if (!device) return ended(refuse(stream, std::string(NOT_PAIRED), core::Said("signIn.notPaired")));
  if (auto admission = shared.admit_login(keys); admission.wait)
    return throttled(shared, a, stream, address, admission, false);

  // The one costly step, with nothing held. Without an account the stand-in hash is
  // verified, so the time taken tells nothing.
  const core::PasswordCheck check = core::check_password(
      account ? std::optional(account->hash) : std::nullopt, a.password.expose());
  if (check == core::PasswordCheck::not_run) return busy(shared, keys, stream);
  const bool matches = check == core::PasswordCheck::matches;

  Decision d;
  shared.engine->with_engine([&](core::Engine& engine) {
    auto& db = engine.database();
    // Read again: a password changed or an account removed meanwhile decides as it is now.
    auto now = core::sign_in_account(db, a.login);
    if (account && now && now->id == account->id) {
      d.user_id = now->id;
      if (!matches || now->hash != account->hash) {
        d.outcome = SignInOutcome::wrong_password;
      } else if (!now->active) {
        d.outcome = SignInOutcome::suspended;
      } else if (auto admin = core::is_admin(db, now->id); admin) {
        d.outcome = SignInOutcome::ok;
        d.caller = core::Caller{now->display_name, now->id, *admin, false};
        auto stamp = core::user_stamp(db, now->id);
        if (stamp) d.stamp = *stamp;
      } else {
        d.user_id.reset();
      }
    }
    if (d.outcome != SignInOutcome::ok) {
      auto users = core::list_users(db);
      d.some_accounts = !users || !users->empty();
    }
    const core::SignInDevice logged{device->id, device->name};
    shared.log_sign_in(db, a.login, d.user_id, logged, d.outcome, address, false);
  });

  if (d.outcome != SignInOutcome::ok) {
    if (!d.some_accounts) return ended(refuse(stream, std::string(NO_ACCOUNTS), core::Said("signIn.noAccounts")));
    return ended(refuse(stream, std::string(NO_MATCH), core::Said("signIn.wrongPassword")));
  }
  shared.forget_failures(keys);
  auto seat = shared.register_desk({d.caller.user_id, device->id}, d.caller.name, device->name, address);
  if (!seat) {
    return ended(refuse(stream,
                        fmt::format("{} already has {} connections open from this computer, or {} in all. Close "
                                    "some of them and try again",
                                    d.caller.name, CONNECTIONS_PER_DESK, CONNECTIONS_PER_PERSON),
                        core::Said("signIn.tooManyConnections", {{"person", d.caller.name},
                                                                  {"desk", std::to_string(CONNECTIONS_PER_DESK)},
                                                                  {"all", std::to_string(CONNECTIONS_PER_PERSON)}})));
  }
  welcome::Authenticated hi{d.caller.user_id, d.caller.name, d.caller.admin,
                            core::Release::this_build().text(), place_for(shared, device->id)};
  // A desk that never heard of its sign-in is not listed: the guard goes with the error.
  if (auto w = write_frame(stream, Welcome{hi}); !w) return std::unexpected(std::move(w.error()));
  return std::optional<Signed>(Signed{std::move(d.caller), std::move(d.stamp), std::move(*seat), device->id});
}

}  // namespace

NetResult<void> refuse(Stream& stream, std::string reason, std::optional<core::Said> said) {
  return write_frame(stream, Welcome{welcome::Refused{std::move(reason), std::move(said)}});
}

NetResult<std::optional<Signed>> greet(Shared& shared, const Greeting& greeting, Stream& stream,
                                       const std::optional<std::string>& address) {
  if (const auto* p = std::get_if<greeting::Pair>(&greeting)) return pair(shared, *p, stream, address);
  return sign_in(shared, std::get<greeting::Authenticate>(greeting), stream, address);
}

}  // namespace orvan::net
