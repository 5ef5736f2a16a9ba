#pragma once

// Snapshot copies of a database and which of them are kept. For the database Books.crv the
// copies are named "Books-{stamp}.crv" in the snapshot folder (by default "Books Backups"
// beside the database), the stamp being the local time the copy was started,
// YYYYMMDD-HHMMSS, with a clash suffix -02 … -99 when that name is taken. A snapshot
// folder may hold the copies of several databases and other files: only names of exactly
// this form are this database's, so "Books-2-20250314-093005.crv" is not a copy of Books.
//
// Retention keeps the newest `keep_recent` copies and the newest copy of each of the
// `keep_days` most recent days on which copies exist (local dates, not periods of 24
// hours). Offsite copies are named and kept by the same rules.
//
// Nothing here opens a database or takes a lock; listings may see a copy still being
// written or miss one being deleted.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/storage/backup.hpp"

namespace orvan::app::backup {

using core::BackupError;

struct Snapshot {
  std::filesystem::path path;  // local: folder / name; offsite: the object's key
  std::string stamp;           // 15 or 18 characters
  std::uint64_t bytes = 0;
  // The eight-digit local date of the stamp.
  std::string day() const;
  bool operator==(const Snapshot&) const = default;
};

// YYYYMMDD-HHMMSS or YYYYMMDD-HHMMSS-NN, ASCII digits only; the digits are not judged.
bool is_stamp(std::string_view text);

// The database file's name without its last extension ("database" without a file name);
// bytes that are not UTF-8 are replaced.
std::string snapshot_stem(const std::filesystem::path& database);

// "{stem}-{stamp}.crv", with "-{clash:02}" after the stamp for clash 2 … 99.
std::string snapshot_name(std::string_view stem, std::string_view stamp, int clash = 1);

// The stamp in `name` when it is a snapshot name of `stem`, else none.
std::optional<std::string> stamp_in(std::string_view name, std::string_view stem);

// The first of the plain and the -02 … -99 names that nothing holds; none when all are
// taken.
std::optional<std::filesystem::path> free_name(const std::filesystem::path& folder,
                                               std::string_view stem, std::string_view stamp);

// Oldest first: by the stamps' bytes, a stamp before its clash forms; stable.
void sort_oldest_first(std::vector<Snapshot>& snapshots);

// The local copies of the database with `stem`, oldest first; an unreadable folder gives
// none. A folder or a link with a fitting name is listed too.
std::vector<Snapshot> list_snapshots(const std::filesystem::path& folder, std::string_view stem);

// The copies the retention rule keeps, oldest first; `snapshots` must be oldest first.
std::vector<const Snapshot*> keepers(const std::vector<Snapshot>& snapshots,
                                     std::uint32_t keep_recent, std::uint32_t keep_days);

// Deletes the local copies that are not kept and gives their paths, oldest first. The first
// deletion that fails ends it as `Io`; those deleted before stay deleted.
std::expected<std::vector<std::filesystem::path>, BackupError> prune(
    const std::filesystem::path& folder, std::string_view stem, std::uint32_t keep_recent,
    std::uint32_t keep_days);

// Deletes what a copy killed half-way left behind: a snapshot name of `stem` followed by
// ".partial-" and eight hex digits (with the journals SQLite keeps beside it). Only one
// runner works for a database at a time, so such a file is no copy in progress. Gives the
// number deleted; failures are skipped.
std::size_t discard_unfinished(const std::filesystem::path& folder, std::string_view stem);

using DeleteObject = std::function<std::expected<void, std::string>(const std::string& key)>;

// The same for offsite copies (`snapshots` oldest first): the deleted keys, or the first
// deletion's failure.
std::expected<std::vector<std::string>, std::string> prune_remote(
    const DeleteObject& remove, const std::vector<Snapshot>& snapshots,
    std::uint32_t keep_recent, std::uint32_t keep_days);

}  // namespace orvan::app::backup
