/*
 * Ties a write-ahead log to its database file by the device and inode numbers of both, kept as
 * text at the start of the lock file. note_log_owner writes them after an opening,
 * set_aside_log_of_another compares them with the files found before the next one, and
 * forget_log_owner empties the record. The caller supplies the open lock descriptor throughout,
 * and an unreadable record leaves the log in place.
 */
#include "log_owner.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "orvan/core/storage/file_state.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

struct Owner {
  unsigned long long log_device = 0, log_inode = 0, device = 0, inode = 0;
};

std::optional<struct stat> looked_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

fs::path beside(const fs::path& database, const char* suffix) {
  return fs::path(database.native() + suffix);
}

std::optional<Owner> read_owner(int lock) {
  char text[128] = {};
  const ssize_t got = ::pread(lock, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  Owner o;
  char end = 0;
  // The fifth conversion must be the newline, so a line cut short, such as "log 1 2 of 3 4" with
  // nothing after it, yields four and is refused.
  if (std::sscanf(text, "log %llu %llu of %llu %llu%c", &o.log_device, &o.log_inode, &o.device,
                  &o.inode, &end) != 5 ||
      end != '\n')
    return std::nullopt;
  return o;
}

}  // namespace

std::optional<fs::path> set_aside_log_of_another(const fs::path& database, int lock) {
  const auto log = looked_at(beside(database, "-wal"));
  if (!log || log->st_size == 0) return std::nullopt;
  const auto owner = read_owner(lock);
  if (!owner || owner->log_device != log->st_dev || owner->log_inode != log->st_ino)
    return std::nullopt;
  const auto file = looked_at(database);
  // A database file that is gone counts as replaced too, so its log is still moved.
  if (file && owner->device == file->st_dev && owner->inode == file->st_ino) return std::nullopt;
  (void)::unlink(beside(database, "-shm").c_str());
  return core::set_log_aside(beside(database, "-wal"));
}

void note_log_owner(const fs::path& database, int lock) {
  const auto log = looked_at(beside(database, "-wal"));
  const auto file = looked_at(database);
  if (!log || !file) return;
  const std::string line = fmt::format(
      "log {} {} of {} {}\n", static_cast<unsigned long long>(log->st_dev),
      static_cast<unsigned long long>(log->st_ino), static_cast<unsigned long long>(file->st_dev),
      static_cast<unsigned long long>(file->st_ino));
  // Truncating after a complete write removes the tail of a longer old line; until then read_owner
  // stops at the first newline.
  if (::pwrite(lock, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
    (void)::ftruncate(lock, static_cast<off_t>(line.size()));
}

void forget_log_owner(int lock) {
  if (lock >= 0) (void)::ftruncate(lock, 0);
}

}  // namespace orvan::app
