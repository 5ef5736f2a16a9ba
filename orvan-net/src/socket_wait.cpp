/*
 * Waits with poll until a socket is ready or a deadline passes, recomputing the remaining time on
 * each pass so that interrupted waits don't restart it.
 */
#include "socket_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvan::net::detail {

StreamResult<void> await_socket(int socket, short events, std::optional<core::EngineClock::Instant> due,
                                const core::EngineClock& clock) {
  const StreamFault timed_out{std::make_error_code(std::errc::timed_out), {}};
  while (true) {
    int wait = -1;
    std::int64_t left = 0;
    if (due) {
      // Rounding up makes 0.4 ms wait 1 ms instead of timing out early.
      left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock.now()).count();
      if (left <= 0) return std::unexpected(timed_out);
      // The cap keeps the value within int: with 1,500,000 ms left, poll expires after 1,000,000,
      // which differs from left, so the loop goes round again.
      wait = static_cast<int>(std::min<std::int64_t>(left, 1'000'000));
    }
    pollfd p{socket, events, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready > 0) return {};
    if (ready == 0 && wait == left) return std::unexpected(timed_out);
    if (ready < 0 && errno != EINTR) return std::unexpected(StreamFault{std::error_code(errno, std::generic_category()), {}});
  }
}

}  // namespace orvan::net::detail
