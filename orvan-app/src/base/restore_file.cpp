#include "orvan/app/base/restore_file.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "orvan/app/base/clock.hpp"
#include "orvan/app/base/file_paths.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/base/sha256.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "orvan/core/storage/migration.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/replace_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::backup {

namespace {

namespace fs = std::filesystem;

// The marker on disk: the staged restore and what its staged copy must be.
struct RestoreMarker {
  std::string pending;
  std::string replaced;
  std::string source;
  std::string staged_at;
  std::uint64_t bytes = 0;
  std::string sha256;
};

}  // namespace
}  // namespace orvan::app::backup

namespace orvan::json {
template <>
struct Describe<app::backup::RestoreMarker> {
  static constexpr std::string_view expecting = "struct PendingRestore";
  static constexpr auto members =
      std::make_tuple(required("pending", &app::backup::RestoreMarker::pending),
                      required("replaced", &app::backup::RestoreMarker::replaced),
                      required("source", &app::backup::RestoreMarker::source),
                      required("staged_at", &app::backup::RestoreMarker::staged_at),
                      required("bytes", &app::backup::RestoreMarker::bytes),
                      required("sha256", &app::backup::RestoreMarker::sha256));
};
}  // namespace orvan::json

namespace orvan::app::backup {

namespace {

constexpr std::string_view marker_suffix = "restore-marker.json";
constexpr std::string_view pending_suffix = "restore-pending";

// Something is there, a link included (a link never counts as free).
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  return fs::path(p.native() + std::string(suffix));
}

// Where a staged copy is written before it takes its name.
fs::path side_of(const fs::path& pending) { return with_suffix(pending, ".part"); }

std::error_code last_error() { return {errno, std::generic_category()}; }

core::BackupError io_error(const std::error_code& ec, const fs::path& path) {
  return core::BackupError::io(ec, path);
}

fs::path folder_of(const fs::path& p) {
  const fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes the folder's entries (renames, new and removed names) last. Every caller has
// already moved its names, so a folder that will not flush changes nothing it reports.
void try_sync_folder_of(const fs::path& file) { (void)core::sync_folder_of(file); }

int rename_call(const fs::path& from, const fs::path& to, unsigned flags) {
  return core::file_calls().rename(from.c_str(), to.c_str(), flags);
}

struct Digest {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// The written bytes a copy hands to the disk at a time. Syncing a whole large copy at its end
// takes seconds (2.3 s for 1 GB here), with the report at its end and no stop heard; syncing
// every stretch stops the copy while the disk writes it. So the write-out of each stretch is
// started as soon as it is written and waited for one stretch later, the disk writing while
// the next is read, and the caller's one fsync at the end finds little left to write.
constexpr std::uint64_t write_out_every = 8 << 20;

// Reads `in` to its end into the digest, writing each block to `out` when it is open (and
// handing it to the disk as it goes) and telling `copied` the bytes so far; a stop asked of
// `progress` ends it as "cancelled". A failed write-out ends it with its error.
std::expected<Digest, std::error_code> stream(int in, int out, const Progress& progress = {},
                                              Reporter* copied = nullptr) {
  core::Sha256 sum;
  std::vector<char> block(1 << 20);
  Digest digest;
  std::uint64_t started = 0;  // the bytes whose write-out has been started
  std::uint64_t written = 0;  // the bytes known to be on the disk
  while (true) {
    if (progress.stopped())
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    sum.add(block.data(), static_cast<std::size_t>(n));
    digest.bytes += static_cast<std::uint64_t>(n);
    for (ssize_t done = 0; out >= 0 && done < n;) {
      const ssize_t w =
          core::file_calls().write(out, block.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      done += w;
    }
    if (out >= 0 && digest.bytes - started >= write_out_every) {
      auto range = [&](std::uint64_t from, std::uint64_t to, unsigned flags) {
        return core::file_calls().sync_range(out, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                             flags);
      };
      if (range(started, digest.bytes, SYNC_FILE_RANGE_WRITE) != 0) return std::unexpected(last_error());
      if (written < started &&
          range(written, started,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return std::unexpected(last_error());
      written = started;
      started = digest.bytes;
    }
    if (copied != nullptr) copied->at(digest.bytes);
  }
  digest.sha256 = sum.finish_hex();
  return digest;
}

std::expected<Digest, std::error_code> digest_of(const fs::path& path) {
  const core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(last_error());
  return stream(file.get(), -1);
}

// Makes `target` whole: `fill` writes a side file opened exclusively, which is synced,
// renamed over `target`, and the folder synced. A failed side file goes.
std::error_code write_whole(const fs::path& target, mode_t mode,
                            const std::function<std::error_code(int)>& fill) {
  // Only a stopped earlier attempt leaves the side file; the lock keeps other writers away.
  auto side = core::SideFile::create(target, {.side = with_suffix(target, ".part"), .mode = mode});
  if (!side) return side.error();
  if (std::error_code ec = fill(side->fd())) return ec;
  return side->place();
}

std::error_code write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = core::file_calls().write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Two-space indentation, one member a line, no line break after the brace.
std::string marker_text(const RestoreMarker& m) {
  return fmt::format(
      "{{\n  \"pending\": {},\n  \"replaced\": {},\n  \"source\": {},\n  \"staged_at\": {},\n"
      "  \"bytes\": {},\n  \"sha256\": {}\n}}",
      json::string_json(m.pending), json::string_json(m.replaced), json::string_json(m.source),
      json::string_json(m.staged_at), m.bytes, json::string_json(m.sha256));
}

std::error_code write_marker(const fs::path& database, const RestoreMarker& m) {
  const std::string text = marker_text(m);
  return write_whole(sidecar(database, marker_suffix), 0600,
                     [&](int fd) { return write_text(fd, text); });
}

// The number of `name` when it is a set-aside name of this very database, in its folder.
std::optional<std::uint64_t> own_replaced_number(const fs::path& database, const fs::path& name) {
  const std::string file = name.filename().native();
  const std::string prefix = database.filename().native() + ".replaced-";
  if (!file.starts_with(prefix) || !file.ends_with(".crv")) return std::nullopt;
  const std::string_view digits =
      std::string_view(file).substr(prefix.size(), file.size() - prefix.size() - 4);
  std::uint64_t n = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || err != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  if (!same_components(replaced_path(database, n), name)) return std::nullopt;
  return n;
}

// The first set-aside number from `n` whose name and log name are both free.
std::uint64_t free_number(const fs::path& database, std::uint64_t n) {
  while (present(replaced_path(database, n)) ||
         present(with_suffix(replaced_path(database, n), "-wal")))
    ++n;
  return n;
}

std::optional<RestoreMarker> read_marker(const fs::path& database) {
  auto text = read_whole_file(sidecar(database, marker_suffix));
  if (!text) return std::nullopt;
  auto parsed = json::from_text<RestoreMarker>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Folds the write-ahead log into the file, so the set-aside copy holds its newest commits
// in itself; a file that cannot be opened or folded is moved with its log all the same.
void fold_log(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(core::engine_path(database).c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    (void)sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

core::BackupError left_as_it_was(const fs::path& database) {
  return core::BackupError::message(
      fmt::format("the restore could not be completed, and {} has been left as it was",
                  core::path_text(database)),
      core::Said("backup.restoreIncomplete", {{"path", core::path_text(database)}}));
}

}  // namespace

fs::path sidecar(const fs::path& database, std::string_view suffix) {
  const fs::path name = database.filename();
  const std::string base = name.empty() ? std::string(".") : name.native();
  return database.parent_path() / (base + "." + std::string(suffix));
}

fs::path replaced_path(const fs::path& database, std::uint64_t n) {
  return sidecar(database, fmt::format("replaced-{}.crv", n));
}

std::expected<PendingRestore, core::BackupError> stage_copy(const fs::path& database,
                                                            const fs::path& source,
                                                            std::string staged_at,
                                                            std::uint64_t seconds,
                                                            const Progress& progress,
                                                            const StagedCheck& check) {
  if (!is_utf8(database.native()) || !is_utf8(source.native()))
    return std::unexpected(
        core::BackupError{core::BackupError::Json{"path contains invalid UTF-8 characters"}});
  const fs::path marker = sidecar(database, marker_suffix);
  const fs::path pending = sidecar(database, pending_suffix);

  const std::uint64_t n = free_number(database, seconds);
  const core::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(io_error(last_error(), source));
  struct stat source_stat {};
  const std::uint64_t size =
      ::fstat(in.get(), &source_stat) == 0 ? static_cast<std::uint64_t>(source_stat.st_size) : 0;
  struct stat db_stat {};
  const mode_t mode = ::stat(database.c_str(), &db_stat) == 0 ? (db_stat.st_mode & 0777) : 0600;
  const Progress copying = check ? progress.within(0, 0.5) : progress;
  Reporter copied(copying, size);
  // The new copy is made whole beside the earlier one, under its side name; the earlier
  // staging stays what is applied until the marker names the new copy, and from then on
  // applying finds the new copy under either name (see `apply_pending_restore`).
  auto side = core::SideFile::create(pending, {.side = side_of(pending), .mode = mode});
  if (!side) return std::unexpected(io_error(side.error(), pending));
  auto streamed = stream(in.get(), side->fd(), progress, &copied);
  if (!streamed && streamed.error() == std::errc::operation_canceled)
    return std::unexpected(stopped());
  if (!streamed) return std::unexpected(io_error(streamed.error(), pending));
  if (core::file_calls().fsync(side->fd()) != 0)
    return std::unexpected(io_error(last_error(), pending));
  if (check) {
    auto checked = check(side->path(), progress.within(0.5, 1));
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (*checked) staged_at = std::move(**checked);
  }

  PendingRestore staged{core::path_text(pending), core::path_text(replaced_path(database, n)),
                        core::path_text(source), std::move(staged_at)};
  const RestoreMarker m{staged.pending,   staged.replaced, staged.source,
                        staged.staged_at, streamed->bytes, streamed->sha256};
  const std::optional<std::string> earlier = read_whole_file(marker);
  if (std::error_code ec = write_marker(database, m)) return std::unexpected(io_error(ec, marker));
  if (std::error_code ec = side->place()) {
    // The new copy is gone: the earlier marker goes back, or none when there was none.
    if (earlier)
      (void)write_whole(marker, 0600, [&](int fd) { return write_text(fd, *earlier); });
    else
      (void)::unlink(marker.c_str());
    return std::unexpected(io_error(ec, pending));
  }
  return staged;
}

std::optional<PendingRestore> pending_restore(const fs::path& database) {
  auto m = read_marker(database);
  if (!m) return std::nullopt;
  const auto n = own_replaced_number(database, m->replaced);
  return PendingRestore{
      core::path_text(sidecar(database, pending_suffix)),
      core::path_text(replaced_path(database, n ? *n : free_number(database, unix_seconds()))),
      std::move(m->source), std::move(m->staged_at)};
}

void cancel_pending_restore(const fs::path& database) {
  // The marker first: a stop in between leaves a copy that nothing applies.
  (void)::unlink(sidecar(database, marker_suffix).c_str());
  (void)::unlink(sidecar(database, pending_suffix).c_str());
  (void)::unlink(side_of(sidecar(database, pending_suffix)).c_str());
  try_sync_folder_of(database);
}

std::expected<void, core::BackupError> move_database(const fs::path& from, const fs::path& to) {
  std::vector<std::string_view> moved;
  auto put_back = [&] {
    for (std::string_view s : moved) (void)rename_call(with_suffix(to, s), with_suffix(from, s), 0);
  };
  // The companions go first: a stop in between leaves the database whole where it was.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    if (!present(with_suffix(from, suffix))) continue;
    // A log already at the new name came with an earlier move that stopped halfway; an
    // empty one here adds nothing, and another is never written over.
    struct stat st {};
    if (suffix == "-wal" && present(with_suffix(to, suffix)) &&
        ::lstat(with_suffix(from, suffix).c_str(), &st) == 0 && st.st_size == 0) {
      (void)::unlink(with_suffix(from, suffix).c_str());
      continue;
    }
    std::error_code ec;
    if (suffix == "-wal")
      ec = core::rename_if_free(with_suffix(from, suffix), with_suffix(to, suffix));
    else if (rename_call(with_suffix(from, suffix), with_suffix(to, suffix), 0) != 0)
      ec = last_error();
    if (ec) {
      put_back();
      return std::unexpected(io_error(ec, from));
    }
    moved.push_back(suffix);
  }
  if (const std::error_code ec = core::rename_if_free(from, to)) {
    put_back();
    return std::unexpected(io_error(ec, from));
  }
  try_sync_folder_of(to);
  if (!same_components(folder_of(from), folder_of(to))) try_sync_folder_of(from);
  return {};
}

void discard_journals(const fs::path& database) { core::discard_journals(database); }

std::expected<std::optional<AppliedRestore>, core::BackupError> apply_pending_restore(
    const fs::path& database, std::uint64_t seconds) {
  const fs::path pending = sidecar(database, pending_suffix);
  const fs::path side = side_of(pending);
  const fs::path marker = sidecar(database, marker_suffix);
  // A marker is written whole through its side file: one found here was never written.
  (void)::unlink(with_suffix(marker, ".part").c_str());
  auto staged = read_marker(database);
  if (!staged) {
    // A copy that a stopped staging left under its side name was never staged.
    (void)::unlink(side.c_str());
    return std::optional<AppliedRestore>{};
  }
  const auto reserved = own_replaced_number(database, staged->replaced);
  std::optional<fs::path> replaced;
  if (reserved) replaced = replaced_path(database, *reserved);

  // Only the very copy that was staged takes the database's place: a staging stopped
  // after its marker was written left it under its side name.
  auto is_staged = [&](const fs::path& file) {
    if (!present(file)) return false;
    auto digest = digest_of(file);
    return digest && digest->bytes == staged->bytes && digest->sha256 == staged->sha256;
  };
  fs::path copy = pending;
  bool usable = is_staged(pending);
  if (!usable && is_staged(side)) {
    copy = side;
    usable = true;
  } else {
    (void)::unlink(side.c_str());
  }

  if (usable && present(database)) {
    if (!replaced || present(*replaced)) {
      // The reserved name is not this database's or another file holds it: a fresh one,
      // in the marker before anything moves, so a stop after the move finds it.
      const std::uint64_t n =
          free_number(database, std::max(seconds, reserved ? *reserved + 1 : 0));
      replaced = replaced_path(database, n);
      staged->replaced = core::path_text(*replaced);
      if (std::error_code ec = write_marker(database, *staged))
        return std::unexpected(io_error(ec, marker));
    }
    fold_log(database);
    if (auto moved = move_database(database, *replaced); !moved)
      return std::unexpected(moved.error());
  }

  std::optional<std::string> previous;
  if (replaced && present(*replaced)) previous = core::path_text(*replaced);
  bool restored = false;
  if (usable) {
    if (rename_call(copy, database, 0) != 0) {
      const std::error_code ec = last_error();
      // The database goes back where it was, so the user is left with it and the restore
      // still staged, not with neither.
      if (previous && !present(database)) (void)move_database(*replaced, database);
      return std::unexpected(io_error(ec, database));
    }
    // The earlier staging's copy, when the new one came from its side name.
    if (copy != pending) (void)::unlink(pending.c_str());
    try_sync_folder_of(database);
    discard_journals(database);
    restored = true;
  }

  if (present(database) && (restored || previous)) {
    bool other = false;
    if (previous) {
      other = core::carry_database_id(*replaced, database);
      core::carry_id_marks(*replaced, database);
    }
    (void)::unlink(marker.c_str());
    try_sync_folder_of(marker);
    return AppliedRestore{staged->source, std::move(previous), other};
  }
  if (!present(database) && previous) {
    if (auto back = move_database(*replaced, database); !back) return std::unexpected(back.error());
  }
  (void)::unlink(marker.c_str());
  try_sync_folder_of(marker);
  return std::unexpected(left_as_it_was(database));
}

std::expected<std::optional<AppliedRestore>, core::BackupError> apply_pending_restore(
    const fs::path& database) {
  return apply_pending_restore(database, unix_seconds());
}

bool is_replaced_copy(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_utf8(name)) return false;
  const auto at = name.rfind(".replaced-");
  if (at == std::string::npos || at == 0) return false;
  return own_replaced_number(path.parent_path() / name.substr(0, at), path).has_value();
}

bool is_set_aside(const fs::path& path) {
  return is_replaced_copy(path) || core::is_upgrade_copy(path);
}

}  // namespace orvan::app::backup
