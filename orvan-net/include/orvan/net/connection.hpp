#pragma once

// The host's side of one connection, after its TLS handshake: the Hello, the greeting,
// and for a signed-in person the requests, answered one at a time in the order they
// came, with change news pushed as a Reply of id 0 whenever the notice counter moved.
//
// While a request runs longer than `keep_alive`, news (the current high) is written every
// `keep_alive`, so that a desk waiting on a slow answer sees a live link and not a dead
// one. A partial frame that gets no new byte for `stall`, or is not whole `frame_within`
// after its first byte, ends the connection. Large frames and large answers are held only in
// shares of the room all connections have together, each person at most a part of it (see
// room.hpp). A large frame takes its share before its body is read; one that finds none
// within `room_wait`, or that falls behind the pace that brings it whole in time and so
// gives its share back, is dropped and its request refused; so is one whose block, or a
// request whose work, finds no memory, the connection going on in each case. A read whose
// answer finds no room lets the answer go, waits for the room and runs again, or is refused
// once `room_wait` has passed; the answer of a change, which is done, is counted as it
// stands. An answer is written from one block of its frame's size, the answer itself gone
// by then. A connection that ends with an error writes "orvan: connection ended: {}" to
// `report`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/engine/engine.hpp"
#include "orvan/net/greeting.hpp"
#include "orvan/net/messages.hpp"
#include "orvan/net/server.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::net {

struct HostSettings {
  // How long a read waits while serving: how late news reaches an idle desk and how late
  // a signed-in connection sees that sharing stops.
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds stall{60'000};
  // A frame once begun comes whole within `frame_within`, however its bytes trickle in.
  std::chrono::milliseconds frame_within{120'000};
  // How long a large frame waits for its share of the host's room before its request is
  // refused and its body dropped, and a read whose answer finds no room before it is refused.
  std::chrono::milliseconds room_wait{20'000};
  // How far a large frame holding its share may fall behind the pace that brings it whole
  // within `frame_within` before it gives its share back.
  std::chrono::milliseconds pace_grace{5'000};
  std::chrono::milliseconds keep_alive{10'000};
  // Called with a large frame's length before its block is allocated; a std::bad_alloc it
  // throws is that allocation failing, as tests force one.
  std::function<void(std::uint32_t)> before_block;
  // Where the line of a connection that ended with an error goes; the error stream when
  // not set.
  std::function<void(const std::string&)> report;
};

// Where a signed-in person stands before each request.
enum class Standing { in_standing, device_revoked, account_gone };

// The device is still paired and the account is the one that signed in (its creation
// stamp unchanged). Whether it is active is the engine's to check.
Standing standing(core::Database& db, const Signed& signed_in);

// The command as the desk meant it: a design save of an older desk gets back from the
// stored design what its release does not know.
core::DbResult<void> kept_from_older(core::Database& db, core::Command& command, std::string_view body);

// The answer to a request whose command this build cannot read.
core::CommandError unknown_command();
// The answer to a request whose command this build reads but whose other members it
// cannot: no newer release is to blame.
core::CommandError request_not_understood();

// Runs one request through the engine as `caller`; every request of a desk runs here.
core::Answer run_request(core::Engine& engine, const core::Caller& caller, Request& request);

class HostHandler final : public ConnectionHandler {
 public:
  explicit HostHandler(HostSettings settings = {}) : settings_(std::move(settings)) {}
  void serve(Connection& connection) override;

 private:
  HostSettings settings_;
};

}  // namespace orvan::net
