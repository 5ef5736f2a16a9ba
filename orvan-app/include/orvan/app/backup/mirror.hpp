#pragma once

// Copying each new snapshot to the offsite store, when the policy names one: the copy is
// uploaded, confirmed by listing the store with the right size, and the offsite copies of
// the database are then pruned by the local retention rule.
//
// Object keys: "{prefix}/{database id}/{file name}" (the prefix without trailing "/"; no
// prefix part for an empty prefix). A database's copies are exactly the snapshot names of
// its stem directly in its own folder: another database in the same bucket, even one with
// the same file name, is never listed, counted or deleted, and neither is anything in a
// sub-folder or written by hand beside the copies.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/app/backup/policy.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/core/said.hpp"

namespace orvan::app::backup {

namespace remote_outcome {
struct NotConfigured {
  bool operator==(const NotConfigured&) const = default;
};
struct Uploaded {
  std::string key;
  std::vector<std::string> deleted;  // offsite copies pruned, oldest first
  // Pruning stopped at a deletion the store refused, and why; the copy itself is offsite.
  std::optional<std::string> prune_error;
  std::optional<core::Said> prune_said;  // the same, for the pages
  bool operator==(const Uploaded&) const = default;
};
struct Failed {
  std::string reason;
  core::Said said;  // the same, for the pages
  bool operator==(const Failed&) const = default;
};
}  // namespace remote_outcome

using RemoteOutcome =
    std::variant<remote_outcome::NotConfigured, remote_outcome::Uploaded, remote_outcome::Failed>;

// The key folder of the database's copies, ending in "/"; none when the policy has no
// usable database id (empty, or holding anything but letters, digits, "-" and "_").
std::optional<std::string> copies_folder(const BackupPolicy& policy);

std::string remote_key(const std::string& folder, const std::string& file_name);

// The listed objects directly in `folder` that are snapshots of the database with `stem`,
// oldest first.
std::vector<Snapshot> snapshots_in(const std::vector<RemoteObject>& objects, std::string_view folder,
                                   std::string_view stem);

// The offsite copies of the database, or why they cannot be listed.
std::expected<std::vector<Snapshot>, std::string> remote_snapshots(const BackupPolicy& policy,
                                                                   std::string_view stem);

// What the status's `remote_error` says after the outcome: a failed upload or a refused
// deletion; none otherwise.
std::optional<std::string> remote_error_of(const RemoteOutcome& outcome);
std::optional<core::Said> remote_error_said_of(const RemoteOutcome& outcome);

// Uploads the new local copy and prunes offsite; every failure is a `Failed` outcome.
RemoteOutcome mirror(const BackupPolicy& policy, const std::filesystem::path& copy,
                     std::string_view stem);

// Mirrors the newest local snapshot in `dir` when it is not offsite whole (its upload
// failed, or the program stopped during it); none when it is there, or there is no store
// or no snapshot. A listing that fails does not stop the upload.
std::optional<RemoteOutcome> catch_up(const BackupPolicy& policy, const std::filesystem::path& dir,
                                      std::string_view stem);

}  // namespace orvan::app::backup
