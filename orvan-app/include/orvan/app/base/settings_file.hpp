#pragma once

// Per-user settings files are replaced whole: the new text goes to a side file beside the
// target, which is then renamed over it, so a reader sees the old file or the new one and
// never half of one. A side file that could not be written whole or moved into place is
// removed; the target keeps its old text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orvan/core/storage/file_calls.hpp"

namespace orvan::app {

// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates `folder` and every missing folder above it (0777 before the umask).
using core::make_folders;

// Writes `bytes` to `side`, made new (a stale one or a link in its place removed first,
// then created with O_EXCL|O_NOFOLLOW) and flushed to the disk, then renames it over
// `target`.
std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& side,
                             std::string_view bytes);

// A file written in pieces to `side`, made new as `replace_file` makes it, and renamed over
// `target` by `commit`; until then the target keeps its old text. A side file not
// committed, or whose writing or renaming failed, is removed.
class SideFile {
 public:
  static std::expected<SideFile, std::error_code> open(std::filesystem::path target,
                                                        std::filesystem::path side);
  SideFile(SideFile&& other) noexcept;
  SideFile& operator=(SideFile&& other) noexcept;
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;
  ~SideFile();

  // All the bytes, or the failure (the side file is then gone and every later call fails).
  std::error_code write(std::string_view bytes);
  // Flushed to the disk, closed and renamed over the target.
  std::error_code commit();

 private:
  SideFile(std::filesystem::path target, std::filesystem::path side, int fd);
  std::error_code fail(int error);
  void abandon();

  std::filesystem::path target_;
  std::filesystem::path side_;
  int fd_ = -1;
  std::error_code failed_;
};

// `path` with ".{suffix}" in place of its extension: "recent.json" -> "recent.json.tmp"
// for the suffix "json.tmp".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view suffix);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// The error of writing a path that is not UTF-8 into a settings file: "path contains
// invalid UTF-8 characters".
std::error_code invalid_utf8_path();

}  // namespace orvan::app
