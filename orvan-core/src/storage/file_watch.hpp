#pragma once

// Whether a database file is still the one a connection opened, as SQLite left it. Another
// program may rename a file over it (SQLite then goes on writing into the file it holds,
// which no name reaches) or write other bytes into it (SQLite's log, beside it, then
// describes pages of another database, and a checkpoint mixes the two).
//
// The identity: a writing connection notes the device and inode its path named at opening.
// While one is open, every later connection the process opens at that path (through any
// road: SQLite's own opening goes through `held_opens`) is checked right after SQLite opened
// the file and before it reads a page: a connection that reached another file is closed and
// refused, so it never takes up the log and index beside the path, which are the held
// file's.
//
// The writing connections to one file note together what they last saw of it: its size,
// modification time and header (its first 100 bytes, read through the connection's own
// descriptor: closing another descriptor of the file would drop SQLite's locks), and the
// log's shared index. In WAL mode SQLite writes the file itself only when it checkpoints,
// whichever connection of whichever program runs it, and a checkpoint marks in the index
// the frames it is about to copy before it writes a page, then the frames copied; the log
// starts over (new salts) only once all of it is in the file. A file that changed while
// the index shows no checkpoint was written by something other than SQLite; a file whose
// header is neither the one seen before nor one the log's committed frames hold for page 1
// was too. Each look is a stat, two small reads and, when the file changed, a read of the
// log's new frame headers.
//
// Once the path names another file, or the file was written by another program, the log
// and index stop standing beside the path where the file there now would take them up:
// the log is emptied into the held file through the connection that holds it and removed,
// or, when it cannot be emptied (or the file is no longer whole), renamed aside.

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvan/core/storage/file_state.hpp"

namespace orvan::core {

struct FileMark {
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::array<unsigned char, 100> header{};
  bool operator==(const FileMark&) const = default;
};

using Header = std::array<unsigned char, 100>;

// What the log's shared index says of the log and its checkpoints.
struct LogMark {
  std::uint32_t salt[2] = {0, 0};
  std::uint32_t frames = 0;     // committed frames in the log
  std::uint32_t copied = 0;     // of them, copied into the file
  std::uint32_t attempted = 0;  // marked by a checkpoint before it copies
  bool settled = true;          // the index's two copies of its header agreed
  bool operator==(const LogMark&) const = default;
};

// What the process's connections to one file last saw of it, shared by them all: a
// checkpoint one of them runs is no change for the others.
struct SeenFile {
  std::mutex mutex;
  FileMark file;
  LogMark log;
  // Page 1 as the file holds it before any frame of the log's present round is copied,
  // and the versions of page 1 the round's committed frames hold after those copied when
  // last seen, by frame: a checkpoint that copied up to a frame leaves the latest of them
  // up to it in the file.
  Header base{};
  std::vector<std::pair<std::uint32_t, Header>> versions;
  std::uint32_t scanned = 0;  // frames of the log read, in the round of these salts
  std::uint32_t scanned_salt[2] = {0, 0};
  std::atomic<bool> rewritten{false};  // read without the lock as connections open
  bool let_go = false;  // the log and index beside the path were removed or set aside

  // Page 1 once the frames up to `frame` are copied.
  const Header& page_one_at(std::uint32_t frame) const;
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
  std::pair<dev_t, ino_t> id() const { return {device_, inode_}; }
  bool rewritten() const { return seen_->rewritten; }
  // Looked at through `db`, the connection it watches: `queries` when statements may run on
  // it (not from inside a commit). A file found replaced or rewritten has its log let go.
  FileState state(sqlite3* db, bool queries = true);
  // Runs `checkpoint` through `db`, a connection to the file, unless the file is no longer
  // the one opened there, as SQLite left it (then false).
  bool own_checkpoint(sqlite3* db, const std::function<void()>& checkpoint, bool queries = true);

  Journals journals;  // as first seen beside the path
  // Notes the log and index beside the path that are not noted yet.
  void note_journals();

 private:
  enum class Judged { own, suspect, not_now };

  const std::string path_;
  const dev_t device_;
  const ino_t inode_;
  std::shared_ptr<SeenFile> seen_;

  FileState state_locked(sqlite3* db, bool queries);
  Judged judge(sqlite3* db, const FileMark& file, const LogMark& log, bool queries);
  void let_go_locked(sqlite3* db, FileState state);
};

// Registers the file layer that checks later connections against the files held open;
// done once, before any connection of the process (see database.cpp).
bool held_opens();
// Whether the last connection this thread opened was refused for reaching another file
// than the one the process holds open at that path; asking clears it.
bool took_another_file();

// Watches the file that `db`, a writing connection, has just opened, from now until
// `unwatch`, and runs its checkpoints after long commits; nothing when the path cannot be
// looked at.
void watch(sqlite3* db);
Journals unwatch(sqlite3* db);
// The log and index beside the path, when still those noted: removed, the log renamed
// aside under a name of its own instead when `keep_log` (its pages are not in the file).
void leave_journals(const Journals& journals, bool keep_log);
// The state of the file `db` watches; `own` when it watches none.
FileState watched_state(sqlite3* db);
// `WatchedFile::own_checkpoint` of the file `db` watches; the checkpoint alone when none.
bool checkpoint_watched(sqlite3* db, const std::function<void()>& checkpoint);

// The file of `db` was opened again for a window: what SQLite found of it before is gone.
void opened_again(sqlite3* db);

// A commit that leaves this many pages in the log is followed by a checkpoint.
inline constexpr int checkpoint_pages = 200;

}  // namespace orvan::core
