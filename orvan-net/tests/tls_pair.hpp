#pragma once

// Two ends of a real TLS connection over a socket pair: the host's end made from a server
// configuration, the desk's from a client configuration, the handshake run by both.

#include <sys/socket.h>

#include <future>
#include <memory>

#include "orvan/net/tls.hpp"

namespace orvan::net::testing {

struct TlsPair {
  std::unique_ptr<TlsStream> host;
  std::unique_ptr<TlsStream> desk;
  NetResult<void> host_handshake;
  NetResult<void> desk_handshake;
};

inline TlsPair tls_pair(const std::shared_ptr<TlsConfig>& server, const std::shared_ptr<TlsConfig>& client) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  TlsPair pair;
  auto host = TlsStream::accept(server, core::UniqueFd(fds[0]));
  auto desk = TlsStream::connect(client, core::UniqueFd(fds[1]));
  if (!host || !desk) return {};
  pair.host = std::move(*host);
  pair.desk = std::move(*desk);
  auto hs = std::async(std::launch::async, [&] {
    auto r = pair.host->handshake();
    // A refused handshake must not leave the other end waiting.
    if (!r) ::shutdown(fds[0], SHUT_RDWR);
    return r;
  });
  pair.desk_handshake = pair.desk->handshake();
  if (!pair.desk_handshake) ::shutdown(fds[1], SHUT_RDWR);
  pair.host_handshake = hs.get();
  return pair;
}

}  // namespace orvan::net::testing
