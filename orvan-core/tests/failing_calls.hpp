#pragma once

// One of the plain file calls (`core::file_calls`) made to fail, while a `FailingCall`
// lives, for the files whose paths contain a chosen piece: as a full disk fails a write, a
// disk that loses power fails a flush (a wait for part of a file's write-out too), a
// read-only folder fails a rename. Other files and
// calls go through to the system.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "orvan/core/storage/file_calls.hpp"

namespace orvan::core::testing {

class FailingCall {
 public:
  enum Call { open, write, fsync, folder_fsync, rename };

  // `call` fails with `error` on paths that contain `piece` (any path when it is empty);
  // a rename fails when either of its paths does; `folder_fsync` fails the flush of a
  // folder alone, `fsync` of a file or a folder.
  FailingCall(Call call, int error, std::string piece = {}) : saved_(file_calls()) {
    real_ = saved_;
    error_ = error;
    piece_ = std::move(piece);
    failed_ = 0;
    FileCalls& calls = file_calls();
    switch (call) {
      case open:
        calls.open = [](const char* path, int flags, mode_t mode) {
          return hits(path) ? refuse() : real_.open(path, flags, mode);
        };
        break;
      case write:
        calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
          return hits_fd(fd) ? refuse() : real_.write(fd, data, size);
        };
        break;
      case fsync:
        // Waiting for a part of the file to reach the disk fails as a flush does.
        calls.fsync = [](int fd) { return hits_fd(fd) ? refuse() : real_.fsync(fd); };
        calls.sync_range = [](int fd, off_t offset, off_t bytes, unsigned flags) {
          return hits_fd(fd) ? refuse() : real_.sync_range(fd, offset, bytes, flags);
        };
        break;
      case folder_fsync:
        calls.fsync = [](int fd) {
          struct stat st {};
          const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
          return folder && hits_fd(fd) ? refuse() : real_.fsync(fd);
        };
        break;
      case rename:
        calls.rename = [](const char* from, const char* to, unsigned flags) {
          return hits(from) || hits(to) ? refuse() : real_.rename(from, to, flags);
        };
        break;
    }
  }
  ~FailingCall() { file_calls() = saved_; }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  // How many calls were refused.
  int failed() const { return failed_; }

 private:
  static bool hits(const char* path) {
    return path != nullptr && std::string_view(path).find(piece_) != std::string_view::npos;
  }
  static bool hits_fd(int fd) {
    char name[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::readlink(link.c_str(), name, sizeof name - 1) > 0 && hits(name);
  }
  static int refuse() {
    ++failed_;
    errno = error_;
    return -1;
  }

  FileCalls saved_;
  static inline FileCalls real_{};
  static inline int error_ = 0;
  static inline int failed_ = 0;
  static inline std::string piece_;
};

}  // namespace orvan::core::testing
