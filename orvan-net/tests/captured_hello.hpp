#pragma once

// TLS records read off a socket, and a desk's ClientHello as one watching the network would
// capture it to send again.

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/net/place_ticket.hpp"
#include "orvan/net/tls.hpp"

namespace orvan::net::testing {

// Reads one whole TLS record from `socket`; none at its end.
inline std::optional<std::string> record_from(int socket) {
  std::string record(5, '\0');
  auto exactly = [&](std::size_t from) {
    for (std::size_t at = from; at < record.size();) {
      ssize_t got = ::recv(socket, record.data() + at, record.size() - at, 0);
      if (got <= 0) return false;
      at += static_cast<std::size_t>(got);
    }
    return true;
  };
  if (!exactly(0)) return std::nullopt;
  record.resize(5 + ((static_cast<std::size_t>(static_cast<unsigned char>(record[3])) << 8) |
                     static_cast<unsigned char>(record[4])));
  if (!exactly(5)) return std::nullopt;
  return record;
}

// A desk's ClientHello to the host of `fingerprint`, carrying the place ticket `place` (its
// text) when given, as one watching the network would capture it to send again.
inline std::string captured_hello(const std::string& fingerprint,
                           const std::optional<std::string>& place = {}) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "";
  core::UniqueFd theirs(ends[1]);
  auto client = client_config(fingerprint, place ? place_ticket_bytes(*place) : std::nullopt);
  auto stream = TlsStream::connect(client->first, core::UniqueFd(ends[0]));
  if (!stream) return "";
  // The hello goes out, then the wait for the host's answer ends at once.
  (void)(*stream)->set_read_deadline(std::chrono::milliseconds(0));
  (void)(*stream)->handshake();
  return record_from(theirs.get()).value_or("");
}

}  // namespace orvan::net::testing
