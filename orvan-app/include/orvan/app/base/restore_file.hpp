#pragma once

// The file side of a staged restore. For a database Books.crv:
//
//   Books.crv.restore-pending        the staged copy, renamed into place when applied
//   Books.crv.restore-marker.json    the marker: {"pending","replaced","source","staged_at",
//                                    "bytes","sha256"}, the last two of the staged copy
//   Books.crv.replaced-N.crv         the replaced database, set aside (never deleted)
//
// Files are made whole under a side name (".part") opened exclusively and without
// following links, synced, renamed into place, and the folder synced; a reader sees the
// old file or the new one, never half of one. Staging copies under the side name first,
// and deletes an earlier marker only once that copy is whole and before it takes the
// staged copy's name, so a marker always describes the staged copy beside it and a stopped
// or failed copy leaves an earlier staged restore as it was; applying checks the copy's
// size and SHA-256 before it takes the database's place.
//
// The marker's paths are never followed: the staged copy's name is worked out from the
// database's own path, and the set-aside name is taken from the marker only when it names
// a replaced copy of this database in its folder.
//
// Applying runs when the database is opened, after its lock file is held.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvan/app/base/progress.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/backup.hpp"

namespace orvan::app::backup {

struct PendingRestore {
  std::string pending;
  std::string replaced;
  std::string source;
  std::string staged_at;  // the backup's own "taken at", empty when it has none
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

// Looks at the staged copy once it is whole on the disk and before any marker names it: the
// very bytes that will take the database's place, whatever has become of the source since.
// A failure refuses the staging; a success may give the backup's own time read from the
// copy, which then stands for `staged_at`.
using StagedCheck = std::function<std::expected<std::optional<std::string>, core::BackupError>(
    const std::filesystem::path& copy, const Progress& progress)>;

// Copies `source` beside `database` as its staged copy and writes the marker. The set-aside
// name is the first free replaced-N from `n` = `seconds` (the clock at staging) upwards.
// Without `check`, `source` is taken as it is. Never touches the database. The bytes done
// are those copied of the source's size (the copy and the check a half each when there is a
// check); a stop fails it as `stopped()`. An earlier staging stays the one applied until the
// new copy, its check and its marker are whole, whatever stops or refuses the staging on the
// way; a refused copy is removed.
std::expected<PendingRestore, core::BackupError> stage_copy(const std::filesystem::path& database,
                                                            const std::filesystem::path& source,
                                                            std::string staged_at,
                                                            std::uint64_t seconds,
                                                            const Progress& progress = {},
                                                            const StagedCheck& check = {});

// The staged restore named by the marker beside `database`, with the names worked out
// from `database`; none when there is none or it cannot be read.
std::optional<PendingRestore> pending_restore(const std::filesystem::path& database);

// Removes the staged copy and the marker; whatever fails is left.
void cancel_pending_restore(const std::filesystem::path& database);

// Applies a staged restore: none when nothing is staged. `seconds` numbers a fresh
// set-aside name when the reserved one is taken by another file.
std::expected<std::optional<AppliedRestore>, core::BackupError> apply_pending_restore(
    const std::filesystem::path& database, std::uint64_t seconds);
std::expected<std::optional<AppliedRestore>, core::BackupError> apply_pending_restore(
    const std::filesystem::path& database);

// Renames a database with its "-wal" and "-shm" companions, companions first; when any of
// them cannot be moved, those moved go back and nothing has moved.
std::expected<void, core::BackupError> move_database(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);
// Removes the "-shm" beside `database`; a "-wal" there is renamed aside, never deleted.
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
