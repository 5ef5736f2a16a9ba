#pragma once

// The calls on plain files the program makes beside SQLite's own (lock files, settings
// files, folders, whole database files moved into place) go through one table, as
// SQLite's go through its file layer: tests swap in calls that fail as a full or a
// read-only disk makes them fail. Each call has the system call's contract (-1 and errno
// on failure).

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace orvan::core {

struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*mkdir)(const char* path, mode_t mode);
  // renameat2 on paths: `flags` 0 or RENAME_NOREPLACE.
  int (*rename)(const char* from, const char* to, unsigned flags);
  int (*fsync)(int fd);
  // sync_file_range: starts, or waits for, the write-out of part of a file's written pages.
  int (*sync_range)(int fd, off_t offset, off_t bytes, unsigned flags);
};

// The calls in use: the system's own unless a test put others in their place.
FileCalls& file_calls();

// Creates `folder` and every missing folder above it (0777 before the umask).
std::error_code make_folders(const std::filesystem::path& folder);

}  // namespace orvan::core
