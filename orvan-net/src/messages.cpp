/*
 * Checks a peer's protocol number, turns replies into length-prefixed frames and maps the greeting
 * and welcome messages to and from JSON. A reply goes from write_reply() to reply_frame(), which
 * measures it with reply_size() before any text is written. The two message unions share one
 * adapter and differ just in their tables of names.
 */
#include "orvan/net/messages.hpp"

#include <fmt/core.h>

#include <array>

#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/protocol/command_error.hpp"

namespace orvan::net {

// Accepts one exact number: if PROTOCOL were 3, a hello with 2 and one with 4 would both fail, and
// the error carries both numbers for its text.
NetResult<void> check_protocol(const Hello& hello) {
  if (hello.protocol != PROTOCOL) {
    net_error::ProtocolMismatch mismatch;
    mismatch.theirs = hello.protocol;
    mismatch.ours = PROTOCOL;
    return std::unexpected(NetError(mismatch));
  }
  return {};
}

NetError refusal_of(const welcome::Refused& refused) { return net_error::Refused{refused.reason, refused.said}; }

std::size_t reply_size(const Reply& reply) {
  // A writer without a target string just counts, so the size is known without building the text.
  json::Writer counting;
  json::write(counting, reply);
  return counting.size();
}

std::string reply_frame(const Reply& reply) {
  const std::size_t size = reply_size(reply);
  if (size > MAX_FRAME_BYTES) {
    // The substitute keeps the reply's id, so it still answers the same request. The recursion
    // ends there as long as this short error itself fits in MAX_FRAME_BYTES.
    Reply instead{reply.id, std::unexpected(core::CommandError::invalid(
                                fmt::format("the answer takes {} bytes, more than the {} bytes one "
                                            "message may carry — ask for less at a time",
                                            size, MAX_FRAME_BYTES)))};
    return reply_frame(instead);
  }
  const auto head = frame_head(static_cast<std::uint32_t>(size));
  std::string frame;
  frame.reserve(head.size() + size);
  frame.append(head.data(), head.size());
  // This second pass must produce exactly the `size` bytes already promised in the head, or the
  // reader would lose the boundary to the next message.
  json::Writer w(&frame);
  json::write(w, reply);
  return frame;
}

NetResult<void> write_reply(Stream& stream, const Reply& reply) {
  return write_framed(stream, reply_frame(reply));
}

}  // namespace orvan::net

namespace orvan::json {

namespace {

// The content of an adjacently tagged union over a std::variant of described records.
template <class V, class Names>
struct Unit : Names {
  using Type = V;
  // The variant's own index stands for the entry in `variants`, so that table must list its names
  // in the order of the variant's alternatives.
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out);
  }
  static void make_unit(std::size_t, Type&) {}
  static void write_content(Writer& w, const Type& v) {
    std::visit([&](const auto& x) { json::write(w, x); }, v);
  }
};

struct GreetingNames {
  static constexpr std::string_view enum_name = "Greeting";
  static constexpr std::string_view tag = "greeting";
  static constexpr std::string_view content = "args";
  static constexpr std::array<Variant, 2> variants{Variant{"pair", "Pair"}, Variant{"authenticate", "Authenticate"}};
};

struct WelcomeNames {
  static constexpr std::string_view enum_name = "Welcome";
  static constexpr std::string_view tag = "welcome";
  static constexpr std::string_view content = "args";
  static constexpr std::array<Variant, 3> variants{Variant{"paired", "Paired"},
                                                   Variant{"authenticated", "Authenticated"},
                                                   Variant{"refused", "Refused"}};
};

using GreetingUnion = Adjacent<Unit<net::Greeting, GreetingNames>>;
using WelcomeUnion = Adjacent<Unit<net::Welcome, WelcomeNames>>;

}  // namespace

Read Codec<net::Greeting>::read(Input& in, const Token& t, net::Greeting& out) {
  return GreetingUnion::read(in, t, out);
}
void Codec<net::Greeting>::write(Writer& w, const net::Greeting& v) { GreetingUnion::write(w, v); }

Read Codec<net::Welcome>::read(Input& in, const Token& t, net::Welcome& out) {
  return WelcomeUnion::read(in, t, out);
}
void Codec<net::Welcome>::write(Writer& w, const net::Welcome& v) { WelcomeUnion::write(w, v); }

}  // namespace orvan::json
