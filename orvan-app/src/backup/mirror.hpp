#pragma once

// Copying each new snapshot to the offsite store, when the policy names one: the copy is
// uploaded under the policy's prefix, confirmed by listing the store with the right size,
// and the offsite copies of the database are then pruned by the local retention rule.
// Object keys: the prefix without trailing "/", "/" and the file name (the file name
// alone for an empty prefix). Only the last part of a key is matched as a snapshot name.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "backup/policy.hpp"
#include "backup/snapshots.hpp"

namespace orvan::app::backup {

namespace remote_outcome {
struct NotConfigured {
  bool operator==(const NotConfigured&) const = default;
};
struct Uploaded {
  std::string key;
  std::vector<std::string> deleted;  // offsite copies pruned, oldest first
  bool operator==(const Uploaded&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace remote_outcome

using RemoteOutcome =
    std::variant<remote_outcome::NotConfigured, remote_outcome::Uploaded, remote_outcome::Failed>;

std::string remote_key(const std::string& prefix, const std::string& file_name);

// The listed objects that are snapshots of the database with `stem`, oldest first.
std::vector<Snapshot> snapshots_in(const std::vector<RemoteObject>& objects, std::string_view stem);

// The offsite copies of the database, or why they cannot be listed.
std::expected<std::vector<Snapshot>, std::string> remote_snapshots(const BackupPolicy& policy,
                                                                   std::string_view stem);

// Uploads the new local copy and prunes offsite; every failure is a `Failed` outcome.
RemoteOutcome mirror(const BackupPolicy& policy, const std::filesystem::path& copy,
                     std::string_view stem);

}  // namespace orvan::app::backup
