#pragma once

// How far the first bytes of a connection have come towards a whole TLS ClientHello, read
// without taking them; for this package's own modules only.
//
// The bytes are TLS records: a type (22, handshake), a version of two bytes, a length of
// two bytes (1 to 16,384) and that many bytes. The records' bodies together carry the
// handshake message: its type (1, ClientHello), a length of three bytes and that many
// bytes. The hello is whole once every record that carries part of it is whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvan::net::detail {

// ClientHellos longer than this are not waited for; a desk's fits many times over.
inline constexpr std::size_t HELLO_WAITED_BYTES = 16 * 1024;

struct HelloProgress {
  enum class State {
    // More bytes are needed: `needed` in all, counted from the first.
    partial,
    whole,
    // Not the start of a ClientHello, or one longer than HELLO_WAITED_BYTES.
    other,
  };
  State state = State::partial;
  std::size_t needed = 0;
};

HelloProgress client_hello_progress(std::span<const unsigned char> bytes);

// The data of the extension of `type` in the whole ClientHello that `bytes` begin with; none
// when the hello is not whole, does not read as one, or has no such extension. The hello's
// body is version, random, session id, cipher suites, compression methods, then the
// extensions, each a type and a length of two bytes and that many bytes.
std::optional<std::string> client_hello_extension(std::span<const unsigned char> bytes,
                                                  std::uint16_t type);

}  // namespace orvan::net::detail
