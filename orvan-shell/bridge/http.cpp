/*
 * Serves HTTP on the loopback address with a thread for each connection. `listen` must succeed
 * before `serve` runs its accept loop; each accepted socket moves into a thread that reads one
 * request, offers a GET to the streamer and otherwise writes the handler's response. The atomic
 * flags are what the threads share: one stops the loop, and one per connection says that its
 * thread can be joined.
 */
#include "http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include <fmt/core.h>

namespace orvan::shell::bridge {

namespace {

// A send may take only part of the bytes, so the rest is sent again: of 10000 bytes with 4096
// taken, 5904 remain. MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE
// that would end the process.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Bad Request";
  }
}

// Reads the request head and its body (Content-Length only); false on a broken request.
bool read_request(int socket, Request& request) {
  std::string data;
  char buffer[8192];
  std::size_t head_end = std::string::npos;
  // Searches all the data after each read, because the blank line may arrive split between two
  // reads.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0 || data.size() > (1u << 20)) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = data.substr(0, head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  // Checked after both searches: with no first space, `sp1 + 1` wraps to 0 and the second search
  // is harmless.
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // For "GET /a?b=1 HTTP/1.1" the target is "/a?b=1", which leaves the path "/a" and the query
  // "b=1".
  if (const std::size_t q = target.find('?'); q != std::string::npos) {
    request.query = target.substr(q + 1);
    target.resize(q);
  }
  request.path = target;
  std::size_t length = 0;
  // `at` stands on the line break before a header, so the header starts at `at + 2`. In "GET /
  // HTTP/1.1" followed by one header, `at` is 14 and the header starts at 16. A request without
  // headers has no line break here and skips the loop.
  for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
    const std::size_t next = head.find("\r\n", at + 2);
    std::string header = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    for (auto& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (header.starts_with("content-length:")) {
      // A length that does not read as a number ends the request, rather than the bridge.
      std::string_view digits = std::string_view(header).substr(15);
      while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
      if (error != std::errc() || end != digits.data() + digits.size()) return false;
    }
    at = next;
  }
  request.body = data.substr(head_end + 4);
  // The reads for the head may already have brought in part of the body, so only the remainder is
  // awaited.
  while (request.body.size() < length) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops bytes past the stated length; without a Content-Length the body is empty.
  request.body.resize(length);
  return true;
}

}  // namespace

bool EventStream::open() {
  return send_all(socket_,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                  "Connection: close\r\n\r\n");
}

// `data` must be a single line, since the prefix is written once and a blank line ends the event.
bool EventStream::send(const std::string& data) { return send_all(socket_, fmt::format("data: {}\n\n", data)); }

// `serve` must have returned by now, as `connections_` has no lock. The joins wait for handlers
// and streamers still running.
Server::~Server() {
  stop();
  for (auto& c : connections_) c.thread.join();
}

std::uint16_t Server::listen(std::uint16_t port) {
  core::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return 0;
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  if (::listen(listener.get(), 64) != 0) return 0;
  socklen_t size = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
  listener_ = std::move(listener);
  return ntohs(address.sin_port);
}

void Server::serve() {
  while (!stopping_) {
    core::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) {
      if (stopping_) break;
      continue;
    }
    join_answered();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, answered, socket = std::move(socket)]() mutable {
      answer(socket.get());
      // Closed before the flag is set, so a thread marked as answered has nothing left to wait for
      // and its join is short.
      socket.reset();
      answered->store(true);
    });
    connections_.push_back({std::move(thread), std::move(answered)});
  }
}

void Server::join_answered() {
  std::erase_if(connections_, [](Connection& c) {
    if (!c.answered->load()) return false;
    // The join must come before the erase, because destroying a joinable std::thread ends the
    // process.
    c.thread.join();
    return true;
  });
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  // Wakes the blocked accept; the socket itself closes with the server, once nothing
  // waits on it any more.
  if (listener_.valid()) ::shutdown(listener_.get(), SHUT_RDWR);
}

void Server::answer(int socket) {
  Request request;
  if (!read_request(socket, request)) return;
  EventStream stream(socket);
  // A streamer that returns false must have written nothing, since the handler's response then
  // goes out on the same socket.
  if (request.method == "GET" && streamer_ && streamer_(request, stream)) return;
  const Response response = handler_(request);
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n"
                                "Cache-Control: no-store\r\n",
                                response.status, reason(response.status), response.type, response.body.size());
  for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  out += response.body;
  send_all(socket, out);
}

}  // namespace orvan::shell::bridge
