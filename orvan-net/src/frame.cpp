/*
 * Carries messages over a Stream as frames: a four-byte length, highest byte first, then that many
 * bytes of body. read_body blocks until one frame is whole, under a size limit and an optional
 * deadline, while FrameBuffer gathers whatever each read brings and gives out a body once all of
 * it is there. Both compare the announced length with a limit before they hand over a body. On the
 * way out frame_of puts the head before the body, and write_framed sends the result and flushes.
 */
#include "orvan/net/frame.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

namespace orvan::net {

namespace {

// Needs at least four bytes. The cast through unsigned char keeps a byte such as 0xFF from being
// sign-extended over the higher ones. Bytes 00 00 01 02 give 258.
std::uint32_t length_at(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

NetError io(std::errc code) { return net_error::Io{std::make_error_code(code).message()}; }

// Sets the stream's read deadline to what is left before `limits.deadline`; refuses once
// it has passed.
NetResult<void> arm_deadline(Stream& stream, const FrameLimits& limits) {
  // Without a deadline or a clock, the stream's own read timeout is left as it was.
  if (!limits.deadline || limits.clock == nullptr) return {};
  auto left = *limits.deadline - limits.clock->now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(io(std::errc::timed_out));
  // Rounds up, so that 0.3 ms left becomes 1 ms and a positive remainder never turns into a
  // timeout of zero.
  auto ms = std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1));
  if (auto r = stream.set_read_deadline(ms); !r) return std::unexpected(r.error().error());
  return {};
}

// Reads until `into` holds `want` bytes, growing it only by what arrived.
NetResult<void> read_into(Stream& stream, std::string& into, std::size_t want, const FrameLimits& limits) {
  // Left unset: a read fills what it gives.
  std::array<char, READ_CHUNK> chunk;
  while (into.size() < want) {
    // Armed again before each read, with less time every round, so a peer that sends byte by byte
    // cannot stretch the whole.
    if (auto armed = arm_deadline(stream, limits); !armed) return armed;
    // Asks for no more than is missing: bytes of the next frame stay in the stream for the next
    // call.
    std::size_t ask = std::min(chunk.size(), want - into.size());
    auto got = stream.read(std::span<char>(chunk.data(), ask));
    if (!got) return std::unexpected(got.error().error());
    if (*got == 0) return std::unexpected(NetError(net_error::Io{"the connection ended inside a frame"}));
    into.append(chunk.data(), *got);
  }
  return {};
}

}  // namespace

bool StreamFault::timed_out() const {
  // A TLS text outranks the code. The two "try again" codes count because a socket whose receive
  // timeout runs out reports them.
  return tls.empty() && (code == std::errc::timed_out || code == std::errc::resource_unavailable_try_again ||
                         code == std::errc::operation_would_block);
}

NetError StreamFault::error() const {
  if (!tls.empty()) return net_error::Tls{tls};
  return net_error::Io{code.message()};
}

FrameLimits FrameLimits::greeting(const core::EngineClock& clock, std::chrono::milliseconds within) {
  // The deadline is fixed once here and so covers the greeting as a whole, not each read. The
  // clock is kept by pointer and must outlive the limits.
  return FrameLimits{MAX_GREETING_BYTES, clock.now() + within, &clock};
}

NetError over_limit(std::uint64_t announced, std::size_t limit) {
  return net_error::Protocol{fmt::format("peer announced a {} byte message, over the {} byte limit", announced, limit)};
}

