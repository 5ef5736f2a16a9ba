#pragma once

// The LAN client's and host's error: its kinds and English texts. It reaches a
// `CommandError` only inside the application's `SharingError`.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvan/core/said.hpp"

namespace orvan::net {

namespace net_error {
// `said`: the key the pages word a sentence of this side by; its text keeps the kind's prefix.
struct Io {
  std::string message;
  std::optional<core::Said> said{};
  bool operator==(const Io&) const = default;
};
struct Protocol {
  std::string message;
  std::optional<core::Said> said{};
  bool operator==(const Protocol&) const = default;
};
struct ProtocolMismatch {
  std::uint32_t ours = 0;
  std::uint32_t theirs = 0;
  bool operator==(const ProtocolMismatch&) const = default;
};
struct Json {
  std::string message;
  bool operator==(const Json&) const = default;
};
// A host's refusal, worded by the host.
struct Refused {
  std::string message;
  std::optional<core::Said> said;
  bool operator==(const Refused&) const = default;
};
struct Tls {
  std::string message;
  bool operator==(const Tls&) const = default;
};
}  // namespace net_error

struct NetError : std::variant<net_error::Io, net_error::Protocol, net_error::ProtocolMismatch,
                               net_error::Json, net_error::Refused, net_error::Tls> {
  using variant::variant;

  // "io: {}", "protocol: {}", "the server speaks protocol {theirs}, this build speaks
  // {ours}", "json: {}", the refusal's message, "tls: {}".
  std::string text() const;
  // The variant's name and contents, for the text of internal failures only:
  // Protocol("…"), ProtocolMismatch { theirs: 2, ours: 1 }, Refused { message: "…", said: None }.
  std::string debug_text() const;
  // The key the pages word it by: the refusal's, the one an I/O or protocol sentence of
  // this side carries, "net.protocolMismatch" (`theirs`, `ours`); none for the others.
  std::optional<core::Said> said() const;

  // A refusal this side decides itself: the sentence and no key, or its key.
  static NetError unkeyed(std::string message) { return net_error::Refused{std::move(message), {}}; }
  static NetError keyed(std::string message, core::Said said) {
    return net_error::Refused{std::move(message), std::move(said)};
  }

  bool operator==(const NetError&) const = default;
};

}  // namespace orvan::net
