/*
 * Names snapshot files, finds them again by name and decides which ones to delete. A name is the
 * database's stem, a stamp and the extension, and the stamp's text order is its time order, so
 * sorting and the choice of what to keep need no file times. Listing yields snapshots oldest
 * first; keepers relies on that order, and the local and remote pruning both delete whatever it
 * leaves out.
 */
#include "orvan/app/backup/snapshots.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/digits.hpp"

namespace orvan::app::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view snapshot_extension = ".crv";

}  // namespace

// 20240309-140502-02 gives 20240309; the clash number falls away with the time.
std::string Snapshot::day() const { return stamp.substr(0, stamp.find('-')); }

// Accepts 20240309-140502, or the same with a clash number such as -02. Only the form is checked,
// so a month of 99 passes. The length test comes first because the later positions depend on it.
bool is_stamp(std::string_view text) {
  if (text.size() != 15 && text.size() != 18) return false;
  if (!all_digits(text.substr(0, 8)) || text[8] != '-' || !all_digits(text.substr(9, 6)))
    return false;
  return text.size() == 15 || (text[15] == '-' && all_digits(text.substr(16, 2)));
}

// A file called orvan.db gives orvan. Databases in different folders with the same stem get the
// same snapshot names, so they need separate snapshot folders.
std::string snapshot_stem(const fs::path& database) {
  if (!database.has_filename()) return "database";
  return core::path_text(database.filename().stem());
}

// The first copy of a second has no number, the next one ends in -02. Two digits keep the clash
// numbers in text order and match the length is_stamp expects.
std::string snapshot_name(std::string_view stem, std::string_view stamp, int clash) {
  if (clash <= 1) return fmt::format("{}-{}{}", stem, stamp, snapshot_extension);
  return fmt::format("{}-{}-{:02}{}", stem, stamp, clash, snapshot_extension);
}

std::optional<std::string> stamp_in(std::string_view name, std::string_view stem) {
  // The prefix, more than three bytes, and the extension, compared byte for byte.
  if (name.size() <= stem.size() + 1 + 3) return std::nullopt;
  // The dash and the strict stamp keep apart databases whose stems begin alike: for stem a, the
  // name a-b-20240309-140502.crv leaves b-20240309-140502, which is no stamp.
  if (name.substr(0, stem.size()) != stem || name[stem.size()] != '-') return std::nullopt;
  if (!name.ends_with(snapshot_extension)) return std::nullopt;
  const std::string_view rest = name.substr(stem.size() + 1);
  if (rest.size() < snapshot_extension.size()) return std::nullopt;
  const std::string_view stamp = rest.substr(0, rest.size() - snapshot_extension.size());
  if (!is_stamp(stamp)) return std::nullopt;
  return std::string(stamp);
}

std::optional<fs::path> free_name(const fs::path& folder, std::string_view stem,
                                  std::string_view stamp) {
  // Stops at 99 because a third digit would no longer be read back as a stamp.
  for (int clash = 1; clash <= 99; ++clash) {
    const fs::path candidate = folder / snapshot_name(stem, stamp, clash);
    struct stat st {};
    // lstat does not follow links, so even a link that leads nowhere counts as a taken name.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return std::nullopt;
}

// A stamp without a clash number is a prefix of those with one, so it sorts first, in the order
// the copies were named.
void sort_oldest_first(std::vector<Snapshot>& snapshots) {
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.stamp < b.stamp; });
}

// A folder that cannot be read gives an empty list, not an error, and a listing that breaks off
// gives what was found so far.
std::vector<Snapshot> list_snapshots(const fs::path& folder, std::string_view stem) {
  std::vector<Snapshot> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    // Valid UTF-8 is compared as it is; anything else can never match a stem and a stamp
    // of ASCII digits once replaced, but the stem itself may hold the replacement.
    auto stamp = stamp_in(core::path_text(entry.filename()), stem);
    if (!stamp) continue;
    struct stat st {};
    // An entry whose size cannot be read is still listed, with 0 bytes.
    const std::uint64_t bytes =
        ::lstat(entry.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    found.push_back(Snapshot{entry, std::move(*stamp), bytes});
  }
  sort_oldest_first(found);
  return found;
}

