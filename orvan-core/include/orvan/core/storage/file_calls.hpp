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

// Makes the names made, renamed or removed in `folder` last on the disk, flushing it
// through the calls in use; the error of opening or flushing it.
std::error_code sync_folder(const std::filesystem::path& folder);

// `sync_folder` of the folder that holds `file` (the working folder for a bare name).
std::error_code sync_folder_of(const std::filesystem::path& file);

// Renames `from` to `to` unless something (a link included) is at `to`: EEXIST then, the
// rename's error on another failure. On a file system that cannot refuse to replace,
// `to` is looked at first, so the look and the rename are apart there.
std::error_code rename_if_free(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvan::core
