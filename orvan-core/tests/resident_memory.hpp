#pragma once

// This process's resident memory, read from /proc without allocating, so that reading it
// often leaves nothing behind.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace orvan::testing {

// In bytes; 0 when it cannot be read.
inline std::int64_t resident_bytes() {
  char text[128] = {};
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  long pages = 0, in_memory = 0;
  if (got <= 0 || std::sscanf(text, "%ld %ld", &pages, &in_memory) != 2) return 0;
  return static_cast<std::int64_t>(in_memory) * ::sysconf(_SC_PAGESIZE);
}

}  // namespace orvan::testing