// Removes what an interrupted copy left behind, for example
// orvan-20240309-140502.crv.partial-0a1b2c3d and its journals. Names that differ from this form in
// any way are left alone.
std::size_t discard_unfinished(const fs::path& folder, std::string_view stem) {
  constexpr std::string_view mark = ".partial-";
  std::size_t deleted = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::vector<fs::path> unfinished;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename();
    const auto at = name.rfind(mark);
    if (at == std::string::npos || !stamp_in(std::string_view(name).substr(0, at), stem)) continue;
    std::string_view tail = std::string_view(name).substr(at + mark.size());
    for (std::string_view journal : {"-wal", "-shm", "-journal"})
      if (tail.ends_with(journal)) tail.remove_suffix(journal.size());
    // What remains after the mark must be exactly eight lower-case hex digits.
    if (tail.size() != 8 || !std::all_of(tail.begin(), tail.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
      continue;
    unfinished.push_back(it->path());
  }
  // Deleting waits until the walk is over, as changing a folder while reading it makes the listing
  // unreliable. A failed unlink is just not counted.
  for (const fs::path& p : unfinished) deleted += ::unlink(p.c_str()) == 0 ? 1 : 0;
  return deleted;
}

// Keeps the newest keep_recent copies plus the newest copy of each of the last keep_days days.
// With 2 and 2, and copies from Monday 10:00 and 12:00 and Tuesday 09:00 and 11:00, both Tuesday
// copies and Monday 12:00 stay. The input must be oldest first and must outlive the result, which
// points into it.
std::vector<const Snapshot*> keepers(const std::vector<Snapshot>& snapshots,
                                     std::uint32_t keep_recent, std::uint32_t keep_days) {
  std::vector<const Snapshot*> kept;
  // Compared before subtracting, since the unsigned difference would wrap around when there are
  // fewer copies than keep_recent.
  const std::size_t first_recent =
      snapshots.size() > keep_recent ? snapshots.size() - keep_recent : 0;
  for (std::size_t i = first_recent; i < snapshots.size(); ++i) kept.push_back(&snapshots[i]);

  // Walking from the newest, the first copy of each day met is that day's newest.
  std::uint32_t days = 0;
  std::optional<std::string> day;
  for (auto it = snapshots.rbegin(); it != snapshots.rend() && days < keep_days; ++it) {
    std::string this_day = it->day();
    if (day == this_day) continue;
    day = std::move(this_day);
    // Only days that have a copy are counted, so a week without snapshots does not use up the
    // limit.
    ++days;
    const bool already = std::any_of(kept.begin(), kept.end(),
                                     [&](const Snapshot* k) { return k->path == it->path; });
    if (!already) kept.push_back(&*it);
  }
  // The pointers follow the input's order, which is oldest first.
  std::stable_sort(kept.begin(), kept.end(), std::less<const Snapshot*>());
  return kept;
}

namespace {

bool is_kept(const std::vector<const Snapshot*>& kept, const Snapshot& s) {
  return std::any_of(kept.begin(), kept.end(), [&](const Snapshot* k) { return k->path == s.path; });
}

}  // namespace

// Applies keepers to the folder's current snapshots of this stem. The first failed deletion ends
// it with an error, and files deleted before that stay deleted. With both limits at zero nothing
// is kept.
std::expected<std::vector<fs::path>, BackupError> prune(const fs::path& folder,
                                                        std::string_view stem,
                                                        std::uint32_t keep_recent,
                                                        std::uint32_t keep_days) {
  const std::vector<Snapshot> listed = list_snapshots(folder, stem);
  const std::vector<const Snapshot*> kept = keepers(listed, keep_recent, keep_days);
  std::vector<fs::path> deleted;
  for (const Snapshot& s : listed) {
    if (is_kept(kept, s)) continue;
    // As a file: an entry of a snapshot's name that is a folder is a failure to report.
    if (::unlink(s.path.c_str()) != 0)
      return std::unexpected(BackupError::io({errno, std::generic_category()}, s.path));
    deleted.push_back(s.path);
  }
  return deleted;
}

// The same rule for offsite copies, where a snapshot's path holds the object's key. The caller
// must pass the list oldest first, because it is not sorted here. It also stops at the first
// failure.
std::expected<std::vector<std::string>, std::string> prune_remote(
    const DeleteObject& remove, const std::vector<Snapshot>& snapshots,
    std::uint32_t keep_recent, std::uint32_t keep_days) {
  const std::vector<const Snapshot*> kept = keepers(snapshots, keep_recent, keep_days);
  std::vector<std::string> deleted;
  for (const Snapshot& s : snapshots) {
    if (is_kept(kept, s)) continue;
    const std::string key = s.path.native();
    if (auto r = remove(key); !r) return std::unexpected(r.error());
    deleted.push_back(key);
  }
  return deleted;
}

}  // namespace orvan::app::backup
