/*
 * Turns socket addresses into text and finds the local IPv4 address the kernel would use towards a
 * destination. Both text forms share one conversion, so a family other than IPv4 or IPv6 gives
 * nullopt there and an empty string from the formatter. The route lookup connects a temporary UDP
 * socket and reads back its local address, which sends no packet.
 */
#include "orvan/net/socket_address.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::net {

std::optional<IpPort> ip_port_of(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    if (::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return IpPort{text, ntohs(a.sin_port), 0};
  }
  if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    if (::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return IpPort{text, ntohs(a.sin6_port), a.sin6_scope_id};
  }
  return std::nullopt;
}

std::string socket_address_text(const sockaddr_storage& addr) {
  const auto where = ip_port_of(addr);
  if (!where) return {};
  if (addr.ss_family == AF_INET) return fmt::format("{}:{}", where->ip, where->port);
  // Brackets keep the address's colons apart from the port's: fe80::1 with scope 2 and port 80
  // becomes [fe80::1%2]:80.
  if (where->scope != 0) return fmt::format("[{}%{}]:{}", where->ip, where->scope, where->port);
  return fmt::format("[{}]:{}", where->ip, where->port);
}

std::optional<std::string> address_on_route_to(const char* ip, std::uint16_t port) {
  const core::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int s = socket.get();
  if (s < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &to.sin_addr);
  std::optional<std::string> found;
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  // Connecting a datagram socket makes the kernel choose a source address in place of the
  // wildcard; one still zero counts as not found.
  if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&mine), &len) == 0 &&
      mine.sin_addr.s_addr != 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &mine.sin_addr, text, sizeof text) != nullptr) found = text;
  }
  return found;
}

std::optional<std::string> outward_ipv4() {
  // A documentation address, outside every local network; then the mDNS group.
  if (auto found = address_on_route_to("198.51.100.1", 80)) return found;
  // Reached when the first lookup yields nothing, for instance on a host without a default route.
  return address_on_route_to("224.0.0.251", 5353);
}

}  // namespace orvan::net
