#pragma once

// The multicast sockets of the own responder and browser: UDP port 5353, the groups
// 224.0.0.251 and ff02::fb joined on each interface served, packets sent out of one chosen
// interface to both, and each packet received with the interface it came in on (so that a
// link-local address heard there gets that interface as its scope). IPv6 is used when the
// system has it; IPv4 is required.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/net/frame.hpp"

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
  std::string sender;  // "10.0.0.5", "fe80::1"
  bool ipv6 = false;
  std::uint16_t sender_port = 0;
};

class Socket {
 public:
  // Binds port 5353 shared with other responders and joins the group on `interfaces`; the
  // system's error text on failure.
  static std::expected<Socket, std::string> open(std::vector<Interface> interfaces);
  Socket(Socket&& other) noexcept = default;
  Socket& operator=(Socket&&) = delete;

  const std::vector<Interface>& interfaces() const { return interfaces_; }
  // To both groups out of `interface`.
  void send(const std::vector<std::uint8_t>& bytes, unsigned interface);
  // To the sender of `to`, on its port, by the family it came by.
  void reply(const std::vector<std::uint8_t>& bytes, const Packet& to);
  // The next packet within `wait`, none when none came.
  std::optional<Packet> receive(std::chrono::milliseconds wait);

 private:
  Socket(core::UniqueFd fd, core::UniqueFd fd6, std::vector<Interface> interfaces)
      : fd_(std::move(fd)), fd6_(std::move(fd6)), interfaces_(std::move(interfaces)) {}
  core::UniqueFd fd_;
  core::UniqueFd fd6_;  // none without IPv6
  std::vector<Interface> interfaces_;
};

}  // namespace orvan::net::mdns
