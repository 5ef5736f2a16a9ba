#pragma once

// Frames on a sharing connection. Frames follow each other directly in the byte stream:
//
//   offset 0, 4 bytes   body length, unsigned, big-endian
//   offset 4, length    body: one JSON value in UTF-8, written compactly
//
// A body may be at most MAX_FRAME_BYTES long, in both directions. Before a desk has
// signed in, a body may be at most MAX_GREETING_BYTES: a stranger never makes us hold
// more than that. Buffers grow with the bytes that arrive, never by the length a peer
// announces.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "orvan/core/engine/clock.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/net/net_error.hpp"

namespace orvan::net {

inline constexpr std::uint32_t PROTOCOL = 1;
inline constexpr std::size_t MAX_FRAME_BYTES = 67'108'864;
inline constexpr std::size_t MAX_GREETING_BYTES = 65'536;
// The most one read takes from a stream.
inline constexpr std::size_t READ_CHUNK = 16'384;

template <class T>
using NetResult = std::expected<T, NetError>;

// A failure of a stream: the system's error, or the TLS library's text.
struct StreamFault {
  std::error_code code;
  std::string tls;  // set for a failure of the TLS library

  // A read deadline that passed (would block, timed out).
  bool timed_out() const;
  // Io with the system's text, or Tls with the library's.
  NetError error() const;
};

template <class T>
using StreamResult = std::expected<T, StreamFault>;

// A stream whose read deadline can be changed while it is open.
class ReadDeadline {
 public:
  virtual ~ReadDeadline() = default;
  // A duration, or none to block without limit.
  virtual StreamResult<void> set_read_deadline(std::optional<std::chrono::milliseconds> limit) = 0;
};

// One connection's bytes. One thread reads it and one writes it at a time.
class Stream : public ReadDeadline {
 public:
  // Reads at most `out.size()` bytes; 0 when the peer has closed its side.
  virtual StreamResult<std::size_t> read(std::span<char> out) = 0;
  virtual StreamResult<void> write_all(std::string_view bytes) = 0;
  virtual StreamResult<void> flush() = 0;
};

// How far one blocking read of a frame may go: the largest body, and an instant by which
// the whole frame must have arrived (none: wait without limit).
struct FrameLimits {
  std::size_t max_body = MAX_FRAME_BYTES;
  std::optional<core::EngineClock::Instant> deadline;
  const core::EngineClock* clock = nullptr;  // needed with a deadline

  // The limits of a greeting: MAX_GREETING_BYTES, all of it by now + `within`.
  static FrameLimits greeting(const core::EngineClock& clock, std::chrono::milliseconds within);
};

// "peer announced a {} byte message, over the {} byte limit"
NetError over_limit(std::uint64_t announced, std::size_t limit);

// The frame of `body`: its length, then its bytes. Refuses a body over MAX_FRAME_BYTES
// ("message of {} bytes exceeds the {} byte limit") or one whose length does not fit 32 bits
// ("message too large to frame").
NetResult<std::string> frame_of(std::string_view body);

// Writes `body` as one frame with one write and one flush. When the body is refused nothing
// reaches the stream and the connection can still be used.
NetResult<void> write_body(Stream& stream, std::string_view body);
// Writes a frame already built, header and body, with one write and one flush.
NetResult<void> write_framed(Stream& stream, std::string_view frame);
// The four bytes that head a frame of `length` body bytes.
std::array<char, 4> frame_head(std::uint32_t length);

// Blocks until one whole frame has come within `limits` and gives its body. The length
// is checked before anything is held for the body; a passed deadline, a closed stream or
// a stream failure is Io (the stream no longer stands at a frame boundary).
NetResult<std::string> read_body(Stream& stream, const FrameLimits& limits = {});

// A message of the kind `T` from a body: one JSON value, only white space after it.
template <class T>
NetResult<T> message_of(std::string_view body) {
  auto m = json::from_text<T>(body);
  if (!m) return std::unexpected(NetError(net_error::Json{m.error().message}));
  return std::move(*m);
}

// Writes one message as one frame.
template <class T>
NetResult<void> write_frame(Stream& stream, const T& message) {
  std::string body;
  body.reserve(128);
  json::Writer w(&body);
  json::write(w, message);
  return write_body(stream, body);
}

// Reads one frame and the message of the kind `T` in it. After a Json failure the stream
// stands at the next frame boundary.
template <class T>
NetResult<T> read_frame(Stream& stream, const FrameLimits& limits = {}) {
  auto body = read_body(stream, limits);
  if (!body) return std::unexpected(std::move(body.error()));
  return message_of<T>(*body);
}

// The bytes received on one connection and not yet taken as a frame; it survives any
// number of passed read deadlines. Owned by the one thread that reads the connection.
class FrameBuffer {
 public:
  // One read of at most READ_CHUNK bytes appended to the buffer: the number of bytes
  // appended, 0 when the peer has closed. A passed deadline leaves the buffer as it was.
  StreamResult<std::size_t> fill_from(Stream& stream);

  // The body of the first whole frame held, or none yet; a length over `max_body`
  // fails at once, before its body has come. The body is taken out of the buffer's own
  // memory, never copied.
  NetResult<std::optional<std::string>> take_body(std::size_t max_body = MAX_FRAME_BYTES);

  // The body length the first frame held announces, once its four bytes are here.
  std::optional<std::uint32_t> announced() const;
  // Makes room for the whole first frame at once, so that its bytes are held in one
  // block of its size and never in a doubled one.
  void hold_whole(std::uint32_t body);
  // The first frame's body bytes that are here.
  std::string_view body_here() const;
  // Drops the first frame's bytes that are here, and the block held for it: the body bytes
  // still to come.
  std::size_t drop_frame();

  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace orvan::net
