/*
 * Routes file system calls through one process-wide table of function pointers, and builds folder
 * creation, folder syncing and a non-replacing rename on it. The table is returned by mutable
 * reference, so a swapped entry affects later calls through it; the stat, lstat and folder open
 * here bypass it. Failures come back as errno codes.
 */
#include "orvan/core/storage/file_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::core {

namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int system_rename(const char* from, const char* to, unsigned flags) {
  if (flags == 0) return ::rename(from, to);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

int system_sync_range(int fd, off_t offset, off_t bytes, unsigned flags) {
  return ::sync_file_range(fd, offset, bytes, flags);
}

}  // namespace

FileCalls& file_calls() {
  static FileCalls calls{&system_open, &::write, &::mkdir, &system_rename, &::fsync, &system_sync_range};
  return calls;
}

std::error_code make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return {ENOTDIR, std::generic_category()};
  }
  const std::filesystem::path parent = folder.parent_path();
  // Parents come first: "a/b/c" makes "a", then "a/b". The root is its own parent, which would
  // otherwise recurse forever.
  if (!parent.empty() && parent != folder) {
    if (std::error_code ec = make_folders(parent)) return ec;
  }
  // EEXIST passes because another process may create the folder after the stat.
  if (file_calls().mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return {errno, std::generic_category()};
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || file_calls().fsync(fd.get()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code sync_folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  // A bare name such as "x.db" has an empty parent, meaning the current folder.
  return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

std::error_code rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::error_code none;
  if (file_calls().rename(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return none;
  // Only a kernel or file system without RENAME_NOREPLACE reaches the fallback.
  if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
  struct stat st {};
  // lstat does not follow links, so even a dangling symlink counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return {EEXIST, std::generic_category()};
  if (file_calls().rename(from.c_str(), to.c_str(), 0) != 0)
    return {errno, std::generic_category()};
  return none;
}

}  // namespace orvan::core
