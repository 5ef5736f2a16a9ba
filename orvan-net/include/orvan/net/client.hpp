#pragma once

// The desk's side: one TLS connection to a host, pinned to its certificate, signed in as
// one person, over which a window's commands travel and the host's news arrives.
//
// A command that changes the database carries a random key. When its exchange breaks
// (I/O or TLS), the client dials the host once more with the same sign-in and sends the
// same request under the same key, so that a host which applied it before the link broke
// answers what it answered then instead of applying it twice. Only when that fails too is
// the client lost; a lost client answers every command with the lost-connection sentence
// without touching the network.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/engine/caller.hpp"
#include "orvan/core/engine/clock.hpp"
#include "orvan/net/messages.hpp"
#include "orvan/net/paired_host.hpp"
#include "orvan/core/protocol/command_handler.hpp"
#include "orvan/net/tls.hpp"

namespace orvan::net {

// The largest serialised batch an import sends in one command: 4 MiB below the frame limit.
inline constexpr std::uint64_t BATCH_LIMIT = 62'914'560;

// How long dialling one address, and each read and write of a connection, may take.
struct ClientLimits {
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds read{120'000};
  std::chrono::milliseconds write{30'000};
  // What the limits are measured on; none: the system's clock.
  const core::EngineClock* clock = nullptr;
};

// A connection that has read the host's Hello.
struct Opened {
  std::unique_ptr<TlsStream> stream;
  int socket = -1;  // owned by `stream`
  Hello hello;
  // The fingerprint of the certificate the host presented.
  std::string fingerprint;
};

// Dials `addresses` in order until one answers (each within `limits.connect`), speaks TLS
// pinned to `expected` when given, reads the Hello and checks its protocol. A link-local
// IPv6 address without a scope is never dialled. Nothing is left open on failure. The
// ClientHello carries `place`, a place ticket's text, when it is one.
NetResult<Opened> open(const std::vector<std::string>& addresses,
                       std::optional<std::string> expected, const ClientLimits& limits = {},
                       const std::optional<std::string>& place = std::nullopt);

// The latest place ticket a host of `fingerprint` gave in this process, at a pairing or a
// sign-in; a connection to it carries this one, else the one its `PairedHost` keeps.
std::optional<std::string> latest_place(std::string_view fingerprint);

// "192.168.1.20:50123", "[fe80::1%2]:50123": the address and port of a connected socket.
NetResult<std::string> peer_address(int socket);

class Client final : public core::CommandHandler {
 public:
  // Dials `addresses` ("192.168.1.20:50123", "[fe80::1%2]:50123") in order, pins the
  // paired fingerprint and signs in. The login and password stay in memory for one redial
  // after a broken exchange; they are never written anywhere else.
  static NetResult<std::unique_ptr<Client>> connect(const std::vector<std::string>& addresses,
                                                    const PairedHost& paired,
                                                    std::string_view login,
                                                    std::string_view password,
                                                    const ClientLimits& limits = {});
  // Pairs by the code the host shows. `expected` is the fingerprint the host announced or
  // the user confirmed: the desk's proof is sent only when TLS shows that certificate.
  // The connection ends when the pairing does; on any failure nothing is returned.
  static NetResult<PairedHost> pair_with(const std::vector<std::string>& addresses,
                                         std::string_view expected, std::string_view code,
                                         std::string_view device_name,
                                         const std::optional<PairedHost>& earlier,
                                         const ClientLimits& limits = {});

  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The host's answer, or "net.olderHost" (nothing sent), "net.connectionLost", or an
  // internal error naming what went wrong with the exchange. `caller` is not used: the
  // host runs every request as the person signed in on this connection.
  core::Answer execute(const core::Caller& caller, core::Command command) override;
  std::optional<std::uint64_t> batch_limit() const override;

  core::Caller actor() const;
  bool lost() const;
  const Hello& hello() const;
  const std::optional<std::string>& host_version() const;
  // The highest news number the host has pushed, 0 until it has.
  std::uint64_t news_high() const;
  // The highest news number after a push within `limit`, none when none came. A frame that
  // is only partly there when the time runs out is kept for the next wait.
  NetResult<std::optional<std::uint64_t>> await_news(std::chrono::milliseconds limit);
  NetResult<std::string> peer_addr() const;
  // From any thread: ends the wait of the command under way at once, which then answers
  // "net.connectionLost", and the client is lost from then on (the host may or may not have
  // applied it). False, and nothing changes, when no command is waiting.
  bool stop_waiting();

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvan::net
