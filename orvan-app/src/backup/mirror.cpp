/*
 * Sends a local snapshot to the policy's store, confirms it by a listing that shows its key at the
 * local size, and only then prunes older copies using that same listing. `catch_up` looks at the
 * newest local snapshot and calls `mirror` when the store may not hold it. An `OffsiteMemory`
 * carried between calls holds the pause after failed listings and the copy sent but not yet
 * confirmed; `begin_tick` has to open each tick, since nothing else here lifts the pause. Verdicts
 * on copies without a local twin are kept process-wide under their own mutex.
 */
#include "orvan/app/backup/mirror.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "orvan/app/backup/status.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/schema_size.hpp"

namespace orvan::app::backup {

namespace {

constexpr std::string_view no_identity =
    "the database has no identity yet, so its copies could not be told apart from other "
    "databases' in the bucket";

// The id becomes one folder of the object key, so a "/" is refused: it would nest one database's
// folder inside another's.
bool usable_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

remote_outcome::Failed not_confirmed(const std::string& why) {
  return {fmt::format("the copy was sent, but it could not be confirmed that it arrived: {}", why),
          core::Said("backup.notConfirmed", {{"why", why}})};
}

}  // namespace

// The pause is decided before the count drops: with `ticks_to_skip` at 1, this tick is skipped and
// the next one asks again.
void OffsiteMemory::begin_tick() {
  this_tick.reset();
  paused_ = ticks_to_skip > 0;
  if (paused_) --ticks_to_skip;
}

// An empty optional means the store was not asked; an inner error means it was asked and failed.
// Callers treat the two differently.
std::optional<std::expected<std::vector<RemoteObject>, std::string>> OffsiteMemory::list(
    RemoteStore& store, const std::string& folder) {
  if (paused_) return std::nullopt;
  auto listed = store.list(folder);
  if (listed) {
    failed_listings = 0;
    ticks_to_skip = 0;
    last_failure.reset();
  } else {
    ++failed_listings;
    // Doubles the wait with each failure in a row: 1, 2, 4, 8, 16, then 32 ticks from the sixth
    // on. The count was just raised, so the shift starts at 0.
    ticks_to_skip = 1u << std::min(failed_listings - 1, 5u);
    last_failure = listed.error();
    // The store is left alone for the rest of this tick too.
    paused_ = true;
  }
  this_tick = listed;
  return listed;
}

// The closing "/" keeps ids apart that begin alike: listing "ab/" does not return the objects of
// "abc/".
std::optional<std::string> copies_folder(const BackupPolicy& policy) {
  if (!usable_id(policy.database_id)) return std::nullopt;
  return listing_prefix(policy.prefix) + policy.database_id + "/";
}

std::string remote_key(const std::string& folder, const std::string& file_name) { return folder + file_name; }

std::vector<Snapshot> snapshots_in(const std::vector<RemoteObject>& objects, std::string_view folder,
                                   std::string_view stem) {
  std::vector<Snapshot> found;
  for (const RemoteObject& o : objects) {
    if (!o.key.starts_with(folder)) continue;
    const std::string_view name = std::string_view(o.key).substr(folder.size());
    // Objects in deeper folders are not this database's copies, even if their last part looks like
    // a snapshot name.
    if (name.find('/') != std::string_view::npos) continue;
    if (auto stamp = stamp_in(name, stem)) found.push_back(Snapshot{o.key, std::move(*stamp), o.size});
  }
  sort_oldest_first(found);
  return found;
}

namespace {

enum class Verdict : std::uint8_t { whole, cut, unread };

// The copies judged by their first bytes, by store, key and size: an object of one key and
// size is judged once; one whose bytes could not be read is asked again only for someone
// waiting on a screen. Bounded: forgotten whole when it grows past what a few databases'
// copies make.
struct Judged {
  std::mutex mutex;
  std::map<std::tuple<std::string, std::string, std::uint64_t>, Verdict> copies;
};

Judged& judged() {
  static Judged made;
  return made;
}

}  // namespace

// With a local size the listed size alone decides and nothing is requested; otherwise the size
// stated in the object's first bytes is compared with the listed one.
bool whole_offsite(const BackupPolicy& policy, const Snapshot& s,
                   std::optional<std::uint64_t> local, bool waited) {
  if (local) return s.bytes == *local;
  if (!policy.remote || s.bytes == 0) return false;
  const auto key = std::make_tuple(policy.remote->describe(), s.path.native(), s.bytes);
  {
    // Held only for the lookup, so a slow read does not block other callers. Two threads may then
    // read the same object, and the later verdict is stored.
    std::lock_guard lock(judged().mutex);
    if (auto known = judged().copies.find(key); known != judged().copies.end()) {
      if (known->second != Verdict::unread || !waited) return known->second == Verdict::whole;
    }
  }
  auto start = policy.remote->read_start(s.path.native(), 100, waited);
  const auto stated = start ? core::stated_size(*start) : std::nullopt;
  // A start stating 8192 bytes is whole if 8192 are listed and cut if 4096 are. A start that
  // states no size counts as cut too.
  const Verdict verdict = !start                         ? Verdict::unread
                          : stated && *stated == s.bytes ? Verdict::whole
                                                         : Verdict::cut;
  std::lock_guard lock(judged().mutex);
  if (judged().copies.size() > 10'000) judged().copies.clear();
  judged().copies[key] = verdict;
  return verdict == Verdict::whole;
}

// Does not go through `OffsiteMemory`, so a listing asked for here neither obeys the pause nor
// lengthens it.
std::expected<std::vector<Snapshot>, std::string> remote_snapshots(const BackupPolicy& policy,
                                                                   std::string_view stem,
                                                                   ListingFor waiting) {
  if (!policy.remote) return std::unexpected("no off-machine copies are configured");
  const auto folder = copies_folder(policy);
  if (!folder) return std::unexpected(std::string(no_identity));
  auto listed = waiting == ListingFor::screen ? policy.remote->list_while_waited(*folder)
                                              : policy.remote->list(*folder);
  if (!listed) return std::unexpected(listed.error());
  return snapshots_in(*listed, *folder, stem);
}

std::optional<core::Said> remote_error_said_of(const RemoteOutcome& outcome) {
  if (const auto* failed = std::get_if<remote_outcome::Failed>(&outcome)) return failed->said;
  if (const auto* uploaded = std::get_if<remote_outcome::Uploaded>(&outcome)) return uploaded->prune_said;
  return std::nullopt;
}

// An upload that succeeded can still carry an error, from the pruning after it.
std::optional<std::string> remote_error_of(const RemoteOutcome& outcome) {
  if (const auto* failed = std::get_if<remote_outcome::Failed>(&outcome)) return failed->reason;
  if (const auto* uploaded = std::get_if<remote_outcome::Uploaded>(&outcome)) return uploaded->prune_error;
  return std::nullopt;
}

RemoteOutcome mirror(const BackupPolicy& policy, const std::filesystem::path& copy,
                     std::string_view stem, OffsiteMemory* memory) {
  using namespace remote_outcome;
  if (!policy.remote) return NotConfigured{};
  RemoteStore& store = *policy.remote;
  if (!copy.has_filename()) return Failed{"the backup has no file name, so it could not be copied off this computer", core::Said("backup.noFileName")};
  const auto folder = copies_folder(policy);
  if (!folder) return Failed{std::string(no_identity), core::Said("backup.noIdentity")};
  const std::string key = remote_key(*folder, core::path_text(copy.filename()));
  if (auto put = store.put(key, copy); !put)
    return Failed{fmt::format("the copy could not be sent to {}: {}", store.describe(), put.error()),
                  core::Said("backup.uploadFailed", {{"store", store.describe()}, {"why", put.error()}})};
  struct stat st {};
  // If the file cannot be measured this is 0, which no non-empty object matches below.
  const std::uint64_t local = ::stat(copy.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // While listings pause the copy is sent all the same, and confirmed once they answer.
  auto asked = memory ? memory->list(store, *folder) : std::optional(store.list(*folder));
  // `asked` is empty only when a memory was given, so `memory` is not null in the second branch.
  std::expected<std::vector<RemoteObject>, std::string> listed =
      asked ? std::move(*asked)
            : std::unexpected(memory->last_failure.value_or("the store's listings pause"));
  if (memory) {
    // Set anew on every round, so that `catch_up` can recognise a copy that was sent and does not
    // upload it again while listings fail.
    memory->unconfirmed.reset();
    if (!listed) {
      const auto stamp = stamp_in(core::path_text(copy.filename()), stem);
      memory->unconfirmed = Snapshot{key, stamp.value_or(""), local};
    }
  }
  if (!listed) return not_confirmed(listed.error());
  const auto seen = std::find_if(listed->begin(), listed->end(),
                                 [&](const RemoteObject& o) { return o.key == key; });
  if (seen == listed->end())
    return Failed{fmt::format("{} is not in the bucket after it was sent", key), core::Said("backup.notThere", {{"key", key}})};
  if (seen->size != local)
    return Failed{fmt::format("{} arrived as {} bytes, but the backup is {}; the copy was cut short",
                              key, seen->size, local),
                  core::Said("backup.truncated", {{"key", key},
                                                  {"got", std::to_string(seen->size)},
                                                  {"size", std::to_string(local)}})};
  Uploaded out{key, {}, std::nullopt, std::nullopt};
  // The listing was made after the upload, so the new copy is among those the retention rule
  // counts.
  auto pruned = prune_remote(
      [&](const std::string& k) -> std::expected<void, std::string> {
        auto removed = store.remove(k);
        // Recorded one by one, so `deleted` stays right when a later removal fails.
        if (removed) out.deleted.push_back(k);
        return removed;
      },
      snapshots_in(*listed, *folder, stem), policy.keep_recent, policy.keep_days);
  // Told, not hidden: older copies pile up in the bucket until a deletion works again.
  if (!pruned) {
    out.prune_error = fmt::format("copied to {}, but an older copy there could not be deleted: {}",
                                  store.describe(), pruned.error());
    out.prune_said = core::Said("backup.pruneFailed", {{"store", store.describe()}, {"why", pruned.error()}});
  }
  return out;
}

std::optional<RemoteOutcome> catch_up(const BackupPolicy& policy, const std::filesystem::path& dir,
                                      std::string_view stem, OffsiteMemory* memory) {
  if (!policy.remote) return std::nullopt;
  const std::vector<Snapshot> local = list_snapshots(dir, stem);
  if (local.empty()) return std::nullopt;
  const Snapshot& newest = local.back();
  if (const auto folder = copies_folder(policy)) {
    const std::string key = remote_key(*folder, core::path_text(newest.path.filename()));
    // The size must match as well: a snapshot changed under the same name counts as not sent.
    const bool sent = memory && memory->unconfirmed && memory->unconfirmed->path == key &&
                      memory->unconfirmed->bytes == newest.bytes;
    auto listed = memory ? memory->list(*policy.remote, *folder)
                         : std::optional(policy.remote->list(*folder));
    // Sent already: only the store's word sends it again.
    if (sent && (!listed || !*listed))
      return listed ? std::optional<RemoteOutcome>(not_confirmed(listed->error())) : std::nullopt;
    if (listed && *listed) {
      if (memory) memory->unconfirmed.reset();
      // A copy of the wrong size does not count as there, so it is sent again.
      const bool there = std::any_of(
          (*listed)->begin(), (*listed)->end(),
          [&](const RemoteObject& o) { return o.key == key && o.size == newest.bytes; });
      if (there) return std::nullopt;
    }
  }
  // Also reached without a usable id, so that `mirror` reports that failure.
  return mirror(policy, newest.path, stem, memory);
}

}  // namespace orvan::app::backup
