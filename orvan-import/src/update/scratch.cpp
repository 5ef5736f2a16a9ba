/*
 * Keeps a throwaway SQLite database in the temporary folder for as long as one Scratch lives.
 * Opening first sweeps out abandoned working files, then creates, locks and opens a new one; after
 * that callers run SQL through statements cached by text, statements kept by slot, or whole
 * batches. A step of opening or of SQL that fails becomes the same refusal, naming the folder.
 */
#include "orvan/import/update/scratch.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "orvan/import/words.hpp"

namespace orvan::import::update {

namespace fs = std::filesystem;

struct Scratch::Held {
  fs::path folder;
  fs::path path;
  int lock = -1;  // held for the file's life, so that no sweep takes it for left behind
  sqlite3* db = nullptr;
  std::unique_ptr<core::StatementCache> statements;
  std::vector<std::optional<core::Statement>> kept;

  // Statements go before the connection they were prepared on, and the lock goes last, so that the
  // name is gone before a sweep could take the lock. What a failed open never set is skipped.
  ~Held() {
    kept.clear();
    statements.reset();
    if (db) sqlite3_close_v2(db);
    std::error_code ignored;
    if (!path.empty()) fs::remove(path, ignored);
    if (lock >= 0) ::close(lock);
  }
};

namespace {

// TMPDIR when set, else the system's temporary folder, as named to the user.
fs::path temporary_folder() {
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) return dir;
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : folder;
}

constexpr std::string_view scratch_prefix = "orvan-update-";

// Removes the working files a killed or crashed import left in `folder`: this user's, older
// than a minute (one just made may not hold its lock yet), that no one holds.
void sweep_left_behind(const fs::path& folder) {
  std::error_code ec;
  const std::time_t minute_ago = std::time(nullptr) - 60;
  // An unreadable folder sets `ec` and ends the loop quietly; open() goes on without the sweep.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!path.filename().string().starts_with(scratch_prefix)) continue;
    // A symbolic link fails to open here, and a pipe does not block the sweep.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // flock belongs to the open file, not to the process, so a Scratch alive in this same process
    // also keeps its file from being taken.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_mtime < minute_ago && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    ::close(fd);
  }
}

}  // namespace

Scratch::Scratch(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Scratch::Scratch(Scratch&&) noexcept = default;
Scratch& Scratch::operator=(Scratch&&) noexcept = default;
Scratch::~Scratch() = default;

const fs::path& Scratch::path() const { return held_->path; }

ImportError Scratch::failed() const {
  return words::refusal(words::scratch_failed(held_->folder.string()));
}

std::expected<Scratch, ImportError> Scratch::open() {
  auto held = std::make_unique<Held>();
  held->folder = temporary_folder();
  // Built before the steps that can fail, so that each early return runs Held's destructor and
  // clears away what exists so far.
  Scratch scratch(std::move(held));
  sweep_left_behind(scratch.held_->folder);
  std::string name = (scratch.held_->folder / fmt::format("{}XXXXXX", scratch_prefix)).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(scratch.failed());
  scratch.held_->path = name;
  scratch.held_->lock = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(scratch.failed());
  // No create flag is needed: mkostemp left an empty file, which SQLite takes as an empty
  // database.
  if (sqlite3_open_v2(name.c_str(), &scratch.held_->db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    return std::unexpected(scratch.failed());
  scratch.held_->statements = std::make_unique<core::StatementCache>(scratch.held_->db);
  // No journal and no syncs: the file is thrown away, never read after a crash.
  auto made = scratch.execute(fmt::format(
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
      "PRAGMA temp_store = FILE; PRAGMA cache_size = -{}; BEGIN;",
      scratch_cache_kib));
  if (!made) return std::unexpected(std::move(made.error()));
  return scratch;
}

std::expected<core::Statement, ImportError> Scratch::statement(std::string_view sql) const {
  auto taken = held_->statements->take(sql);
  if (!taken) return std::unexpected(failed());
  return std::move(*taken);
}

// `sql` counts only while the slot is empty, so a slot must stand for one text. Growing the list
// may move the statements, so pointers from earlier calls must not be used after a call with a
// higher slot than any before.
std::expected<core::Statement*, ImportError> Scratch::kept(std::size_t slot,
                                                           std::string_view sql) const {
  if (slot >= held_->kept.size()) held_->kept.resize(slot + 1);
  std::optional<core::Statement>& st = held_->kept[slot];
  if (!st) {
    auto prepared = core::Statement::prepare(held_->db, sql);
    if (!prepared) return std::unexpected(failed());
    st.emplace(std::move(*prepared));
  }
  st->reset();
  return &*st;
}

std::expected<void, ImportError> Scratch::execute(std::string_view sql) const {
  if (!core::execute_batch(held_->db, sql)) return std::unexpected(failed());
  return {};
}

}  // namespace orvan::import::update
