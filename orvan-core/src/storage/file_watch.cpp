#include "storage/file_watch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::core {

namespace {

namespace fs = std::filesystem;

// The watches of the process's writing connections. A connection is used by one thread at
// a time, so its watch is looked at outside the lock.
struct Watches {
  std::mutex mutex;
  std::map<sqlite3*, std::unique_ptr<WatchedFile>> of;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SeenFile>> seen;
};

Watches& watches() {
  static Watches w;
  return w;
}

WatchedFile* watch_of(sqlite3* db) {
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  auto it = w.of.find(db);
  return it == w.of.end() ? nullptr : it->second.get();
}

std::optional<struct stat> looked_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

sqlite3_file* file_of(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr)
    return nullptr;
  return file;
}

FileMark file_mark(sqlite3* db, const struct stat& st) {
  FileMark mark;
  mark.size = st.st_size;
  mark.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // A short file reads as zeros past its end, which marks it all the same.
  if (sqlite3_file* file = file_of(db))
    (void)file->pMethods->xRead(file, mark.header.data(), static_cast<int>(mark.header.size()), 0);
  return mark;
}

// The shared index's first region, as SQLite lays it out: two copies of the index header
// (48 bytes each; the salts at 32 and 36), then the checkpoint record, whose first word
// counts the frames copied into the file. Native byte order. Asked only of a connection
// whose log is open: an index it maps here would be left mapped at its closing.
LogMark log_mark(sqlite3* db) {
  LogMark mark;
  sqlite3_file* file = file_of(db);
  if (file == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
    return mark;
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK || region == nullptr)
    return mark;
  const auto* bytes = static_cast<const volatile unsigned char*>(region);
  auto word = [&](std::size_t at) {
    unsigned char four[4];
    for (std::size_t i = 0; i < 4; ++i) four[i] = bytes[at + i];
    std::uint32_t w = 0;
    std::memcpy(&w, four, sizeof w);
    return w;
  };
  mark.salt[0] = word(32);
  mark.salt[1] = word(36);
  mark.copied = word(96);
  return mark;
}

// In place of SQLite's own checkpoint after a long commit: none into a rewritten file, and
// a look at the file after the commit, so the marks are those the commit left.
int checkpoint_when_long(void* watched, sqlite3* db, const char* name, int pages) {
  auto* watch = static_cast<WatchedFile*>(watched);
  if (pages >= checkpoint_pages)
    (void)watch->own_checkpoint(db, [&] {
      (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    });
  else
    (void)watch->state(db);
  return SQLITE_OK;
}

}  // namespace

WatchedFile::WatchedFile(std::string path, dev_t device, ino_t inode,
                         std::shared_ptr<SeenFile> seen)
    : path_(std::move(path)), device_(device), inode_(inode), seen_(std::move(seen)) {}

FileState WatchedFile::state(sqlite3* db) {
  std::lock_guard lock(seen_->mutex);
  return state_locked(db);
}

FileState WatchedFile::state_locked(sqlite3* db) {
  const auto st = looked_at(path_);
  if (!st || !at(st->st_dev, st->st_ino)) return FileState::replaced;
  if (seen_->rewritten) return FileState::rewritten;
  if (seen_->checkpointing > 0) return FileState::own;
  const FileMark file = file_mark(db, *st);
  const LogMark log = log_mark(db);
  // Written while no checkpoint ran: not by SQLite.
  if (file != seen_->file && log == seen_->log) {
    seen_->rewritten = true;
    return FileState::rewritten;
  }
  seen_->file = file;
  seen_->log = log;
  // A new file's log is made with its first transaction.
  if (!journals.log) {
    for (auto [suffix, place] : {std::pair{"-wal", &journals.log}, std::pair{"-shm", &journals.index}})
      if (const auto there = looked_at(path_ + suffix)) *place = std::pair{there->st_dev, there->st_ino};
  }
  return FileState::own;
}

