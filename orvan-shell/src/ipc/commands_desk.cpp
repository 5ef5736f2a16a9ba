// The desk's side of sharing: pairing with a host, the paired hosts, connecting the calling
// window to a host, and ending a wait on it. All but the last may wait on the network or
// the secret store, so the table runs them off the window's thread.

#include "ipc/commands_internal.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::shell::commands {

namespace {

std::unexpected<JsonText> refused(app::SharingError error) {
  return std::unexpected(error_value(app::to_command_error(std::move(error))));
}

}  // namespace

Answer pair_with_host(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const Arguments args(call.command, call.args);
  auto host = args.record<app::NearbyHost>("host");
  if (!host) return refuse(host.error());
  auto code = args.text("code");
  if (!code) return refuse(code.error());
  // The fingerprint the person compared with the host's screen before sending the code.
  auto fingerprint = args.text("fingerprint");
  if (!fingerprint) return refuse(fingerprint.error());
  auto paired = (*state)->pair_with_host(*host, *code, *fingerprint);
  if (!paired) return refused(std::move(paired.error()));
  return record(*paired);
}

Answer known_hosts(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  return record((*state)->known_hosts());
}

Answer forget_known_host(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const Arguments args(call.command, call.args);
  auto fingerprint = args.text("fingerprint");
  if (!fingerprint) return refuse(fingerprint.error());
  auto left = (*state)->forget_host(*fingerprint);
  if (!left) return refuse(left.error().text());
  return record(*left);
}

Answer connect_to_host(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto host = args.record<app::NearbyHost>("host");
  if (!host) return refuse(host.error());
  auto login = args.text("login");
  if (!login) return refuse(login.error());
  auto password = args.text("password");
  if (!password) return refuse(password.error());
  auto opened = shell.windows.connect(call.label, *host, *login, *password);
  if (!opened) {
    if (opened.error().holder) shell.host.bring_forward(*opened.error().holder);
    return refused(std::move(opened.error().error));
  }
  return record(*opened);
}

Answer stop_waiting(Shell& shell, const Call& call) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  return json_bool((*state)->stop_waiting());
}

}  // namespace orvan::shell::commands
