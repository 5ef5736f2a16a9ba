#pragma once

// The file side of a staged restore, as far as opening a database needs it (staging,
// listing and examining restore points come with the backups). For a database Books.crv:
//
//   Books.crv.restore-pending        the staged copy, renamed into place when applied
//   Books.crv.restore-marker.json    the marker: {"pending","replaced","source","staged_at"}
//   Books.crv.replaced-N.crv         the replaced database, set aside (never deleted)
//
// Applying runs when the database is opened, after its lock file is held.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json/codec.hpp"
#include "storage/backup.hpp"

namespace orvan::app::backup {

struct PendingRestore {
  std::string pending;
  std::string replaced;
  std::string source;
  std::string staged_at;
  bool operator==(const PendingRestore&) const = default;
};

// What applying did; the opening reports it to the page as "restore".
struct AppliedRestore {
  std::string restored_from;
  std::optional<std::string> previous_database;
  bool other_database = false;
  bool operator==(const AppliedRestore&) const = default;
};

// The database's folder and its file name, a dot and `suffix`.
std::filesystem::path sidecar(const std::filesystem::path& database, std::string_view suffix);
std::filesystem::path replaced_path(const std::filesystem::path& database, std::uint64_t n);

// The staged restore named by the marker beside `database`; none when there is none or it
// cannot be read.
std::optional<PendingRestore> pending_restore(const std::filesystem::path& database);

// Applies a staged restore: none when nothing is staged.
std::expected<std::optional<AppliedRestore>, core::BackupError> apply_pending_restore(
    const std::filesystem::path& database);

// Renames a database with its "-wal" and "-shm" companions.
std::expected<void, core::BackupError> move_database(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);
void discard_journals(const std::filesystem::path& database);

bool is_replaced_copy(const std::filesystem::path& path);
// A copy the program set aside itself: one a restore replaced, or an upgrade copy.
bool is_set_aside(const std::filesystem::path& path);

}  // namespace orvan::app::backup

namespace orvan::json {

template <>
struct Describe<app::backup::PendingRestore> {
  static constexpr std::string_view expecting = "struct PendingRestore";
  static constexpr auto members =
      std::make_tuple(required("pending", &app::backup::PendingRestore::pending),
                      required("replaced", &app::backup::PendingRestore::replaced),
                      required("source", &app::backup::PendingRestore::source),
                      required("staged_at", &app::backup::PendingRestore::staged_at));
};

template <>
struct Describe<app::backup::AppliedRestore> {
  static constexpr std::string_view expecting = "struct RestoreApplied";
  static constexpr auto members = std::make_tuple(
      required("restored_from", &app::backup::AppliedRestore::restored_from),
      optional("previous_database", &app::backup::AppliedRestore::previous_database),
      required("other_database", &app::backup::AppliedRestore::other_database));
};

}  // namespace orvan::json
