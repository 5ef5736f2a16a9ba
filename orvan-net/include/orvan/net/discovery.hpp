#pragma once

// Finding shared databases on the local network by DNS-SD over multicast DNS: the host
// announces "_orvan._tcp.local." with its port and the TXT keys "addr", "db", "srv", "fp"
// and "proto"; a desk browses for a while and gets the hosts it heard.
//
// Two providers: the system's Avahi daemon when one answers on the system bus, otherwise
// the program's own responder and browser. `make_announcer` and `browse` pick.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/engine/clock.hpp"
#include "orvan/net/server.hpp"

namespace orvan::net {

inline constexpr std::string_view SERVICE_TYPE = "_orvan._tcp.local.";
inline constexpr std::chrono::seconds BROWSE_TIME{2};

// Letters and digits of any script kept, everything else "-", "-" trimmed at both ends,
// "orvan-host" when nothing is left, at most 63 characters.
std::string sanitise_instance(std::string_view name);

// A host heard while browsing. Hosts are told apart by instance and fingerprint: two hosts
// of one name are two entries, and their addresses are never mixed.
struct DiscoveredHost {
  std::string instance;
  // "192.168.1.20", "2001:db8::5", "fe80::1%3" (link-local with the interface it was heard on).
  std::vector<std::string> addresses;
  std::string database;
  std::string server;
  std::string fingerprint;
  std::uint32_t protocol = 0;
  std::uint16_t port = 0;

  // What the client dials: IPv4 first, then IPv6, each with the port ("10.0.0.5:5000",
  // "[fe80::1%3]:5000"); a link-local address without its interface is left out.
  std::vector<std::string> socket_addrs() const;
  std::optional<std::string> socket_addr() const;
  bool operator==(const DiscoveredHost&) const = default;
};

struct DiscoveryOptions {
  // Interfaces the own responder and browser serve; empty: every one that is up and takes
  // multicast, loopback aside.
  std::vector<std::string> interfaces;
  // Whether the host's listener takes IPv6: its AAAA records are announced only then.
  bool announce_ipv6 = false;
  // Called by the own browser whenever what it would return changes.
  std::function<void(const std::vector<DiscoveredHost>&)> on_change;
  // What the probing gaps and the browsing time are measured on; none: the system's clock.
  const core::EngineClock* clock = nullptr;
};

// An announcement that can say the name it stands under, which differs from the one asked
// for after a conflict ("Front desk (2)").
class NamedAdvertisement : public Advertisement {
 public:
  // "Front desk (2)._orvan._tcp.local."
  virtual std::string service_name() const = 0;
};

// The program's own responder: probes the name, renames on a conflict, announces, answers
// queries on its own thread, and says goodbye when the advertisement is dropped.
std::shared_ptr<Announcer> own_announcer(DiscoveryOptions options = {});
// The own browser: queries and listens for `within`, then returns the hosts heard (less
// those that said goodbye meanwhile), sorted by instance byte by byte.
NetResult<std::vector<DiscoveredHost>> own_browse(std::chrono::milliseconds within,
                                                  const DiscoveryOptions& options = {});

// Through the Avahi daemon; none when no daemon answers.
std::shared_ptr<Announcer> avahi_announcer();
std::optional<NetResult<std::vector<DiscoveredHost>>> avahi_browse(
    std::chrono::milliseconds within);

// Avahi when its daemon answers, otherwise the own responder or browser.
std::shared_ptr<Announcer> make_announcer(DiscoveryOptions options = {});
NetResult<std::vector<DiscoveredHost>> browse(std::chrono::milliseconds within = BROWSE_TIME,
                                              const DiscoveryOptions& options = {});

// An announcer that makes its provider with `make` on the first publish, once, and hands
// every publish to it; "nothing announces on this computer" when `make` gave none.
std::shared_ptr<Announcer> lazy_announcer(std::function<std::shared_ptr<Announcer>()> make);
// The process's one announcer: `make_announcer` made the first time a share is announced,
// so a program that never shares never starts a responder.
std::shared_ptr<Announcer> process_announcer();

}  // namespace orvan::net
