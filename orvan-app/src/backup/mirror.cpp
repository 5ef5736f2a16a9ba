#include "orvan/app/backup/mirror.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>

#include "orvan/app/backup/status.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::app::backup {

namespace {

constexpr std::string_view no_identity =
    "the database has no identity yet, so its copies could not be told apart from other "
    "databases' in the bucket";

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

bool OffsiteMemory::may_list() {
  if (ticks_to_skip == 0) return true;
  --ticks_to_skip;
  return false;
}

void OffsiteMemory::listed(bool ok) {
  if (ok) {
    failed_listings = 0;
    ticks_to_skip = 0;
    return;
  }
  ++failed_listings;
  ticks_to_skip = 1u << std::min(failed_listings - 1, 5u);
}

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
    if (name.find('/') != std::string_view::npos) continue;
    if (auto stamp = stamp_in(name, stem)) found.push_back(Snapshot{o.key, std::move(*stamp), o.size});
  }
  sort_oldest_first(found);
  return found;
}

bool whole_copy(std::uint64_t listed, std::optional<std::uint64_t> local) {
  // The smallest page a database file has; every file is a whole number of its pages.
  constexpr std::uint64_t smallest_page = 512;
  if (local) return listed == *local;
  return listed != 0 && listed % smallest_page == 0;
}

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
  const std::uint64_t local = ::stat(copy.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  auto listed = store.list(*folder);
  if (memory) {
    memory->listed(listed.has_value());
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
  auto pruned = prune_remote(
      [&](const std::string& k) -> std::expected<void, std::string> {
        auto removed = store.remove(k);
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
    const bool sent = memory && memory->unconfirmed && memory->unconfirmed->path == key &&
                      memory->unconfirmed->bytes == newest.bytes;
    const bool may_list = memory == nullptr || memory->may_list();
    if (sent && !may_list) return std::nullopt;
    if (may_list) {
      auto listed = policy.remote->list(*folder);
      if (memory) memory->listed(listed.has_value());
      // Sent already: only the store's word sends it again.
      if (!listed && sent) return not_confirmed(listed.error());
      if (listed) {
        if (memory) memory->unconfirmed.reset();
        const bool there = std::any_of(listed->begin(), listed->end(), [&](const RemoteObject& o) {
          return o.key == key && whole_copy(o.size, newest.bytes);
        });
        if (there) return std::nullopt;
      }
    }
  }
  return mirror(policy, newest.path, stem, memory);
}

}  // namespace orvan::app::backup
