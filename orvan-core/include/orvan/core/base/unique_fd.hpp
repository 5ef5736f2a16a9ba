#pragma once

// An open file descriptor owned by one holder and closed when it is dropped.

#include <unistd.h>

#include <utility>

namespace orvan::core {

class UniqueFd {
 public:
  // Takes `fd` (a negative one holds nothing).
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes what is held and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives up the descriptor without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now: 0, or -1 with errno when the close reported an error (a write that did not
  // reach the disk, say). Holds nothing afterwards either way.
  int close() noexcept { return fd_ >= 0 ? ::close(release()) : 0; }

 private:
  int fd_;
};

}  // namespace orvan::core
