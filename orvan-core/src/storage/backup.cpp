#include "storage/backup.hpp"

#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "storage/database.hpp"
#include "storage/fingerprint.hpp"
#include "storage/paths.hpp"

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
  auto st = Statement::prepare(db_, "PRAGMA wal_checkpoint(PASSIVE)");
  if (st) (void)st->step();
}

std::expected<BackupInfo, BackupError> Database::backup_to(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  auto fail = [](DbError e) { return std::unexpected(BackupError::database(std::move(e))); };
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 || ::stat(target.c_str(), &st) == 0) {
    return std::unexpected(BackupError::message(
        fmt::format("{} already exists; choose another name rather than writing over a backup",
                    path_text(target))));
  }
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(BackupError::io(ec));
  }
  {
    auto vacuum = statement("VACUUM INTO ?1");
    if (!vacuum) return fail(vacuum.error());
    vacuum->bind(1, lossy_text(engine_path(target)));
    if (auto r = vacuum->run(); !r) return fail(DbError(r.error()));
  }

  std::string taken_at;
  {
    auto copy = Database::open_wherever(target);
    if (!copy) return fail(copy.error());
    // The fingerprint is the copy's own, taken before any stamp: it then describes exactly
    // what the copy holds, even when the source changed after the copy was written.
    auto print = copy->fingerprint();
    if (!print) return fail(print.error());
    auto now = copy->statement("SELECT datetime('now', 'localtime')");
    if (!now) return fail(now.error());
    if (auto r = now->row(); !r) return fail(DbError(r.error()));
    auto text = now->text(0);
    if (!text) return fail(DbError(text.error()));
    taken_at = std::move(*text);
    if (auto r = copy->set_meta("backup_taken_at", taken_at); !r) return fail(r.error());
    if (auto r = copy->set_meta("backup_source", path_text(path_)); !r) return fail(r.error());
    if (auto r = copy->set_meta("backup_source_fingerprint", fingerprint_json(*print)); !r)
      return fail(r.error());
  }

  std::error_code ec;
  auto size = fs::file_size(target, ec);
  if (ec) return std::unexpected(BackupError::io(ec));
  return BackupInfo{target, std::move(taken_at), static_cast<std::uint64_t>(size)};
}

}  // namespace orvan::core
