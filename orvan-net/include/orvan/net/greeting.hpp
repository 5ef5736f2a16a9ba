#pragma once

// The host's side of a greeting: a desk pairs under the code on the host's screen, or a
// person signs in from a paired desk. Exactly one Welcome answers it (none when writing
// fails); only a sign-in that succeeds leads on to requests.
//
// Lock order: pairing, then the engine, then the stream; a sign-in holds no two of the
// throttle, the engine and the seats at once. The password is verified with nothing
// held, between two short holdings of the engine.

#include <cstdint>
#include <optional>
#include <string>

#include "orvan/core/engine/caller.hpp"
#include "orvan/net/messages.hpp"
#include "orvan/core/said.hpp"
#include "orvan/net/server.hpp"

namespace orvan::net {

// A person signed in on one connection, for the life of the connection.
struct Signed {
  core::Caller caller;  // never at the host
  // The account's creation time at sign-in; none when it could not be read.
  std::optional<std::string> stamp;
  SeatGuard seat;
  std::int64_t device_id = 0;
};

// Writes a refused Welcome with `reason` and `said`.
NetResult<void> refuse(Stream& stream, std::string reason, std::optional<core::Said> said = std::nullopt);

// Answers `greeting` on `stream` from the peer at `address`: the person signed in, or
// none when the answer has been sent and the connection is to end (every pairing, every
// refusal), or the error of writing the answer.
NetResult<std::optional<Signed>> greet(Shared& shared, const Greeting& greeting, Stream& stream,
                                       const std::optional<std::string>& address);

}  // namespace orvan::net
