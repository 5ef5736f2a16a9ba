#pragma once

// A place ticket: what the host gives a desk at each pairing and each sign-in, for the desk
// to carry in the ClientHello of its next connections, so that the host can tell it apart
// from strangers before any TLS work and place it among places kept for its device, as it
// places a desk back at an address it signed in from. It proves nothing else: the
// handshake and the sign-in of a connection placed by it are those of any other.
//
// Layout (32 bytes): one AES-128 block of the device id and the moment the ticket was made
// (each 8 bytes, big-endian, milliseconds of the wall clock), then the first 16 bytes of the
// HMAC-SHA256 of that block. Both keys come from the host's private key, so a ticket outlives
// a restart of the host and means nothing to another one, and nobody else can read the
// device in it or make one. The desk carries it in a TLS extension of the range kept for
// private use; a host that does not know it ignores it. In a Welcome it is 64 hex digits.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/net/identity.hpp"

namespace orvan::net {

inline constexpr std::uint16_t PLACE_EXTENSION = 0xFF6F;
inline constexpr std::size_t TICKET_BYTES = 32;
// How long a ticket places a desk after it was made.
inline constexpr std::chrono::hours TICKET_LIFE{14 * 24};

struct PlaceSecret {
  std::array<unsigned char, 16> cipher{};
  std::array<unsigned char, 32> mac{};
};

// The host's keys, from its private key; fresh random ones for a host without identity.
PlaceSecret place_secret_of(const HostIdentity& identity);
PlaceSecret random_place_secret();

// The ticket of `device` made at `made`, as 32 bytes.
std::string make_place_ticket(const PlaceSecret& secret, std::int64_t device,
                              std::chrono::system_clock::time_point made);

// What a ticket names: its device, when it was made, and its first 16 bytes, which tell it
// apart from every other.
struct PlaceTicket {
  std::int64_t device = 0;
  std::chrono::system_clock::time_point made;
  std::string id;
};

// The ticket in `bytes` when they are one this host made, within its life at `now`.
std::optional<PlaceTicket> read_place_ticket(const PlaceSecret& secret, std::string_view bytes,
                                             std::chrono::system_clock::time_point now);

// The ticket's text in a Welcome and back; none for text that is not 64 hex digits.
std::string place_ticket_text(std::string_view bytes);
std::optional<std::string> place_ticket_bytes(std::string_view text);

}  // namespace orvan::net
