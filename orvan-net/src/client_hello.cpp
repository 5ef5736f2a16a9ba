#include "client_hello.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvan::net::detail {

namespace {

constexpr unsigned char HANDSHAKE_RECORD = 22;
constexpr unsigned char CLIENT_HELLO = 1;
constexpr std::size_t RECORD_HEAD = 5;
constexpr std::size_t MESSAGE_HEAD = 4;
constexpr std::size_t LONGEST_RECORD = 16 * 1024;

}  // namespace

HelloProgress client_hello_progress(std::span<const unsigned char> bytes) {
  using State = HelloProgress::State;
  std::array<unsigned char, MESSAGE_HEAD> head{};
  std::size_t carried = 0;  // message bytes in the whole records so far
  std::size_t at = 0;
  while (true) {
    if (at + RECORD_HEAD > HELLO_WAITED_BYTES) return {State::other, 0};
    if (bytes.size() < at + RECORD_HEAD) return {State::partial, at + RECORD_HEAD};
    if (bytes[at] != HANDSHAKE_RECORD) return {State::other, 0};
    const std::size_t length = (std::size_t{bytes[at + 3]} << 8) | bytes[at + 4];
    if (length == 0 || length > LONGEST_RECORD) return {State::other, 0};
    const std::size_t end = at + RECORD_HEAD + length;
    if (end > HELLO_WAITED_BYTES) return {State::other, 0};
    if (bytes.size() < end) return {State::partial, end};
    for (std::size_t i = at + RECORD_HEAD; i < end && carried + (i - at - RECORD_HEAD) < MESSAGE_HEAD; ++i)
      head[carried + (i - at - RECORD_HEAD)] = bytes[i];
    carried += length;
    at = end;
    if (carried < MESSAGE_HEAD) continue;
    if (head[0] != CLIENT_HELLO) return {State::other, 0};
    const std::size_t message = MESSAGE_HEAD + ((std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3]);
    if (message > HELLO_WAITED_BYTES) return {State::other, 0};
    if (carried >= message) return {State::whole, at};
    // The next record's head, at least, is still to come.
  }
}

}  // namespace orvan::net::detail
