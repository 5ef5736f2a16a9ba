#pragma once

// The desk's side: one TLS connection to a host, pinned to its certificate, signed in as
// one person, over which a window's commands travel and the host's news arrives.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/caller.hpp"
#include "messages.hpp"
#include "paired_host.hpp"
#include "protocol/command_handler.hpp"

namespace orvan::net {

class Client final : public core::CommandHandler {
 public:
  // Dials `addresses` ("192.168.1.20:50123", "[fe80::1%2]:50123") in order, pins the
  // paired fingerprint and signs in.
  static NetResult<std::unique_ptr<Client>> connect(const std::vector<std::string>& addresses,
                                                     const PairedHost& paired, std::string_view login,
                                                     std::string_view password);
  // Pairs by the code the host shows. `expected` is the fingerprint the host announced or
  // the user confirmed: the desk's proof is sent only when TLS shows that certificate.
  static NetResult<PairedHost> pair_with(const std::vector<std::string>& addresses,
                                         std::string_view expected, std::string_view code,
                                         std::string_view device_name,
                                         const std::optional<PairedHost>& earlier);

  ~Client() override;
  Client(const Client&) = delete;

  core::Answer execute(const core::Caller& caller, core::Command command) override;
  std::optional<std::uint64_t> batch_limit() const override;

  core::Caller actor() const;
  bool lost() const;
  const Hello& hello() const;
  const std::optional<std::string>& host_version() const;
  // The highest news number after a push within `limit`, none when none came.
  NetResult<std::optional<std::uint64_t>> await_news(std::chrono::milliseconds limit);
  NetResult<std::string> peer_addr() const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvan::net
