#pragma once

// Waiting on one socket with a deadline measured on an injected clock; for this package's
// own modules only. The system waits what the clock says is left, so a test clock that
// stands still still lets a silent peer's wait run out in real time.

#include <optional>

#include "orvan/core/engine/clock.hpp"
#include "orvan/net/frame.hpp"

namespace orvan::net::detail {

// Until `socket` is ready for `events` (POLLIN, POLLOUT, or an error or hang-up on it);
// timed out once `due` has passed on `clock`, or when the whole time left went by. No
// deadline: waits without limit.
StreamResult<void> await_socket(int socket, short events, std::optional<core::EngineClock::Instant> due,
                                const core::EngineClock& clock);

}  // namespace orvan::net::detail
