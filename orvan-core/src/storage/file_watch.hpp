#pragma once

// Whether a database file is still the one a connection opened, as SQLite left it. Another
// program may rename a file over it (SQLite then goes on writing into the file it holds,
// which no name reaches) or write other bytes into it (SQLite's log, beside it, then
// describes pages of another database, and a checkpoint mixes the two).
//
// A writing connection notes the device and inode its path named at opening; the process's
// writing connections to that file note together the file's size, modification time and
// header (its first 100 bytes, read through the
// connection's own descriptor: closing another descriptor of the file would drop SQLite's
// locks). In WAL mode SQLite writes the file itself only when it checkpoints, and every
// checkpoint, whichever connection of whichever program runs it, moves the log's marks in
// the shared index beside it (the frames copied into the file, and the log's salt when it
// starts over). A file whose own marks moved while the log's did not was written by
// something other than SQLite. Each look is a stat and two small reads.

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>

#include "orvan/core/storage/file_state.hpp"

namespace orvan::core {

struct FileMark {
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::array<unsigned char, 100> header{};
  bool operator==(const FileMark&) const = default;
};

// What the log's shared index says of checkpoints: the frames copied into the file, and
// the log's two salts.
struct LogMark {
  std::uint32_t copied = 0;
  std::uint32_t salt[2] = {0, 0};
  bool operator==(const LogMark&) const = default;
};

// What the process's connections to one file last saw of it, shared by them all: a
// checkpoint one of them runs is no change for the others.
struct SeenFile {
  std::mutex mutex;
  FileMark file;
  LogMark log;
  bool rewritten = false;
  int checkpointing = 0;  // own checkpoints under way: the file is between two marks
};

// The log and its index as a watch first saw them beside the path.
struct Journals {
  std::string path;  // the database's
  std::optional<std::pair<dev_t, ino_t>> log, index;
};

class WatchedFile {
 public:
  WatchedFile(std::string path, dev_t device, ino_t inode, std::shared_ptr<SeenFile> seen);

  const std::string& path() const { return path_; }
  bool at(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }
  // Looked at through `db`, the connection it watches. Once rewritten, always rewritten.
  FileState state(sqlite3* db);
  // Runs `checkpoint` through `db`, a connection to the file, unless the file was
  // rewritten (then false); the file's marks are noted after it.
  bool own_checkpoint(sqlite3* db, const std::function<void()>& checkpoint);

  Journals journals;  // as first seen beside the path

 private:
  const std::string path_;
  const dev_t device_;
  const ino_t inode_;
  std::shared_ptr<SeenFile> seen_;

  FileState state_locked(sqlite3* db);
};

// Watches the file that `db`, a writing connection, has just opened at `path`, from now
// until `unwatch`, and runs its checkpoints after long commits; nothing when the path
// cannot be looked at.
void watch(sqlite3* db, const std::filesystem::path& path);
Journals unwatch(sqlite3* db);
// After the last connection closed on a file that is no longer at its path: its log and
// index, when still beside the path, would be taken up by the file there now. They go, the
// log set aside under a name of its own when its pages are not in the file (`keep_log`).
void leave_journals(const Journals& journals, bool keep_log);
// The state of the file `db` watches; `own` when it watches none.
FileState watched_state(sqlite3* db);
// `WatchedFile::own_checkpoint` of the file `db` watches; the checkpoint alone when none.
bool checkpoint_watched(sqlite3* db, const std::function<void()>& checkpoint);
// Whether a connection of the process holds a file that `path` named when it was opened
// and names no longer: a connection opened there now would take up the other's log.
bool taken_over(const std::filesystem::path& path);

// A commit that leaves this many pages in the log is followed by a checkpoint.
inline constexpr int checkpoint_pages = 200;

}  // namespace orvan::core
