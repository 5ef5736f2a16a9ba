#pragma once

// Files replaced whole. The new bytes go to a side file beside the target, made new (never
// through a link), flushed to the disk and then renamed over the target, so a reader sees
// the old file or the whole new one, and a crash leaves one of them. A side file that could
// not be written whole or moved into place is removed, and the target keeps what it held.
// Every call goes through `file_calls()`, so tests can make any step fail.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::core {

struct SideFileOptions {
  // Where the side file goes; a stale file or link there is removed first. Empty: a fresh
  // name beside the target that no other writer picks, ".{name}.{16 hex digits}.part".
  std::filesystem::path side{};
  mode_t mode = 0666;  // less the umask
  // Exactly `mode`, whatever the umask takes away.
  bool exact_mode = false;
};

class SideFile {
 public:
  // Makes the side file of `target`; the error of making it.
  static std::expected<SideFile, std::error_code> create(std::filesystem::path target,
                                                         const SideFileOptions& options = {});
  SideFile(SideFile&& other) noexcept;
  SideFile& operator=(SideFile&&) noexcept;
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;
  // Removes the side file unless it was placed.
  ~SideFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return side_; }

  // Writes all of `bytes` where the file's offset is.
  std::error_code write(std::string_view bytes);
  // Empties the side file and goes back to its start.
  std::error_code rewind();
  // Flushes the side file to the disk, renames it over the target and makes the rename
  // last (the folder synced). On failure the side file is gone and the target as it was.
  std::error_code place();

 private:
  SideFile(std::filesystem::path target, std::filesystem::path side, UniqueFd fd)
      : target_(std::move(target)), side_(std::move(side)), fd_(std::move(fd)) {}
  void discard();

  std::filesystem::path target_, side_;
  UniqueFd fd_;
};

// Replaces `target` with `bytes` through a side file.
std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes,
                             const SideFileOptions& options = {});

}  // namespace orvan::core