bool WatchedFile::own_checkpoint(sqlite3* db, const std::function<void()>& checkpoint) {
  {
    std::lock_guard lock(seen_->mutex);
    // Into a file that another program rewrote, the log's pages would mix two databases.
    if (state_locked(db) == FileState::rewritten) return false;
    ++seen_->checkpointing;
  }
  checkpoint();
  std::lock_guard lock(seen_->mutex);
  if (--seen_->checkpointing == 0) (void)state_locked(db);
  return true;
}

void watch(sqlite3* db, const fs::path& path) {
  std::string name = engine_path(path);
  const auto st = looked_at(name);
  if (!st || !S_ISREG(st->st_mode)) return;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  std::shared_ptr<SeenFile> seen = w.seen[{st->st_dev, st->st_ino}].lock();
  if (!seen) {
    seen = std::make_shared<SeenFile>();
    seen->file = file_mark(db, *st);
    seen->log = log_mark(db);
    w.seen[{st->st_dev, st->st_ino}] = seen;
  }
  auto made = std::make_unique<WatchedFile>(name, st->st_dev, st->st_ino, std::move(seen));
  made->journals.path = name;
  sqlite3_wal_hook(db, checkpoint_when_long, made.get());
  w.of[db] = std::move(made);
}

Journals unwatch(sqlite3* db) {
  sqlite3_wal_hook(db, nullptr, nullptr);
  Journals journals;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  if (auto it = w.of.find(db); it != w.of.end()) {
    journals = it->second->journals;
    w.of.erase(it);
  }
  std::erase_if(w.seen, [](const auto& entry) { return entry.second.expired(); });
  return journals;
}

void leave_journals(const Journals& journals, bool keep_log) {
  auto still = [](const std::string& path, const std::optional<std::pair<dev_t, ino_t>>& was) {
    const auto st = looked_at(path);
    return was && st && std::pair{st->st_dev, st->st_ino} == *was;
  };
  const std::string log = journals.path + "-wal";
  const std::string index = journals.path + "-shm";
  if (!still(log, journals.log)) {
    if (still(index, journals.index)) (void)::unlink(index.c_str());
    return;
  }
  if (keep_log) {
    discard_journals(journals.path);
    return;
  }
  (void)::unlink(log.c_str());
  if (still(index, journals.index)) (void)::unlink(index.c_str());
}

FileState watched_state(sqlite3* db) {
  WatchedFile* watch = watch_of(db);
  return watch ? watch->state(db) : FileState::own;
}

bool checkpoint_watched(sqlite3* db, const std::function<void()>& checkpoint) {
  WatchedFile* watch = watch_of(db);
  if (watch == nullptr) {
    checkpoint();
    return true;
  }
  return watch->own_checkpoint(db, checkpoint);
}

bool taken_over(const fs::path& path) {
  const std::string name = engine_path(path);
  const auto st = looked_at(name);
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  for (const auto& [db, watch] : w.of)
    if (watch->path() == name && (!st || !watch->at(st->st_dev, st->st_ino))) return true;
  return false;
}

FileState file_state(Database& db) { return watched_state(db.handle()); }

bool empty_log(Database& db) {
  int rc = SQLITE_ERROR;
  (void)checkpoint_watched(db.handle(), [&] {
    rc = sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                   nullptr);
  });
  return rc == SQLITE_OK;
}

void copy_log_beside(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(engine_path(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) == SQLITE_OK &&
      // A first read opens the log and its index, which the checkpoint and the marks need.
      sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) ==
          SQLITE_OK) {
    auto copy = [&] {
      (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    };
    // The file's watch is that of a connection the process holds open on it.
    std::shared_ptr<SeenFile> seen;
    std::optional<WatchedFile> beside;
    if (const auto st = looked_at(engine_path(path))) {
      Watches& w = watches();
      std::lock_guard lock(w.mutex);
      if (auto it = w.seen.find({st->st_dev, st->st_ino}); it != w.seen.end())
        seen = it->second.lock();
      if (seen) beside.emplace(engine_path(path), st->st_dev, st->st_ino, std::move(seen));
    }
    if (beside)
      (void)beside->own_checkpoint(db, copy);
    else
      copy();
  }
  sqlite3_close(db);
}

}  // namespace orvan::core
