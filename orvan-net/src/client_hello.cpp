/*
 * Reads the start of a TLS connection from raw bytes, without consuming them or doing any
 * cryptography. One function walks the records from the front and says whether a whole ClientHello
 * is there, how many bytes are needed next, or that this is something else. The other runs that
 * check first and goes on only when the hello is whole, then joins the record payloads and looks
 * up one extension. Neither keeps state between calls, so a caller with more bytes passes the
 * buffer again from its start.
 */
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
    // Checked before asking for more, as is the record's end below, so the count returned never
    // exceeds HELLO_WAITED_BYTES. Empty input gives partial with 5.
    if (at + RECORD_HEAD > HELLO_WAITED_BYTES) return {State::other, 0};
    if (bytes.size() < at + RECORD_HEAD) return {State::partial, at + RECORD_HEAD};
    if (bytes[at] != HANDSHAKE_RECORD) return {State::other, 0};
    const std::size_t length = (std::size_t{bytes[at + 3]} << 8) | bytes[at + 4];
    if (length == 0 || length > LONGEST_RECORD) return {State::other, 0};
    const std::size_t end = at + RECORD_HEAD + length;
    if (end > HELLO_WAITED_BYTES) return {State::other, 0};
    if (bytes.size() < end) return {State::partial, end};
    // The four-byte message head may itself be split: after a first record of one byte, the second
    // record fills in from head[1].
    for (std::size_t i = at + RECORD_HEAD; i < end && carried + (i - at - RECORD_HEAD) < MESSAGE_HEAD; ++i)
      head[carried + (i - at - RECORD_HEAD)] = bytes[i];
    carried += length;
    at = end;
    if (carried < MESSAGE_HEAD) continue;
    if (head[0] != CLIENT_HELLO) return {State::other, 0};
    // A head of 1, 0, 1, 252 gives 4 + 256 + 252 = 512 bytes, head included.
    const std::size_t message = MESSAGE_HEAD + ((std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3]);
    if (message > HELLO_WAITED_BYTES) return {State::other, 0};
    // The count ends on a record boundary, which lets client_hello_extension step through the
    // records without bounds checks.
    if (carried >= message) return {State::whole, at};
    // The next record's head, at least, is still to come.
  }
}

std::optional<std::string> client_hello_extension(std::span<const unsigned char> bytes,
                                                  std::uint16_t type) {
  const HelloProgress progress = client_hello_progress(bytes);
  if (progress.state != HelloProgress::State::whole) return std::nullopt;
  // The message out of the records that carry it, whole and well formed by now.
  std::string message;
  for (std::size_t at = 0; at < progress.needed;) {
    const std::size_t length = (std::size_t{bytes[at + 3]} << 8) | bytes[at + 4];
    message.append(reinterpret_cast<const char*>(bytes.data() + at + RECORD_HEAD), length);
    at += RECORD_HEAD + length;
  }
  std::span<const unsigned char> in(reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size());
  std::size_t at = MESSAGE_HEAD;
  // The last record may carry bytes beyond the hello; they are left out here.
  const std::size_t end = std::min(
      in.size(), MESSAGE_HEAD + ((std::size_t{in[1]} << 16) | (std::size_t{in[2]} << 8) | in[3]));
  // Skips `n` bytes, or a field whose length takes `width` bytes; false past the end.
  auto skip = [&](std::size_t n) { return (at += n) <= end; };
  auto field = [&](std::size_t width, std::size_t& length) {
    if (at + width > end) return false;
    length = 0;
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | in[at + i];
    at += width;
    return at + length <= end;
  };
  std::size_t length = 0;
  // Version and random, session id, cipher suites, compression methods, then the extensions'
  // length. A hello that ends before that length has no extensions and gives none.
  if (!skip(2 + 32) || !field(1, length) || !skip(length) || !field(2, length) || !skip(length) ||
      !field(1, length) || !skip(length) || !field(2, length))
    return std::nullopt;
  const std::size_t extensions_end = at + length;
  while (at + 4 <= extensions_end) {
    const std::uint16_t kind = static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
    at += 2;
    // field checks only against the message's end, so the extension block's own end is checked
    // too.
    if (!field(2, length) || at + length > extensions_end) return std::nullopt;
    // The first match wins; an extension with no body gives an empty string, not none.
    if (kind == type) return std::string(message, at, length);
    at += length;
  }
  return std::nullopt;
}

}  // namespace orvan::net::detail
