#pragma once

// A host that signs every desk in and then never answers: a real TLS listener on loopback,
// one thread per connection, that greets, takes the sign-in, and from then on reads and
// counts requests without replying, until the desk goes or the host is dropped. It stands
// for a computer that stopped answering in the middle of the work.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvan/net/frame.hpp"
#include "orvan/net/identity.hpp"
#include "orvan/net/messages.hpp"
#include "orvan/net/tls.hpp"

namespace orvan::net::testing {

class SilentHost {
 public:
  explicit SilentHost(const HostIdentity& identity, Hello hello = {PROTOCOL, "Back office", "Stock", false, "db-7"})
      : hello_(std::move(hello)) {
    auto config = server_config(identity);
    if (!config) throw std::runtime_error(config.error().text());
    config_ = *config;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~SilentHost() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int s : sockets_) ::shutdown(s, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;

  const std::string& address() const { return address_; }
  // Requests read and left unanswered, over all connections.
  int requests() const { return requests_.load(); }

 private:
  void accept_all() {
    while (!stopping_) {
      int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) return;
      std::lock_guard lock(mutex_);
      sockets_.push_back(s);
      connections_.emplace_back([this, s] { serve(s); });
    }
  }

  void serve(int socket) {
    auto stream = TlsStream::accept(config_, core::UniqueFd(socket));
    if (!stream) return;
    (void)(*stream)->set_read_deadline(std::nullopt);
    if (!write_frame(**stream, hello_)) return;
    if (!read_frame<Greeting>(**stream)) return;
    if (!write_frame(**stream, Welcome{welcome::Authenticated{4, "Dee Ramos", true, "1.6.0"}})) return;
    while (read_body(**stream)) ++requests_;
    // Kept open until the host goes, so that no socket number it shuts is reused meanwhile.
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(*stream));
  }

  Hello hello_;
  std::shared_ptr<TlsConfig> config_;
  int listener_ = -1;
  std::string address_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<int> sockets_;  // owned by their streams
  std::vector<std::unique_ptr<TlsStream>> kept_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace orvan::net::testing
