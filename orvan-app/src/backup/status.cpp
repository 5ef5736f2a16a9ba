/*
 * Works out the backup status from what is on disk and, if asked, in the offsite store. It lists
 * the local snapshots once and uses that list for the count, the latest stamp, the total size and
 * the comparison with offsite copies. Copies of the database set aside when it was replaced are
 * counted separately. Folders that cannot be read count as empty instead of failing the status.
 */
#include "orvan/app/backup/status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "orvan/app/backup/mirror.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::app::backup {

namespace fs = std::filesystem;

namespace {

// The device of the path or of its nearest parent that exists.
std::optional<dev_t> device_of(fs::path path) {
  // Climbs until something exists: if /a/b/c and /a/b are missing, /a answers. This gives an
  // answer even for a snapshot folder that has not been made yet.
  while (true) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    // The root is its own parent, so without this comparison the loop would never end.
    if (!path.has_parent_path() || path.parent_path() == path) {
      // A relative path's last parent is the working folder.
      if (path.is_relative() && ::stat(".", &st) == 0) return st.st_dev;
      return std::nullopt;
    }
    path = path.parent_path();
  }
}

void count_replaced(const fs::path& database, BackupStatus& out) {
  for (ReplacedCopy& copy : replaced_copies(database)) {
    ++out.replaced_copies;
    out.replaced_bytes += copy.bytes;
    // The times are compared as text, and the smallest counts as the oldest.
    if (!out.oldest_replaced || copy.set_aside < *out.oldest_replaced) out.oldest_replaced = std::move(copy.set_aside);
  }
}

}  // namespace

// Finds files beside the database named like orvan.db.replaced-X.crv and takes X as the text of
// when they were set aside. The result runs from the greatest X to the smallest.
std::vector<ReplacedCopy> replaced_copies(const fs::path& database) {
  std::vector<ReplacedCopy> found;
  if (!database.has_filename() || database.parent_path().empty()) return found;
  const std::string prefix = core::path_text(database.filename()) + ".replaced-";
  std::error_code ec;
  fs::directory_iterator it(database.parent_path(), ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = core::path_text(it->path().filename());
    // The length test guarantees that the four characters of the extension can be cut off below
    // without going under zero.
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 4 || !name.ends_with(".crv"))
      continue;
    struct stat st {};
    const std::uint64_t bytes = ::lstat(it->path().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    found.push_back({it->path(), bytes, name.substr(prefix.size(), name.size() - prefix.size() - 4)});
  }
  std::sort(found.begin(), found.end(), [](const ReplacedCopy& a, const ReplacedCopy& b) { return a.set_aside > b.set_aside; });
  return found;
}

// Leaves exactly one slash at the end: a/b and a/b// both become a/b/. An empty prefix stays
// empty, so that it does not turn into a slash.
std::string listing_prefix(const std::string& prefix) {
  if (prefix.empty()) return "";
  const auto end = prefix.find_last_not_of('/');
  return (end == std::string::npos ? std::string() : prefix.substr(0, end + 1)) + "/";
}

namespace {

// The database's own offsite copies that are whole (see `whole_offsite`), from the
// snapshot thread's listing of this tick when it has one.
std::uint64_t whole_copies(const BackupPolicy& policy, std::string_view stem,
                           const std::vector<Snapshot>& local, OffsiteMemory* memory) {
  // The caller must have checked that a remote is set, as it is used below without a test.
  const auto folder = copies_folder(policy);
  if (!folder) return 0;
  std::optional<std::expected<std::vector<RemoteObject>, std::string>> listed;
  if (memory)
    listed = memory->this_tick ? memory->this_tick : memory->list(*policy.remote, *folder);
  else
    listed = policy.remote->list(*folder);
  // Either no listing was made or it failed; both count as zero copies.
  if (!listed || !*listed) return 0;
  std::map<std::string, std::uint64_t> sizes;
  for (const Snapshot& s : local) sizes.emplace(s.stamp, s.bytes);
  std::uint64_t count = 0;
  for (const Snapshot& s : snapshots_in(**listed, *folder, stem)) {
    // The local copy with the same stamp supplies the expected size. Once it has been pruned
    // locally there is none, and whole_offsite is told so.
    const auto twin = sizes.find(s.stamp);
    if (whole_offsite(policy, s, twin == sizes.end() ? std::nullopt : std::optional(twin->second)))
      ++count;
  }
  return count;
}

}  // namespace

std::expected<BackupStatus, BackupError> status(const fs::path& database,
                                                const BackupPolicy& policy, OffsiteCount offsite,
                                                OffsiteMemory* memory) {
  BackupStatus out;
  const std::string stem = snapshot_stem(database);
  const std::vector<Snapshot> local = list_snapshots(policy.dir, stem);
  if (policy.remote) {
    out.remote = policy.remote->describe();
    // Without a listing, remote_snapshots is left as it was set up, so "not asked" does not go to
    // the network.
    out.remote_in_clear = policy.remote_in_clear;
    // The same copies the restore points list and pruning keeps: this database's own.
    if (offsite == OffsiteCount::listed)
      out.remote_snapshots = whole_copies(policy, stem, local, memory);
  }
  count_replaced(database, out);
  out.snapshots = local.size();
  if (!local.empty()) out.latest = local.back().stamp;
  for (const Snapshot& s : local) out.total_bytes += s.bytes;
  const auto database_device = device_of(database);
  const auto folder_device = device_of(policy.dir);
  // If either device is unknown, the answer is false.
  out.same_disk_as_database = database_device && folder_device && *database_device == *folder_device;
  return out;
}

}  // namespace orvan::app::backup
