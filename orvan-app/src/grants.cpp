/*
 * Holds the paths that may be written, read or imported, in three sets with a mutex each. A write
 * or read grant is spent by the first take; an import grant can be asked for again and again until
 * allow_import_all puts a new set in its place. Paths match only as exactly the same text.
 */
#include "orvan/app/grants.hpp"

#include <fmt/core.h>

namespace orvan::app {

namespace {

// Looking and erasing share one lock, so two threads cannot both spend the same grant.
bool take(std::mutex& m, std::set<std::string, std::less<>>& paths, std::string_view path) {
  std::lock_guard lock(m);
  auto it = paths.find(path);
  if (it == paths.end()) return false;
  paths.erase(it);
  return true;
}

}  // namespace

void FileGrants::allow_write(std::string path) {
  std::lock_guard lock(write_mutex_);
  write_.insert(std::move(path));
}

bool FileGrants::take_write(std::string_view path) { return take(write_mutex_, write_, path); }

void FileGrants::allow_read(std::string path) {
  std::lock_guard lock(read_mutex_);
  read_.insert(std::move(path));
}

bool FileGrants::take_read(std::string_view path) { return take(read_mutex_, read_, path); }

// Also drops the paths allowed for import before, as it goes through allow_import_all.
void FileGrants::allow_import(std::string path) { allow_import_all({std::move(path)}); }

void FileGrants::allow_import_all(std::vector<std::string> paths) {
  Paths fresh(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  {
    std::lock_guard lock(import_mutex_);
    import_.swap(fresh);
  }
  // The old set is freed here, outside the lock.
}

bool FileGrants::may_import(std::string_view path) const {
  std::lock_guard lock(import_mutex_);
  return import_.find(path) != import_.end();
}

std::string not_chosen(std::string_view path) {
  return fmt::format("{} was not chosen in a file dialog, so it is not written or read", path);
}

}  // namespace orvan::app
