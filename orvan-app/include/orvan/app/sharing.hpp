#pragma once

// A window's sharing side: hosting its local database on the LAN. A share is the host
// server over the window's own engine, listening on every IPv4 interface at a port the
// system chooses, announced (when something announces) under an instance name that no
// other share of this process holds, with at most one open pairing code.
//
// Lock order: a window's session lock, then its hosting lock, then the engine's mutex or
// the lock of the advertised names. Stopping takes the share out under the hosting lock
// and shuts it down after letting go, so the wait for the server's threads holds no lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/app/app_error.hpp"

namespace orvan::core {
class EngineClock;
}  // namespace orvan::core

namespace orvan::net {
class Advertisement;
class Announcer;
class ConnectionHandler;
class HostEngine;
class Listener;
class ServerHandle;
struct DiscoveredHost;
struct Shared;
}  // namespace orvan::net

namespace orvan::app {

struct SharedEngine;

struct Pairing {
  std::string code;
  std::uint64_t seconds_left = 0;
  bool operator==(const Pairing&) const = default;
};

struct HostingStatus {
  bool on = false;
  std::optional<std::string> address;
  std::optional<std::string> fingerprint;
  std::optional<Pairing> pairing;
  // The share is announced on the network now; false without an announcer or when
  // announcing failed (it then works, but other computers do not find it).
  bool announced = false;
  // Wrong codes tried for the current code, from any computer: the host's user sees that
  // someone else may be trying to pair.
  std::uint32_t wrong_codes = 0;
  bool operator==(const HostingStatus&) const = default;
};

struct ConnectedDesk {
  std::string person;
  std::string device;
  std::optional<std::string> address;
  bool operator==(const ConnectedDesk&) const = default;
};

// This computer's host name, invalid UTF-8 replaced by U+FFFD; "This computer" when empty.
std::string computer_name();
std::string computer_name_from(std::string_view host_name);

// The instance names the shares of this process hold, in the order they were taken.
class Advertised {
 public:
  // The process's one list.
  static Advertised& global();

  // One entry of the list, given back when released.
  class Instance {
   public:
    Instance() = default;
    Instance(Instance&& other) noexcept;
    Instance& operator=(Instance&& other) noexcept;
    ~Instance() { release(); }
    const std::string& name() const { return name_; }
    // Removes the first entry equal to the name; nothing when none is.
    void release();

   private:
    friend class Advertised;
    Instance(Advertised* list, std::string name) : list_(list), name_(std::move(name)) {}
    Advertised* list_ = nullptr;
    std::string name_;
  };

  // `computer` itself when no entry equals it, else "{computer} {n}" for the first n = 2,
  // 3, … not in the list; the name is appended and held by the answer.
  Instance take(const std::string& computer);
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

using Instance = Advertised::Instance;

// Makes the handler of the desks' connections for a server's shared state.
using HostHandlers =
    std::function<std::shared_ptr<net::ConnectionHandler>(const std::shared_ptr<net::Shared>&)>;

// The handlers of the host's connection loop, the greeting with pairing and sign-in first.
HostHandlers desk_connections();

// Listens on the network for `within` and answers the shares heard, sorted by instance.
using Browse = std::function<std::expected<std::vector<net::DiscoveredHost>, net::NetError>(
    std::chrono::milliseconds within)>;

// What a share is made with. Without `handlers` nothing can be served and starting is
// refused; without `announcer` a share runs unannounced; without `browse` no share is found.
struct HostServices {
  HostHandlers handlers = desk_connections();
  std::shared_ptr<net::Announcer> announcer;
  Browse browse;
  // The address the outside world sees this computer at, without the port; none: the
  // system's route is asked.
  std::function<std::optional<std::string>()> own_address;
  // The share's listener; none: TCP on every IPv4 interface at a port the system chooses.
  std::function<std::expected<std::unique_ptr<net::Listener>, net::NetError>()> listen;
  const core::EngineClock* clock = nullptr;  // none: the system's clock
  Advertised* advertised = nullptr;          // none: the process's list
};

// A share heard on the network as the page is given it: the addresses to dial as socket
// address texts, the first of them as `address`.
NearbyHost nearby_host(const net::DiscoveredHost& found);

// The window's engine as the host's connection threads reach it: every call takes the
// engine's mutex, the one the window's own commands take.
std::shared_ptr<net::HostEngine> window_host_engine(std::shared_ptr<SharedEngine> shared);

// A running share. Released in this order: the server (its threads are joined), the
// advertisement, the instance name, the texts.
struct Hosting {
  std::unique_ptr<net::ServerHandle> server;
  Instance instance;
  std::unique_ptr<net::Advertisement> advertisement;
  std::optional<std::string> address;
  std::optional<std::string> pairing_code;
  // The server's failing accepts have been journalled; cleared once it accepts again.
  mutable bool failing_noted = false;

