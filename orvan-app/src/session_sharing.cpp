// A window's side of sharing its database on the LAN.

#include <fmt/core.h>

#include "orvan/app/journal.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app {

// The engine and the session serial are read together under the session lock, which is then let go
// so that the slow start does not hold up the window. The serial is compared again afterwards: if
// it was 7 at the start and is 8 now, the share belongs to a session the window has left.
std::expected<HostingStatus, SharingError> AppState::start_sharing() {
  std::shared_ptr<SharedEngine> engine;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::unexpected(sharing_error::NothingOpen{});
    if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_))
      return std::unexpected(sharing_error::SharedByOther{(*remote)->opened().server});
    engine = std::get<std::unique_ptr<OpenDatabase>>(*session_)->engine();
    serial = session_serial_;
  }
  std::string name;
  {
    // The name is wanted only for the journal line, so a failed read or an unset name leaves it
    // empty and sharing starts all the same.
    std::lock_guard lock(engine->mutex);
    if (auto read = engine->engine->database().meta("display_name"); read && *read)
      name = std::move(**read);
  }
  auto status = sharing_.start(engine);
  if (!status) return status;
  bool moved_on = false;
  {
    std::lock_guard lock(session_mutex_);
    moved_on = session_serial_ != serial;
  }
  if (moved_on) {
    // The window opened or connected to something else meanwhile: the share would keep
    // the database it left open behind its back.
    sharing_.stop();
    return std::unexpected(sharing_error::Message{
        "the window turned to another database while sharing was starting. Start sharing again",
        core::Said("sharing.movedOn")});
  }
  Journal::global().note(
      fmt::format("sharing started at {} as '{}'",
                  status->address.value_or("an address this machine could not name"), name));
  return status;
}

HostingStatus AppState::stop_sharing() {
  // Asked before the stop, because afterwards the status is off whether or not a share was
  // running. Stopping with no share writes no journal line.
  if (sharing_.status().on) Journal::global().note("sharing stopped");
  return sharing_.stop();
}

HostingStatus AppState::sharing_status() { return sharing_.status(); }

std::expected<HostingStatus, SharingError> AppState::begin_pairing() {
  return sharing_.begin_pairing();
}

std::expected<HostingStatus, SharingError> AppState::cancel_pairing() {
  return sharing_.cancel_pairing();
}

std::vector<ConnectedDesk> AppState::connected_desks() { return sharing_.connected_desks(); }

std::expected<std::vector<NearbyHost>, SharingError> AppState::nearby_hosts() {
  return sharing_.nearby();
}

}  // namespace orvan::app
