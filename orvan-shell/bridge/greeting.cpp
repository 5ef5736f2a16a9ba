/*
 * Plays another computer that pairs with the open database if it names a device, then tries to
 * sign in. Pairing comes first so that the log entry can name the device, and it is not undone
 * here when the sign-in is refused. A wrong password is an outcome in the answer; only a malformed
 * greeting or a database failure is an error.
 */
#include "greeting.hpp"

#include <optional>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/users/devices.hpp"
#include "orvan/core/users/sign_ins.hpp"

namespace orvan::shell::bridge {

using nlohmann::json;

namespace {

// A missing field and one that is not a string both read as absent, while an empty string counts
// as given.
std::optional<std::string> text_of(const json& who, const char* name) {
  if (!who.contains(name) || !who[name].is_string()) return std::nullopt;
  return who[name].get<std::string>();
}

}  // namespace

std::expected<json, std::string> greet(core::Database& db, const json& who) {
  const auto login = text_of(who, "login");
  const auto password = text_of(who, "password");
  if (!login || !password) return std::unexpected("a greeting needs a login and a password");

  std::optional<core::SignInDevice> device;
  if (const auto name = text_of(who, "device")) {
    auto token = core::enrol_device(db, *name);
    if (!token) return std::unexpected(token.error().text());
    auto paired = core::device_for_token(db, *token);
    if (!paired) return std::unexpected(paired.error().text());
    if (*paired) device = core::SignInDevice{(*paired)->id, (*paired)->name};
  }

  auto attempt = core::attempt_sign_in(db, *login, *password);
  if (!attempt) return std::unexpected(attempt.error().text());
  std::optional<std::int64_t> user_id;
  // The variant's order is the outcomes' order.
  const auto outcome = static_cast<core::SignInOutcome>(attempt->index());
  // An unknown login has no user, so `user_id` stays empty for the log.
  std::visit(
      [&](const auto& got) {
        using Got = std::decay_t<decltype(got)>;
        if constexpr (std::is_same_v<Got, core::sign_in::SignedIn>)
          user_id = got.user.id;
        else if constexpr (!std::is_same_v<Got, core::sign_in::UnknownLogin>)
          user_id = got.user_id;
      },
      *attempt);
  // Logged before answering: if the log cannot be written, even a successful sign-in is returned
  // as an error.
  if (auto logged =
          core::record_sign_in(db, *login, user_id, device, outcome, text_of(who, "address"));
      !logged)
    return std::unexpected(logged.error().text());

  json answer = {{"outcome", core::outcome_word(outcome)}};
  if (device) answer["device_id"] = device->first;
  return answer;
}

}  // namespace orvan::shell::bridge
