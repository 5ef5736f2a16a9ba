/*
 * Runs a window's share of its database on the LAN and finds the shares of others. Starting one
 * gathers an identity, a TLS configuration, a listener and a handler, spawns a server from them
 * and keeps the result in a single Hosting, whose presence means that sharing is on. Connections
 * reach the engine through an adapter that takes the same mutex as the window. The hosting mutex
 * guards the Hosting and is taken before the engine's mutex, so code that holds the engine's mutex
 * must not call into the sharing state.
 */
#include "orvan/app/sharing.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "orvan/net/connection.hpp"
#include "orvan/net/discovery.hpp"
#include "orvan/core/engine/clock.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/net/identity.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/net/server.hpp"
#include "orvan/app/session.hpp"
#include "orvan/net/socket_address.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/net/tls.hpp"

namespace orvan::app {

namespace {

// The window's engine as the host's connection threads reach it: each call under the
// engine's mutex, the one the window's own commands take.
class WindowEngine final : public net::HostEngine {
 public:
  explicit WindowEngine(std::shared_ptr<SharedEngine> shared) : shared_(std::move(shared)) {}

  std::optional<std::string> display_name() override {
    std::lock_guard lock(shared_->mutex);
    auto name = shared_->engine->database().meta("display_name");
    // A failed read and a name that was never set both come out as no name.
    if (!name || !*name) return std::nullopt;
    return std::move(**name);
  }
  void release_leases_of(std::int64_t user_id) override {
    std::lock_guard lock(shared_->mutex);
    if (core::Engine* engine = shared_->engine->command_engine())
      engine->release_leases_of(user_id);
  }
  void with_engine(const std::function<void(core::Engine&)>& work) override {
    std::lock_guard lock(shared_->mutex);
    // A share is only started over an engine that has one (see `SharingState::start`).
    if (core::Engine* engine = shared_->engine->command_engine()) work(*engine);
  }

