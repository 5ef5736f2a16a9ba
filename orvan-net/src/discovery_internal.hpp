#pragma once

// What the own responder and browser and the Avahi path share.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvan/net/discovery.hpp"
#include "mdns_message.hpp"

namespace orvan::net::discovery {

inline constexpr std::uint32_t HOST_TTL = 120;
inline constexpr std::uint32_t OTHER_TTL = 4500;

mdns::Name service_type();
// "name (2)" for the second try, "name (3)" for the third.
std::string renamed(const std::string& instance, unsigned attempt);
// "addr" (when found), "db", "srv", "fp", "proto".
std::vector<std::string> txt_strings(const Announcement& announcement);

// One resolved service as a provider heard it.
struct Resolved {
  std::string instance;
  std::vector<std::string> addresses;
  std::map<std::string, std::string> txt;
  std::uint16_t port = 0;
};
DiscoveredHost make_host(const Resolved& resolved);
// Adds `host` to `hosts`: one of the same instance and fingerprint takes the new one's
// fields, keeping its own addresses after the new ones.
void merge_host(std::vector<DiscoveredHost>& hosts, DiscoveredHost host);
void sort_hosts(std::vector<DiscoveredHost>& hosts);

NetError protocol_error(std::string message);

}  // namespace orvan::net::discovery
