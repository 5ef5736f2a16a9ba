#pragma once

// Socket addresses as the program writes them, and the local address the system would
// send from towards a place.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvan::net {

struct IpPort {
  std::string ip;  // "10.0.0.5", "fd00::5"
  std::uint16_t port = 0;
  std::uint32_t scope = 0;  // an IPv6 address's interface; 0: none
};

// None for an address of another family than IPv4 and IPv6.
std::optional<IpPort> ip_port_of(const sockaddr_storage& addr);
// "10.0.0.5:5000", "[fd00::5]:5000", "[fe80::1%3]:5000"; empty for another family.
std::string socket_address_text(const sockaddr_storage& addr);

// This computer's IPv4 address on the route to `ip`:`port`, found by connecting a UDP
// socket, which sends nothing; none when there is no such route.
std::optional<std::string> address_on_route_to(const char* ip, std::uint16_t port);
// On the route outward (to an address outside every local network), else on the route to
// the mDNS group; none when neither exists.
std::optional<std::string> outward_ipv4();

}  // namespace orvan::net