 private:
  std::shared_ptr<SharedEngine> shared_;
};

SharingError net_failure(net::NetError error) { return sharing_error::Net{std::move(error)}; }

// Announces the share under its instance name; when that fails, the share goes on without
// an advertisement and the journal says why.
void announce(Hosting& hosting) {
  auto ad = hosting.server->publish(hosting.instance.name());
  if (ad) {
    // A null advertisement is how the status later knows that the share is not announced.
    hosting.advertisement = std::move(*ad);
    return;
  }
  Journal::global().note(
      fmt::format("sharing is not announced on the network: {}", ad.error().text()));
}

}  // namespace

// An empty name, which is also what a failed gethostname passes in, gets the fixed fallback, so a
// share always has some name to go by.
std::string computer_name_from(std::string_view host_name) {
  std::string name = core::lossy_text(host_name);
  return name.empty() ? std::string("This computer") : name;
}

std::string computer_name() {
  // The buffer starts zeroed and its last byte is withheld from the call, so even a name cut short
  // ends in a null.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return computer_name_from("");
  return computer_name_from(host);
}

HostHandlers desk_connections() {
  return [](const std::shared_ptr<net::Shared>&) -> std::shared_ptr<net::ConnectionHandler> {
    return std::make_shared<net::HostHandler>();
  };
}

NearbyHost nearby_host(const net::DiscoveredHost& found) {
  NearbyHost host;
  host.instance = found.instance;
  host.database = found.database;
  host.server = found.server;
  host.addresses = found.socket_addrs();
  // The first address found stands for the host; with none, the field stays unset.
  if (!host.addresses.empty()) host.address = host.addresses.front();
  host.fingerprint = found.fingerprint;
  host.protocol = found.protocol;
  return host;
}

std::shared_ptr<net::HostEngine> window_host_engine(std::shared_ptr<SharedEngine> shared) {
  return std::make_shared<WindowEngine>(std::move(shared));
}

// ---- advertised names ----

Advertised& Advertised::global() {
  // One list for the whole process, so shares of different windows do not take the same name. Each
  // Instance keeps a plain pointer to its list, which must therefore outlive it.
  static Advertised list;
  return list;
}

// Clearing the other's list pointer leaves one owner of the name, so destroying the moved-from
// instance gives nothing back.
Advertised::Instance::Instance(Instance&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), name_(std::move(other.name_)) {}

Advertised::Instance& Advertised::Instance::operator=(Instance&& other) noexcept {
  // Without this test, assigning an instance to itself would release the name it still needs.
  if (this != &other) {
    release();
    list_ = std::exchange(other.list_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

void Advertised::Instance::release() {
  // The pointer is cleared first, so a second release returns early and cannot erase a name that
  // another share has taken since.
  Advertised* list = std::exchange(list_, nullptr);
  if (!list) return;
  std::lock_guard lock(list->mutex_);
  auto& names = list->names_;
  if (auto it = std::ranges::find(names, name_); it != names.end()) names.erase(it);
}

// The search and the insertion happen under one lock, so two shares starting together cannot
// settle on the same name.
Advertised::Instance Advertised::take(const std::string& computer) {
  std::lock_guard lock(mutex_);
  std::string name = computer;
  // Counts up from 2 until a name is free: with "Desk" and "Desk 2" listed, the next share becomes
  // "Desk 3". Once "Desk" is released, the next one gets it back without a number.
  for (std::uint64_t n = 2; std::ranges::find(names_, name) != names_.end(); ++n)
    name = fmt::format("{} {}", computer, n);
  names_.push_back(name);
  return Instance(this, std::move(name));
}

std::vector<std::string> Advertised::names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

// ---- a running share ----

Hosting::Hosting() = default;
Hosting::Hosting(Hosting&&) noexcept = default;
Hosting& Hosting::operator=(Hosting&&) noexcept = default;

Hosting::~Hosting() {
  // The name goes back last, once the server and the advertisement are gone, so that another share
  // cannot take it while this one is still announced under it.
  server.reset();
  advertisement.reset();
  instance.release();
}

// ---- the window's sharing ----

SharingState::SharingState(HostServices services) : services_(std::move(services)) {}

SharingState::~SharingState() {
  // Declared outside the locked block so that the share is torn down after the mutex is released.
  std::optional<Hosting> gone;
  {
    std::lock_guard lock(hosting_mutex_);
    gone.swap(hosting_);
  }
}

// Holds the hosting lock from end to end, so two calls cannot both build a share; the later one
// gets the status of the share already running, whichever engine it passed. Each error returns
// before the member is filled, so a failed start leaves sharing off.
std::expected<HostingStatus, SharingError> SharingState::start(
    const std::shared_ptr<SharedEngine>& engine) {
  std::lock_guard lock(hosting_mutex_);
  if (hosting_) return status_locked();
  if (!services_.handlers)
    return std::unexpected(
        net_failure(net::net_error::Io{"this build cannot serve other computers"}));
  const std::string computer = computer_name();
  net::install_crypto_provider();

  std::filesystem::path path;
  std::shared_ptr<std::atomic<std::uint64_t>> news;
  {
    // The engine is locked only to read the path and the shared counter, so the window's commands
    // do not wait for the identity or the listener.
    std::lock_guard engine_lock(engine->mutex);
    core::Engine* core_engine = engine->engine->command_engine();
    if (!core_engine)
      return std::unexpected(
          net_failure(net::net_error::Io{"this window's database cannot be served"}));
    path = engine->engine->database().path();
    news = core_engine->shared_seq();
  }

  auto identity = net::HostIdentity::load_or_create(path);
  if (!identity) return std::unexpected(net_failure(identity.error()));
  auto tls = net::server_config(*identity);
  if (!tls) return std::unexpected(net_failure(tls.error()));
  std::expected<std::unique_ptr<net::Listener>, net::NetError> listener;
  if (services_.listen)
    listener = services_.listen();
  else
    listener = net::TcpListener::bind("0.0.0.0", 0);
  if (!listener) return std::unexpected(net_failure(listener.error()));

  const core::EngineClock& clock = services_.clock ? *services_.clock : core::system_clock();
  auto shared =
      std::make_shared<net::Shared>(identity->fingerprint, computer, core::path_text(path),
                                    window_host_engine(engine), *tls, news, clock);
  // Tickets given before a restart still place their desks.
  shared->place_secret = net::place_secret_of(*identity);
  // Read here because the listener is moved into the server below.
  auto port = (*listener)->port();
  if (!port) return std::unexpected(net_failure(port.error()));
  auto handler = services_.handlers(shared);
  if (!handler)
    return std::unexpected(
        net_failure(net::net_error::Io{"this build cannot serve other computers"}));
  auto server = std::make_unique<net::Server>(shared, std::move(*listener), std::move(handler),
                                              services_.announcer);

  Hosting hosting;
  hosting.server = net::Server::spawn(std::move(server));
  Advertised& advertised = services_.advertised ? *services_.advertised : Advertised::global();
  // The name must be taken before the announcement, which publishes under it.
  hosting.instance = advertised.take(computer);
  announce(hosting);
  const auto ip = services_.own_address ? services_.own_address() : net::outward_ipv4();
  // With no outward address the share still runs, and its status simply carries none.
  if (ip) hosting.address = fmt::format("{}:{}", *ip, *port);
  hosting_.emplace(std::move(hosting));
  return status_locked();
}

HostingStatus SharingState::stop() {
  std::optional<Hosting> gone;
  {
    std::lock_guard lock(hosting_mutex_);
    gone.swap(hosting_);
  }
  // Tears the share down outside the lock but before the status is read, so the caller gets its
  // answer once the teardown is done.
  gone.reset();
  return status();
}

HostingStatus SharingState::status() const {
  std::lock_guard lock(hosting_mutex_);
  return status_locked();
}

// The caller must hold the hosting mutex. Although const, it also updates the note of whether a
// failure has been journalled.
HostingStatus SharingState::status_locked() const {
  HostingStatus s;
  if (!hosting_) return s;
  s.on = true;
  s.address = hosting_->address;
  s.fingerprint = hosting_->server->shared()->fingerprint;
  s.announced = hosting_->advertisement != nullptr;
  const net::ServerStatus server = hosting_->server->status();
  // Writes one journal line per spell of failure, however often the status is asked: failing,
  // failing, working, failing gives two lines.
  if (server.failing && !hosting_->failing_noted) {
    hosting_->failing_noted = true;
    Journal::global().note(fmt::format("sharing cannot take connections: {}",
                                       server.last_failure ? server.last_failure->text() : "?"));
  } else if (!server.failing) {
    hosting_->failing_noted = false;
  }
  // The code stays stored after the pairing time runs out on the server. The wrong-code count is
  // then still reported, while the pairing itself is shown only as long as the server says it is
  // open.
  if (hosting_->pairing_code) {
    s.wrong_codes = hosting_->server->shared()->pairing.wrong_codes();
    if (auto left = hosting_->server->pairing_open_for()) {
      // Rounds down, so 59.9 seconds left shows as 59. A negative rest is raised to 0 first, since
      // the unsigned cast would turn it into a huge number.
      const auto seconds = std::chrono::floor<std::chrono::seconds>(*left).count();
      s.pairing = Pairing{*hosting_->pairing_code,
                          static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0))};
    }
  }
  return s;
}

std::expected<HostingStatus, SharingError> SharingState::begin_pairing() {
  std::lock_guard lock(hosting_mutex_);
  if (!hosting_) return std::unexpected(sharing_error::NotSharing{});
  hosting_->pairing_code = hosting_->server->begin_pairing();
  return status_locked();
}

std::expected<HostingStatus, SharingError> SharingState::cancel_pairing() {
  std::lock_guard lock(hosting_mutex_);
  if (!hosting_) return std::unexpected(sharing_error::NotSharing{});
  hosting_->server->cancel_pairing();
  // Dropping the code also takes the wrong-code count out of the status.
  hosting_->pairing_code.reset();
  return status_locked();
}

std::vector<ConnectedDesk> SharingState::connected_desks() const {
  std::lock_guard lock(hosting_mutex_);
  std::vector<ConnectedDesk> desks;
  if (!hosting_) return desks;
  for (net::ConnectedDesk& d : hosting_->server->connected())
    desks.push_back({std::move(d.person), std::move(d.device), std::move(d.address)});
  return desks;
}

void SharingState::renamed() {
  std::lock_guard lock(hosting_mutex_);
  if (!hosting_) return;
  // The old advertisement is withdrawn before the new one goes out under the same instance name.
  // If that fails, the share runs on unannounced.
  hosting_->advertisement.reset();
  announce(*hosting_);
}

std::optional<std::string> SharingState::instance() const {
  std::lock_guard lock(hosting_mutex_);
  if (!hosting_) return std::nullopt;
  return hosting_->instance.name();
}

std::expected<std::vector<NearbyHost>, SharingError> SharingState::nearby() const {
  std::optional<std::string> own;
  {
    std::lock_guard lock(hosting_mutex_);
    // Only the fingerprint is copied under the lock; browsing takes a while, and the status or a
    // stop need not wait for it.
    if (hosting_) own = hosting_->server->shared()->fingerprint;
  }
  std::vector<NearbyHost> hosts;
  // Without a browse service the answer is an empty list, not an error.
  if (!services_.browse) return hosts;
  auto heard = services_.browse(net::BROWSE_TIME);
  if (!heard) return std::unexpected(net_failure(std::move(heard.error())));
  for (const net::DiscoveredHost& found : *heard)
    if (found.fingerprint != own) hosts.push_back(nearby_host(found));
  return hosts;
}

}  // namespace orvan::app
