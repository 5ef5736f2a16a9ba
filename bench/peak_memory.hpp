#pragma once

// The peak resident memory of this process so far, in MiB.

#include <sys/resource.h>

inline double peak_mib() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return double(use.ru_maxrss) / 1024.0;
}
