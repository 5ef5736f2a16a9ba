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

#include <cstdint>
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

// What the snapshot thread remembers of the store from one tick to the next: a copy it
// sent whose arrival no listing has confirmed yet, which is not sent again until a listing
// says whether the store holds it, and the listings that failed in a row, after which the
// store is not asked again for 1, 2, 4 … up to `longest_pause` ticks.
struct OffsiteMemory {
  static constexpr unsigned longest_pause = 32;

  std::optional<Snapshot> unconfirmed;  // its key, stamp and local size
  unsigned failed_listings = 0;
  unsigned ticks_to_skip = 0;

  // Whether this tick may ask the store for a listing; a tick that may not counts down.
  bool may_list();
  // Notes how a listing went.
  void listed(bool ok);
  // The store is left alone this tick.
  bool pausing() const { return ticks_to_skip > 0; }
};

// The key folder of the database's copies, ending in "/"; none when the policy has no
// usable database id (empty, or holding anything but letters, digits, "-" and "_").
std::optional<std::string> copies_folder(const BackupPolicy& policy);

std::string remote_key(const std::string& folder, const std::string& file_name);

// The listed objects directly in `folder` that are snapshots of the database with `stem`,
// oldest first.
std::vector<Snapshot> snapshots_in(const std::vector<RemoteObject>& objects, std::string_view folder,
                                   std::string_view stem);

// Whether a copy listed with `listed` bytes can be the whole snapshot: the local snapshot's
// size when there is one, else whole pages of a database file (the store keeps no digest
// of a copy, so its size is all there is to judge by).
bool whole_copy(std::uint64_t listed, std::optional<std::uint64_t> local);

// Who waits for a listing: the snapshot thread, which may wait out a store's attempts, or
// someone on a screen, who is answered within a few seconds.
enum class ListingFor : std::uint8_t { thread, screen };

// The offsite copies of the database, or why they cannot be listed.
std::expected<std::vector<Snapshot>, std::string> remote_snapshots(
    const BackupPolicy& policy, std::string_view stem, ListingFor waiting = ListingFor::thread);

// What the status's `remote_error` says after the outcome: a failed upload or a refused
// deletion; none otherwise.
std::optional<std::string> remote_error_of(const RemoteOutcome& outcome);
std::optional<core::Said> remote_error_said_of(const RemoteOutcome& outcome);

// Uploads the new local copy and prunes offsite; every failure is a `Failed` outcome. An
// upload the listing then cannot confirm is noted in `memory`, when given.
RemoteOutcome mirror(const BackupPolicy& policy, const std::filesystem::path& copy,
                     std::string_view stem, OffsiteMemory* memory = nullptr);

// Mirrors the newest local snapshot in `dir` when it is not offsite whole (its upload
// failed, or the program stopped during it); none when it is there, or there is no store
// or no snapshot. A listing that fails does not stop the upload of a copy never sent;
// a copy `memory` holds as sent goes up again only once a listing shows it is not whole
// there, and while listings pause nothing is asked (none).
std::optional<RemoteOutcome> catch_up(const BackupPolicy& policy, const std::filesystem::path& dir,
                                      std::string_view stem, OffsiteMemory* memory = nullptr);

}  // namespace orvan::app::backup
