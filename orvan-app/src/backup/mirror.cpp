#include "backup/mirror.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>

#include "backup/status.hpp"
#include "storage/paths.hpp"

namespace orvan::app::backup {

std::string remote_key(const std::string& prefix, const std::string& file_name) {
  return prefix.empty() ? file_name : listing_prefix(prefix) + file_name;
}

std::vector<Snapshot> snapshots_in(const std::vector<RemoteObject>& objects, std::string_view stem) {
  std::vector<Snapshot> found;
  for (const RemoteObject& o : objects) {
    const auto slash = o.key.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(o.key) : std::string_view(o.key).substr(slash + 1);
    if (auto stamp = stamp_in(name, stem)) found.push_back(Snapshot{o.key, std::move(*stamp), o.size});
  }
  sort_oldest_first(found);
  return found;
}

std::expected<std::vector<Snapshot>, std::string> remote_snapshots(const BackupPolicy& policy,
                                                                   std::string_view stem) {
  if (!policy.remote) return std::unexpected("no off-machine copies are configured");
  auto listed = policy.remote->list(listing_prefix(policy.prefix));
  if (!listed) return std::unexpected(listed.error());
  return snapshots_in(*listed, stem);
}

RemoteOutcome mirror(const BackupPolicy& policy, const std::filesystem::path& copy,
                     std::string_view stem) {
  using namespace remote_outcome;
  if (!policy.remote) return NotConfigured{};
  RemoteStore& store = *policy.remote;
  if (!copy.has_filename()) return Failed{"the snapshot has no file name"};
  const std::string key = remote_key(policy.prefix, core::path_text(copy.filename()));
  if (auto put = store.put(key, copy); !put)
    return Failed{fmt::format("could not upload to {}: {}", store.describe(), put.error())};
  auto listed = store.list(listing_prefix(policy.prefix));
  if (!listed) return Failed{fmt::format("uploaded, but could not confirm it: {}", listed.error())};
  struct stat st {};
  const std::uint64_t local = ::stat(copy.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const auto seen = std::find_if(listed->begin(), listed->end(),
                                 [&](const RemoteObject& o) { return o.key == key; });
  if (seen == listed->end()) return Failed{fmt::format("{} is not there after uploading it", key)};
  if (seen->size != local)
    return Failed{fmt::format("{} arrived as {} bytes but the snapshot is {}; the upload was truncated",
                              key, seen->size, local)};
  auto deleted = prune_remote([&](const std::string& k) { return store.remove(k); },
                              snapshots_in(*listed, stem), policy.keep_recent, policy.keep_days);
  // A refused deletion is tried again after the next upload; the copy itself is offsite.
  return Uploaded{key, deleted ? std::move(*deleted) : std::vector<std::string>{}};
}

}  // namespace orvan::app::backup
