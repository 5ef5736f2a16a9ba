// Sharing the window's database on the LAN: starting and stopping the share, its status,
// pairing codes, the desks connected, and the shares nearby. A refusal is the sharing error's text.

#include "ipc/commands_internal.hpp"

namespace orvan::shell::commands {

namespace {

Answer told(const std::expected<app::HostingStatus, app::SharingError>& status) {
  if (!status) return refuse(status.error().text());
  return record(*status);
}

// The calling window's answer to `work`.
template <class Work>
Answer on_window(Shell& shell, const Call& call, Work work) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  return work(**state);
}

}  // namespace

Answer sharing_status(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) { return record(s.sharing_status()); });
}

Answer start_sharing(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) { return told(s.start_sharing()); });
}

Answer stop_sharing(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) { return record(s.stop_sharing()); });
}

Answer begin_pairing(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) { return told(s.begin_pairing()); });
}

Answer cancel_pairing(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) { return told(s.cancel_pairing()); });
}

Answer nearby_hosts(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) -> Answer {
    auto hosts = s.nearby_hosts();
    if (!hosts) return refuse(hosts.error().text());
    return record(*hosts);
  });
}

Answer connected_desks(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& s) { return record(s.connected_desks()); });
}

}  // namespace orvan::shell::commands