NetResult<std::string> frame_of(std::string_view body) {
  // A length beyond 32 bits could not be written in the head at all; the second check applies the
  // frame limit. Both refuse before anything is copied.
  if (body.size() > 0xFFFF'FFFFull) return std::unexpected(NetError(net_error::Protocol{"message too large to frame"}));
  if (body.size() > MAX_FRAME_BYTES) {
    return std::unexpected(NetError(net_error::Protocol{
        fmt::format("message of {} bytes exceeds the {} byte limit", body.size(), MAX_FRAME_BYTES)}));
  }
  const auto head = frame_head(static_cast<std::uint32_t>(body.size()));
  std::string out;
  out.reserve(body.size() + 4);
  out.append(head.data(), head.size());
  out.append(body);
  return out;
}

// The inverse of length_at: 258 becomes 00 00 01 02.
std::array<char, 4> frame_head(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

NetResult<void> write_body(Stream& stream, std::string_view body) {
  auto frame = frame_of(body);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return write_framed(stream, *frame);
}

// `frame` must already begin with its head; a bare body goes through write_body.
NetResult<void> write_framed(Stream& stream, std::string_view frame) {
  if (auto w = stream.write_all(frame); !w) return std::unexpected(w.error().error());
  if (auto f = stream.flush(); !f) return std::unexpected(f.error().error());
  return {};
}

NetResult<std::string> read_body(Stream& stream, const FrameLimits& limits) {
  std::string header;
  if (auto r = read_into(stream, header, 4, limits); !r) return std::unexpected(std::move(r.error()));
  std::uint32_t length = length_at(header);
  // Refused before any of the body is read or stored. The body stays unread, so the stream no
  // longer stands at the start of a frame.
  if (length > limits.max_body) return std::unexpected(over_limit(length, limits.max_body));
  std::string body;
  if (auto r = read_into(stream, body, length, limits); !r) return std::unexpected(std::move(r.error()));
  return body;
}

// Makes a single read. A result of 0 is passed on for the caller to judge, and a fault leaves the
// buffer unchanged.
StreamResult<std::size_t> FrameBuffer::fill_from(Stream& stream) {
  // Left unset: a read fills what it gives.
  std::array<char, READ_CHUNK> chunk;
  auto got = stream.read(chunk);
  if (!got) return std::unexpected(std::move(got.error()));
  bytes_.append(chunk.data(), *got);
  return *got;
}

// An empty optional means that more bytes are needed. One read can bring several frames, so a
// caller can take bodies until it gets none.
NetResult<std::optional<std::string>> FrameBuffer::take_body(std::size_t max_body) {
  if (bytes_.size() < 4) return std::optional<std::string>();
  std::uint32_t length = length_at(bytes_);
  if (length > max_body) return std::unexpected(over_limit(length, max_body));
  if (bytes_.size() - 4 < length) return std::optional<std::string>();
  // What follows the frame is at most a read's worth: it is copied, the body is moved.
  const std::size_t end = 4 + static_cast<std::size_t>(length);
  // Copied out before bytes_ is moved from. With a body of 5 and 3 bytes after it, rest takes
  // those 3, and body is cut to 9 and then loses its 4-byte head.
  std::string rest = bytes_.substr(end);
  std::string body = std::move(bytes_);
  body.resize(end);
  body.erase(0, 4);
  bytes_ = std::move(rest);
  return std::optional<std::string>(std::move(body));
}

// The length as the peer stated it, compared with no limit here.
std::optional<std::uint32_t> FrameBuffer::announced() const {
  if (bytes_.size() < 4) return std::nullopt;
  return length_at(bytes_);
}

// A read may bring the start of the next frame along with the end of this one.
void FrameBuffer::hold_whole(std::uint32_t body) { bytes_.reserve(4 + static_cast<std::size_t>(body) + READ_CHUNK); }

// The part of the body that has arrived, without reaching into the next frame. The view points
// into bytes_ and ends with the next change to it.
std::string_view FrameBuffer::body_here() const {
  auto length = announced();
  if (!length) return {};
  return std::string_view(bytes_).substr(4, *length);
}

// Returns how many bytes of the dropped body are still to come, which the caller has to pass over.
// With 100 announced and 30 here it returns 70; with no whole head it drops nothing and returns 0.
std::size_t FrameBuffer::drop_frame() {
  auto length = announced();
  if (!length) return 0;
  std::size_t here = body_here().size();
  // A new string, so that a block held for the whole frame goes with the frame.
  bytes_ = bytes_.substr(4 + here);
  return *length - here;
}

}  // namespace orvan::net
