#pragma once

// TCP connections to a test's server from a chosen loopback address: every address of
// 127.0.0.0/8 is this computer, so one test can be several peers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace orvan::net::testing {

// A TCP connection to 127.0.0.1:`port` from `source` (the system's choice when empty),
// or -1. A `receive_buffer` fixes the socket's receive buffer to about that many bytes, so
// that a peer that does not read holds up its host's writes soon.
inline int connect_from(const std::string& source, std::uint16_t port, int receive_buffer = 0) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // As the program's desk: a small write goes at once, never held for the one before it to
  // be acknowledged, which a test's clock would count as the sender's silence.
  const int one = 1;
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    ::close(s);
    return -1;
  }
  if (receive_buffer > 0 &&
      ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) {
    ::close(s);
    return -1;
  }
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(s);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace orvan::net::testing
