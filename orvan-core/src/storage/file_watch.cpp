#include "storage/file_watch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::core {

namespace {

namespace fs = std::filesystem;

using FileId = std::pair<dev_t, ino_t>;

// The watches of the process's writing connections. A connection is used by one thread at
// a time, so its watch is looked at outside the lock; what its connections share is under
// the mutex of their `SeenFile`.
struct Watches {
  std::mutex mutex;
  std::map<sqlite3*, std::unique_ptr<WatchedFile>> of;
  std::map<FileId, std::weak_ptr<SeenFile>> seen;
  std::set<std::string> damaged;  // names of files SQLite found damaged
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

// The file a connection of the process writes in that was opened at `name`, and whether
// another program wrote over it.
struct Held {
  FileId id;
  bool rewritten = false;
};

std::optional<Held> held_at(const char* name) {
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  for (const auto& [db, watch] : w.of)
    if (watch->path() == name) return Held{watch->id(), watch->rewritten()};
  return std::nullopt;
}

// ---- the file layer: SQLite's own, with later connections to a held file checked ----

thread_local bool refused_another = false;

sqlite3_vfs* inner_of(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

bool at_id(const char* name, const FileId& id) {
  struct stat st {};
  return ::stat(name, &st) == 0 && FileId{st.st_dev, st.st_ino} == id;
}

// SQLite opens the database file when the connection is made and reads its pages (and
// opens the log and its index) only later: the file it got is compared with the held one
// in between. Its own test of a moved file compares the descriptor with the path; the path
// is then compared with the held file, before and after.
int open_checked(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
  sqlite3_vfs* inner = inner_of(vfs);
  const std::optional<Held> held =
      (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr ? held_at(name) : std::nullopt;
  // A file another program wrote over is no longer the database either, though still there.
  if (held && (held->rewritten || !at_id(name, held->id))) {
    refused_another = true;
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  const int rc = inner->xOpen(inner, name, file, flags, out);
  if (rc != SQLITE_OK || !held || file->pMethods == nullptr) return rc;
  int moved = 0;
  (void)file->pMethods->xFileControl(file, SQLITE_FCNTL_HAS_MOVED, &moved);
  if (moved != 0 || !at_id(name, held->id)) {
    (void)file->pMethods->xClose(file);
    file->pMethods = nullptr;
    refused_another = true;
    return SQLITE_CANTOPEN;
  }
  return rc;
}

// The database file (`SQLITE_FCNTL_FILE_POINTER`) or its log (`..._JOURNAL_POINTER`) as the
// connection has it open; none when it is not open.
sqlite3_file* open_file(sqlite3* db, int which) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", which, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return nullptr;
  return file;
}

sqlite3_file* file_of(sqlite3* db) { return open_file(db, SQLITE_FCNTL_FILE_POINTER); }
sqlite3_file* log_of(sqlite3* db) { return open_file(db, SQLITE_FCNTL_JOURNAL_POINTER); }

bool has_moved(sqlite3* db) {
  int moved = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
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

std::uint32_t native_word(const volatile unsigned char* bytes, std::size_t at) {
  unsigned char four[4];
  for (std::size_t i = 0; i < 4; ++i) four[i] = bytes[at + i];
  std::uint32_t w = 0;
  std::memcpy(&w, four, sizeof w);
  return w;
}

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The shared index's first region, as SQLite lays it out: two copies of the index header
// (48 bytes each: the committed frames at 16, the salts at 32 and 36, kept as the log's
// bytes), then the checkpoint record: the frames copied into the file at 96 and those a
// checkpoint set out to copy at 128. Native byte order. Asked only of a connection whose
// log is open: an index it maps here would be left mapped at its closing.
LogMark log_mark(sqlite3* db) {
  LogMark mark;
  sqlite3_file* file = file_of(db);
  if (file == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
    return mark;
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK || region == nullptr)
    return mark;
  const auto* bytes = static_cast<const volatile unsigned char*>(region);
  unsigned char first[48];
  unsigned char second[48];
  for (std::size_t i = 0; i < 48; ++i) first[i] = bytes[i];
  file->pMethods->xShmBarrier(file);
  for (std::size_t i = 0; i < 48; ++i) second[i] = bytes[48 + i];
  mark.settled = std::memcmp(first, second, sizeof first) == 0;
  std::memcpy(&mark.frames, first + 16, 4);
  std::memcpy(&mark.salt[0], first + 32, 4);
  std::memcpy(&mark.salt[1], first + 36, 4);
  mark.copied = native_word(bytes, 96);
  mark.attempted = native_word(bytes, 128);
  return mark;
}

constexpr std::size_t versions_kept = 4096;

// Reads the headers of the log's frames after those read before, up to its committed
// ones, and keeps the first 100 bytes of each page 1 among them. A log that started over
// had all of its earlier round copied first, so the file's page 1 is then that round's
// latest; the new round is read from its start, and frames of an earlier round (other
// salts) end the reading.
void read_versions(sqlite3* db, SeenFile& seen, const LogMark& log) {
  if (log.salt[0] != seen.scanned_salt[0] || log.salt[1] != seen.scanned_salt[1] ||
      seen.scanned > log.frames) {
    if (!seen.versions.empty()) seen.base = seen.versions.back().second;
    seen.versions.clear();
    seen.scanned = 0;
    seen.scanned_salt[0] = log.salt[0];
    seen.scanned_salt[1] = log.salt[1];
  }
  if (seen.scanned >= log.frames) return;
  sqlite3_file* wal = log_of(db);
  if (wal == nullptr) return;
  unsigned char head[32];
  if (wal->pMethods->xRead(wal, head, sizeof head, 0) != SQLITE_OK) return;
  const std::uint32_t page = big_endian(head + 8);
  if (page < 512 || page > 65536 || std::memcmp(head + 16, log.salt, 8) != 0) return;
  for (std::uint32_t frame = seen.scanned + 1; frame <= log.frames; ++frame) {
    const sqlite3_int64 at = 32 + static_cast<sqlite3_int64>(frame - 1) * (24 + page);
    unsigned char frame_head[24];
    if (wal->pMethods->xRead(wal, frame_head, sizeof frame_head, at) != SQLITE_OK) return;
    if (std::memcmp(frame_head + 8, log.salt, 8) != 0) return;
    if (big_endian(frame_head) == 1) {
      Header header{};
      if (wal->pMethods->xRead(wal, header.data(), static_cast<int>(header.size()), at + 24) !=
          SQLITE_OK)
        return;
      seen.versions.emplace_back(frame, header);
      if (seen.versions.size() > versions_kept) seen.versions.erase(seen.versions.begin());
    }
    seen.scanned = frame;
  }
}

std::optional<std::int64_t> pragma_number(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::optional<std::int64_t> out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return out;
}

// Whether `header` holds what the connection reads of page 1 now: after a log started over
// whose earlier frames are gone, the file holds the latest page 1 unless a commit since
// wrote another.
bool header_as_read(sqlite3* db, const Header& header) {
  const std::pair<const char*, std::size_t> fields[] = {
      {"PRAGMA page_count", 28},   {"PRAGMA freelist_count", 36}, {"PRAGMA schema_version", 40},
      {"PRAGMA user_version", 60}, {"PRAGMA application_id", 68},
  };
  for (const auto& [sql, at] : fields) {
    const auto read = pragma_number(db, sql);
    if (!read || static_cast<std::uint32_t>(*read) != big_endian(header.data() + at)) return false;
  }
  return true;
}

// While held, no checkpoint of any connection of any program can run.
class CheckpointsHeld {
 public:
  explicit CheckpointsHeld(sqlite3* db) : file_(file_of(db)) {
    if (file_ != nullptr && file_->pMethods->iVersion >= 2 && file_->pMethods->xShmLock != nullptr)
      held_ = file_->pMethods->xShmLock(file_, 1, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) ==
              SQLITE_OK;
  }
  ~CheckpointsHeld() {
    if (held_)
      (void)file_->pMethods->xShmLock(file_, 1, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  }
  CheckpointsHeld(const CheckpointsHeld&) = delete;
  CheckpointsHeld& operator=(const CheckpointsHeld&) = delete;
  bool held() const { return held_; }

 private:
  sqlite3_file* file_;
  bool held_ = false;
};

// In place of SQLite's own checkpoint after a long commit: none into a file that is not
// the one opened there, and a look at the file after the commit, so the marks are those
// the commit left. No statement runs on the connection from inside its commit.
int checkpoint_when_long(void* watched, sqlite3* db, const char* name, int pages) {
  auto* watch = static_cast<WatchedFile*>(watched);
  if (pages >= checkpoint_pages)
    (void)watch->own_checkpoint(
        db,
        [&] {
          (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        },
        false);
  else
    (void)watch->state(db, false);
  return SQLITE_OK;
}

}  // namespace

bool held_opens() {
  static sqlite3_vfs* const registered = [] {
    sqlite3_vfs* inner = sqlite3_vfs_find("unix");
    if (inner == nullptr) return static_cast<sqlite3_vfs*>(nullptr);
    static sqlite3_vfs checked = *inner;
    checked.zName = "orvan-held";
    checked.pAppData = inner;
    checked.xOpen = &open_checked;
    checked.pNext = nullptr;
    return sqlite3_vfs_register(&checked, 1) == SQLITE_OK ? &checked : nullptr;
  }();
  return registered != nullptr;
}

bool took_another_file() {
  const bool was = refused_another;
  refused_another = false;
  return was;
}

WatchedFile::WatchedFile(std::string path, dev_t device, ino_t inode,
                         std::shared_ptr<SeenFile> seen)
    : path_(std::move(path)), device_(device), inode_(inode), seen_(std::move(seen)) {}

FileState WatchedFile::state(sqlite3* db, bool queries) {
  std::lock_guard lock(seen_->mutex);
  return state_locked(db, queries);
}

void WatchedFile::note_journals() {
  for (auto [suffix, place] :
       {std::pair{"-wal", &journals.log}, std::pair{"-shm", &journals.index}})
    if (!*place)
      if (const auto there = looked_at(path_ + suffix))
        *place = std::pair{there->st_dev, there->st_ino};
}

const Header& SeenFile::page_one_at(std::uint32_t frame) const {
  const Header* at = &base;
  for (const auto& [number, header] : versions) {
    if (number > frame) break;
    at = &header;
  }
  return *at;
}

WatchedFile::Judged WatchedFile::judge(sqlite3* db, const FileMark& file, const LogMark& log,
                                       bool queries) {
  SeenFile& seen = *seen_;
  if (!log.settled) return Judged::not_now;
  auto note = [&] {
    seen.file = file;
    seen.log = log;
    // Frames copied are in the file now: page 1 moves on from there only.
    if (log.salt[0] == seen.scanned_salt[0] && log.salt[1] == seen.scanned_salt[1]) {
      seen.base = seen.page_one_at(log.copied);
      std::erase_if(seen.versions, [&](const auto& v) { return v.first <= log.copied; });
    }
    return Judged::own;
  };
  if (file == seen.file) return note();
  const bool new_round = log.salt[0] != seen.log.salt[0] || log.salt[1] != seen.log.salt[1];
  // A checkpoint marks what it copies before it writes, and keeps the mark if it stops;
  // it writes page 1 first.
  const bool checkpointed = new_round || log.copied != seen.log.copied ||
                            log.attempted != seen.log.attempted || log.attempted > log.copied;
  if (!checkpointed) return Judged::suspect;
  if (file.header == seen.page_one_at(log.copied) || file.header == seen.page_one_at(log.attempted))
    return note();
  // Frames of an earlier round the log wrote over before they were read.
  if (new_round) {
    if (!queries || sqlite3_get_autocommit(db) == 0) return Judged::not_now;
    if (seen.versions.empty() && header_as_read(db, file.header)) {
      seen.base = file.header;
      return note();
    }
  }
  return Judged::suspect;
}

FileState WatchedFile::state_locked(sqlite3* db, bool queries) {
  auto look = [&](FileState& state) -> std::optional<Judged> {
    // The log before the file, its size and time too: a checkpoint that writes after the
    // log was read is seen at the next look, and one that ended before has its writes in
    // what is read of the file.
    const LogMark log = log_mark(db);
    read_versions(db, *seen_, log);
    const auto st = looked_at(path_);
    if (!st || !at(st->st_dev, st->st_ino) || has_moved(db)) {
      state = FileState::replaced;
      return std::nullopt;
    }
    const FileMark file = file_mark(db, *st);
    return judge(db, file, log, queries);
  };
  FileState state = FileState::own;
  if (seen_->rewritten) {
    state = FileState::rewritten;
  } else if (seen_->let_go) {
    // Moved back or not, the log and index this connection holds are no longer the ones
    // beside the path, where another connection would make its own.
    state = FileState::replaced;
  } else if (auto judged = look(state); judged && *judged == Judged::suspect) {
    // Looked at again while no checkpoint can run, before anything is refused: a
    // checkpoint running now is seen at the next look.
    CheckpointsHeld held(db);
    if (held.held()) {
      judged = look(state);
      if (judged && *judged == Judged::suspect) {
        seen_->rewritten = true;
        state = FileState::rewritten;
      }
    }
  }
  if (state == FileState::own)
    note_journals();
  else
    let_go_locked(db, state);
  return state;
}

void WatchedFile::let_go_locked(sqlite3* db, FileState state) {
  if (seen_->let_go) return;
  bool whole = false;
  if (state == FileState::replaced) {
    // The file held is still whole: its log goes into it through the connection that holds
    // it, which SQLite does not do inside an open transaction (the next look does).
    if (sqlite3_get_autocommit(db) == 0) return;
    int frames = -1;
    int copied = -1;
    whole = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) ==
                SQLITE_OK &&
            frames == copied;
  }
  leave_journals(journals, !whole);
  seen_->let_go = true;
}

bool WatchedFile::own_checkpoint(sqlite3* db, const std::function<void()>& checkpoint,
                                 bool queries) {
  {
    std::lock_guard lock(seen_->mutex);
    if (state_locked(db, queries) != FileState::own) return false;
  }
  // Not under the lock: looks meanwhile see the checkpoint in the index.
  checkpoint();
  std::lock_guard lock(seen_->mutex);
  (void)state_locked(db, queries);
  return true;
}

void watch(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return;
  const LogMark log = log_mark(db);
  const auto st = looked_at(name);
  if (!st || !S_ISREG(st->st_mode)) return;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  std::shared_ptr<SeenFile> seen = w.seen[{st->st_dev, st->st_ino}].lock();
  if (!seen) {
    seen = std::make_shared<SeenFile>();
    seen->log = log;
    seen->file = file_mark(db, *st);
    // What is copied is in the file already.
    seen->base = seen->file.header;
    seen->scanned = seen->log.copied;
    seen->scanned_salt[0] = seen->log.salt[0];
    seen->scanned_salt[1] = seen->log.salt[1];
    read_versions(db, *seen, seen->log);
    w.seen[{st->st_dev, st->st_ino}] = seen;
  }
  auto made = std::make_unique<WatchedFile>(name, st->st_dev, st->st_ino, std::move(seen));
  made->journals.path = name;
  made->note_journals();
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
  if (still(log, journals.log)) {
    if (keep_log)
      (void)set_log_aside(log);
    else
      (void)::unlink(log.c_str());
  }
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

FileState file_state(Database& db) { return watched_state(db.handle()); }

void note_damaged(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  w.damaged.insert(name);
}

bool found_damaged(Database& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  if (name == nullptr || *name == '\0') return false;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  return w.damaged.contains(name);
}

void opened_again(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr) return;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  w.damaged.erase(name);
}

bool empty_log(Database& db) {
  int rc = SQLITE_ERROR;
  (void)checkpoint_watched(db.handle(), [&] {
    rc = sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                   nullptr);
  });
  return rc == SQLITE_OK;
}

void copy_log_beside(Database& held) {
  WatchedFile* watch = watch_of(held.handle());
  if (watch == nullptr) return;
  sqlite3* db = nullptr;
  // Opened at the held file's path, it is refused as it opens when another file is there.
  if (sqlite3_open_v2(watch->path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) == SQLITE_OK &&
      // A first read opens the log and its index, which the checkpoint and the marks need.
      sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) ==
          SQLITE_OK)
    (void)watch->own_checkpoint(db, [&] {
      (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    });
  (void)took_another_file();
  sqlite3_close(db);
}

}  // namespace orvan::core