  Hosting();
  Hosting(Hosting&&) noexcept;
  Hosting& operator=(Hosting&&) noexcept;
  ~Hosting();
};

class SharingState {
 public:
  explicit SharingState(HostServices services = {});
  ~SharingState();
  SharingState(const SharingState&) = delete;
  SharingState& operator=(const SharingState&) = delete;

  // Shares the database of `engine`; while already sharing, the status as it is. Every
  // failure leaves the window not sharing.
  std::expected<HostingStatus, SharingError> start(const std::shared_ptr<SharedEngine>& engine);
  // Stops sharing and answers the status, now off.
  HostingStatus stop();
  // Reading it journals once "sharing cannot take connections: {}" while the server's
  // accepts keep failing.
  HostingStatus status() const;
  // A fresh pairing code, replacing any earlier one; "the database is not being shared".
  std::expected<HostingStatus, SharingError> begin_pairing();
  std::expected<HostingStatus, SharingError> cancel_pairing();
  // The desks signed in now, by person and then device; none while not sharing.
  std::vector<ConnectedDesk> connected_desks() const;
  // Announces the share again under the same instance name, so the database's new display
  // name is seen; nothing while not sharing.
  void renamed();
  // The instance name of the running share.
  std::optional<std::string> instance() const;
  // The shares heard on the network for `net::BROWSE_TIME`, in the order heard, less this
  // window's own; a failure to browse is `Net`.
  std::expected<std::vector<NearbyHost>, SharingError> nearby() const;

 private:
  HostingStatus status_locked() const;

  HostServices services_;
  mutable std::mutex hosting_mutex_;
  std::optional<Hosting> hosting_;
};

}  // namespace orvan::app

namespace orvan::json {

template <>
struct Describe<app::Pairing> {
  static constexpr std::string_view expecting = "struct Pairing";
  static constexpr auto members = std::make_tuple(
      required("code", &app::Pairing::code), required("seconds_left", &app::Pairing::seconds_left));
};

template <>
struct Describe<app::HostingStatus> {
  static constexpr std::string_view expecting = "struct HostingStatus";
  static constexpr auto members = std::make_tuple(
      required("on", &app::HostingStatus::on), optional("address", &app::HostingStatus::address),
      optional("fingerprint", &app::HostingStatus::fingerprint),
      optional("pairing", &app::HostingStatus::pairing),
      required("announced", &app::HostingStatus::announced),
      defaulted("wrong_codes", &app::HostingStatus::wrong_codes, +[] { return std::uint32_t{0}; }));
};

template <>
struct Describe<app::ConnectedDesk> {
  static constexpr std::string_view expecting = "struct ConnectedDesk";
  static constexpr auto members =
      std::make_tuple(required("person", &app::ConnectedDesk::person),
                      required("device", &app::ConnectedDesk::device),
                      optional("address", &app::ConnectedDesk::address));
};

}  // namespace orvan::json
