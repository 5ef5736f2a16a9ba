#pragma once

// The multicast socket of the own responder and browser: UDP port 5353, the group
// 224.0.0.251 joined on each interface served, packets sent out of one chosen interface,
// and each packet received with the interface it came in on (so that a link-local address
// heard there gets that interface as its scope).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "frame.hpp"

namespace orvan::net::mdns {

inline constexpr std::uint16_t PORT = 5353;

struct Interface {
  unsigned index = 0;
  std::string name;
  std::vector<std::array<std::uint8_t, 4>> ipv4;
  std::vector<std::array<std::uint8_t, 16>> ipv6;
};

// Interfaces that are up and multicast-capable and have an IPv4 address; `only`, when not
// empty, limits them to those names. Loopback is left out unless named.
std::vector<Interface> served_interfaces(const std::vector<std::string>& only);

struct Packet {
  std::vector<std::uint8_t> bytes;
  unsigned interface = 0;
  std::string sender;  // dotted IPv4
  std::uint16_t sender_port = 0;
};

class Socket {
 public:
  // Binds port 5353 shared with other responders and joins the group on `interfaces`; the
  // system's error text on failure.
  static std::expected<Socket, std::string> open(std::vector<Interface> interfaces);
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&&) = delete;
  ~Socket();

  const std::vector<Interface>& interfaces() const { return interfaces_; }
  // To the group out of `interface`, or to `unicast` (dotted IPv4, port) when given.
  void send(const std::vector<std::uint8_t>& bytes, unsigned interface,
            const std::optional<std::pair<std::string, std::uint16_t>>& unicast = std::nullopt);
  // The next packet within `wait`, none when none came.
  std::optional<Packet> receive(std::chrono::milliseconds wait);

 private:
  Socket(int fd, std::vector<Interface> interfaces) : fd_(fd), interfaces_(std::move(interfaces)) {}
  int fd_;
  std::vector<Interface> interfaces_;
};

}  // namespace orvan::net::mdns
