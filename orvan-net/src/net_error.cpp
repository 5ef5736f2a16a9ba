/*
 * Gives a network error its three forms: a plain text, an optional keyed message with arguments,
 * and a quoted form for logs. Each method visits the variant that NetError is built on and picks
 * its branch by the alternative's type at compile time.
 */
#include "orvan/net/net_error.hpp"

#include <fmt/core.h>

namespace orvan::net {

// A refusal's message goes out as it came, without a prefix. The last branch treats whatever was
// not named above it as a TLS failure, so a new alternative needs its own branch here and in
// debug_text().
std::string NetError::text() const {
  using namespace net_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Io>)
          return fmt::format("io: {}", e.message);
        else if constexpr (std::is_same_v<E, Protocol>)
          return fmt::format("protocol: {}", e.message);
        else if constexpr (std::is_same_v<E, ProtocolMismatch>)
          return fmt::format("the server speaks protocol {}, this build speaks {}", e.theirs,
                             e.ours);
        else if constexpr (std::is_same_v<E, Json>)
          return fmt::format("json: {}", e.message);
        else if constexpr (std::is_same_v<E, Refused>)
          return e.message;
        else
          return fmt::format("tls: {}", e.message);
      },
      *this);
}

// A mismatch builds its keyed message from the two numbers, while io, protocol and refusal errors
// pass on the one they carry, which may be none. For JSON and TLS errors there is just text().
std::optional<core::Said> NetError::said() const {
  using namespace net_error;
  return std::visit(
      [](const auto& e) -> std::optional<core::Said> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ProtocolMismatch>)
          return core::Said("net.protocolMismatch", {{"theirs", std::to_string(e.theirs)},
                                                     {"ours", std::to_string(e.ours)}});
        else if constexpr (std::is_same_v<E, Io> || std::is_same_v<E, Protocol> ||
                           std::is_same_v<E, Refused>)
          return e.said;
        else
          return std::nullopt;
      },
      *this);
}

// The doubled braces in the formats are fmt's escape and print as single ones.
std::string NetError::debug_text() const {
  using namespace net_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Io>)
          return fmt::format("Io({})", core::quoted_for_logs(e.message));
        else if constexpr (std::is_same_v<E, Protocol>)
          return fmt::format("Protocol({})", core::quoted_for_logs(e.message));
        else if constexpr (std::is_same_v<E, ProtocolMismatch>)
          return fmt::format("ProtocolMismatch {{ theirs: {}, ours: {} }}", e.theirs, e.ours);
        else if constexpr (std::is_same_v<E, Json>)
          return fmt::format("Json({})", core::quoted_for_logs(e.message));
        else if constexpr (std::is_same_v<E, Refused>)
          return fmt::format("Refused {{ message: {}, said: {} }}", core::quoted_for_logs(e.message),
                             e.said ? fmt::format("Some({})", e.said->debug_text()) : "None");
        else
          return fmt::format("Tls({})", core::quoted_for_logs(e.message));
      },
      *this);
}

}  // namespace orvan::net
