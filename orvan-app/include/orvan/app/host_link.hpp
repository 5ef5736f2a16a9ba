#pragma once

// How this computer reaches a host on the LAN: pairing by the code the host shows, and the
// two signed-in connections of a connected window (one for its commands, one for the news
// the host pushes). The real one is the LAN client; tests give their own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/net/frame.hpp"
#include "orvan/net/messages.hpp"
#include "orvan/app/news.hpp"
#include "orvan/net/paired_host.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app {

// A command connection as it opened.
struct HostConnection {
  std::unique_ptr<RemoteClient> client;
  // What the host announced when the connection opened: its name, the database's name
  // and id.
  net::Hello hello;
  // The host's address and port as the connection reached them, none when unknown.
  std::optional<std::string> peer;
};

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Pairs under `code`; the code is proved only to a host whose certificate has the
  // fingerprint `expected`. `earlier` is the entry this pairing replaces.
  virtual net::NetResult<net::PairedHost> pair(const std::vector<std::string>& addresses,
                                               std::string_view expected, std::string_view code,
                                               std::string_view device_name,
                                               const std::optional<net::PairedHost>& earlier) = 0;
  // Both dial `addresses` in order, pin the paired fingerprint and sign in.
  virtual net::NetResult<HostConnection> connect(const std::vector<std::string>& addresses,
                                                 const net::PairedHost& paired,
                                                 std::string_view login,
                                                 std::string_view password) = 0;
  // A source that ends when the connection does.
  virtual net::NetResult<std::unique_ptr<NewsSource>> connect_news(
      const std::vector<std::string>& addresses, const net::PairedHost& paired,
      std::string_view login, std::string_view password) = 0;
  // The place ticket the host of `fingerprint` gave at the latest sign-in, if any.
  virtual std::optional<std::string> latest_place(std::string_view) { return std::nullopt; }
};

// The LAN client's link.
std::shared_ptr<HostLink> network_link();

}  // namespace orvan::app
