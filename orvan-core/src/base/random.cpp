/*
 * Fills buffers with random bytes from the kernel, through getrandom or, where that call does not
 * exist, /dev/urandom, and ends the process on failure, so callers have no error to handle.
 */
#include "orvan/core/base/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orvan/core/base/hex.hpp"
#include "orvan/core/base/unique_fd.hpp"

namespace orvan::core {

namespace {

[[noreturn]] void no_randomness() {
  std::fputs("the operating system's random number generator is unavailable\n", stderr);
  std::abort();
}

}  // namespace

void random_bytes(std::span<unsigned char> out) {
  // Counts the bytes filled across both loops, so a short read continues where it stopped and the
  // device supplies only what is left.
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOSYS) break;  // a kernel before 3.17: its device instead
    no_randomness();
  }
  if (got == out.size()) return;
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) no_randomness();
  while (got < out.size()) {
    ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      fd.reset();
      no_randomness();
    }
  }
}

// The text has two characters per byte: random_hex(16) returns 32.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> drawn(bytes);
  random_bytes(drawn);
  return hex_encode(drawn);
}

}  // namespace orvan::core
