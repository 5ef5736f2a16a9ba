#include "orvan/core/storage/backup.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "orvan/core/base/random.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/fingerprint.hpp"
#include "orvan/core/storage/paths.hpp"
#include "storage/file_watch.hpp"

namespace orvan::core {

std::string BackupError::text() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Io>)
          return fmt::format("io: {}", k.message);
        else if constexpr (std::is_same_v<K, Database>)
          return fmt::format("database: {}", k.error.text());
        else if constexpr (std::is_same_v<K, Json>)
          return fmt::format("json: {}", k.message);
        else
          return k.text;
      },
      kind);
}

void Database::checkpoint() {
  (void)checkpoint_watched(db_, [&] {
    (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  });
}

namespace {

// A name beside `target` that nothing holds yet, for the copy while it is written.
std::filesystem::path partial_beside(const std::filesystem::path& target) {
  struct stat st {};
  while (true) {
    std::filesystem::path partial = target;
    partial += ".partial-" + random_hex(4);
    // The name SQLite will write to, so that every later step meets the same file.
    partial = lossy_text(engine_path(partial));
    if (::lstat(partial.c_str(), &st) != 0) return partial;
  }
}

void remove_copy(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    (void)::unlink((file.native() + suffix).c_str());
  }
}

// Flushes a file to the disk; 0 or the errno.
int sync_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return file_calls().fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

void discard_journals(const std::filesystem::path& database) {
  (void)::unlink((database.native() + "-shm").c_str());
  (void)set_log_aside(database.native() + "-wal");
}

std::optional<std::filesystem::path> set_log_aside(const std::filesystem::path& log) {
  struct stat st {};
  if (::lstat(log.c_str(), &st) != 0) return std::nullopt;
  // An empty log holds nothing; any other is kept under a name of its own.
  if (st.st_size == 0) {
    (void)::unlink(log.c_str());
    return std::nullopt;
  }
  for (int i = 1; i < 1000; ++i) {
    std::filesystem::path kept = fmt::format("{}.kept-{}", log.native(), i);
    const std::error_code ec = rename_if_free(log, kept);
    if (!ec) return kept;
    if (ec.value() != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<BackupInfo, BackupError> Database::backup_to(const std::filesystem::path& target,
                                                           const SourcePrint* source) {
  namespace fs = std::filesystem;
  auto fail = [](DbError e) { return std::unexpected(BackupError::database(std::move(e))); };
  auto taken = [&] {
    return std::unexpected(BackupError::message(
        fmt::format("{} already exists; choose another name rather than writing over a backup",
                    path_text(target)),
        Said("backup.targetExists", {{"path", path_text(target)}})));
  };
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 || ::stat(target.c_str(), &st) == 0) return taken();
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    if (std::error_code ec = make_folders(parent))
      return std::unexpected(BackupError::io(ec, parent));
  }

  // The copy is written and stamped under a name of its own and takes the target's name
  // only when complete: a copy that fails half-way (a full disk) leaves nothing behind
  // that a second try would take for a backup.
  const fs::path partial = partial_beside(target);
  auto written = [&]() -> std::expected<std::string, BackupError> {
    {
      auto vacuum = statement("VACUUM INTO ?1");
      if (!vacuum) return fail(vacuum.error());
      vacuum->bind(1, partial.native());
      if (auto r = vacuum->run(); !r) {
        // A copy that cannot even be made (a read-only disk, no permission) is the
        // folder's failure, told as such.
        if (const int e = sqlite3_system_errno(db_); r.error().code == SQLITE_CANTOPEN && e != 0)
          return std::unexpected(BackupError::io({e, std::generic_category()}, target));
        return fail(DbError(r.error()));
      }
    }
    // Nothing committed since the caller's fingerprint: the copy holds what it describes.
    std::optional<Fingerprint> known;
    if (source) {
      if (auto now = data_version(); now && *now == source->data_version) known = source->print;
    }
    // The owner's alone before anything else opens it; its log and stamps follow the
    // file's permissions. (The snapshot folder is the owner's alone from the start.)
    if (::chmod(partial.c_str(), 0600) != 0)
      return std::unexpected(BackupError::io({errno, std::generic_category()}, target));
    auto copy = Database::open_wherever(partial);
    if (!copy) return fail(copy.error());
    // The fingerprint describes exactly what the copy holds, even when the source changed
    // after its fingerprint was taken: then it is the copy's own, taken before any stamp.
    auto print = known ? DbResult<Fingerprint>(std::move(*known)) : copy->fingerprint();
    if (!print) return fail(print.error());
    auto now = copy->statement("SELECT datetime('now', 'localtime')");
    if (!now) return fail(now.error());
    if (auto r = now->row(); !r) return fail(DbError(r.error()));
    auto text = now->text(0);
    if (!text) return fail(DbError(text.error()));
    if (auto r = copy->set_meta("backup_taken_at", *text); !r) return fail(r.error());
    if (auto r = copy->set_meta("backup_source", path_text(path_)); !r) return fail(r.error());
    if (auto r = copy->set_meta("backup_source_fingerprint", fingerprint_json(*print)); !r)
      return fail(r.error());
    // The stamps go into the file itself before it is renamed: only the file is renamed.
    auto folded = copy->statement("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!folded) return fail(folded.error());
    if (auto r = folded->row(); !r) return fail(DbError(r.error()));
    auto busy = folded->integer(0);
    if (!busy) return fail(DbError(busy.error()));
    if (*busy != 0) return fail(DbError::invalid("the copy's log could not be folded into it"));
    return std::move(*text);
  }();
  if (!written) {
    remove_copy(partial);
    return std::unexpected(std::move(written.error()));
  }
  // Closed with an empty log: what SQLite may leave of it beside the copy is not needed.
  for (const char* suffix : {"-wal", "-shm"}) (void)::unlink((partial.native() + suffix).c_str());
  // On disk before it takes the name: after a crash a name is a whole copy or nothing.
  if (int e = sync_file(partial); e != 0) {
    remove_copy(partial);
    return std::unexpected(BackupError::io(std::error_code(e, std::generic_category()), target));
  }
  if (std::error_code e = rename_if_free(partial, target)) {
    remove_copy(partial);
    if (e.value() == EEXIST) return taken();
    return std::unexpected(BackupError::io(e, target));
  }
  if (std::error_code e = sync_folder_of(target)) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return std::unexpected(BackupError::io(e, folder));
  }

  std::error_code ec;
  auto size = fs::file_size(target, ec);
  if (ec) return std::unexpected(BackupError::io(ec, target));
  return BackupInfo{target, std::move(*written), static_cast<std::uint64_t>(size)};
}

}  // namespace orvan::core
