#pragma once

// What a run of child processes may leave behind in this process: descriptors it did not
// close and children it did not reap. The tests and the mutation driver check both.

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>

namespace orvan::import::testing {

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// No child of this process is left, running or as a zombie.
inline bool no_children() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace orvan::import::testing
