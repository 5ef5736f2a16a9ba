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
// store is not asked for a listing again for 1, 2, 4 … up to `longest_pause` ticks, by
// anything the thread does (confirming, catching up, counting for the status).
struct OffsiteMemory {
  static constexpr unsigned longest_pause = 32;

  std::optional<Snapshot> unconfirmed;  // its key, stamp and local size
  unsigned failed_listings = 0;
  unsigned ticks_to_skip = 0;
  std::optional<std::string> last_failure;  // why the last listing failed
  // The latest listing of this tick, as it came out; none when the store was not asked.
  std::optional<std::expected<std::vector<RemoteObject>, std::string>> this_tick;

  // At the start of a tick: forgets the last tick's listing and counts a pause down.
  void begin_tick();
  // Whether listings pause in this tick.
  bool pausing() const { return paused_; }
  // A fresh listing of `folder`, noted; none while listings pause.
  std::optional<std::expected<std::vector<RemoteObject>, std::string>> list(
      RemoteStore& store, const std::string& folder);

 private:
  bool paused_ = false;
};

// The key folder of the database's copies, ending in "/"; none when the policy has no
// usable database id (empty, or holding anything but letters, digits, "-" and "_").
std::optional<std::string> copies_folder(const BackupPolicy& policy);

std::string remote_key(const std::string& folder, const std::string& file_name);

// The listed objects directly in `folder` that are snapshots of the database with `stem`,
// oldest first.
std::vector<Snapshot> snapshots_in(const std::vector<RemoteObject>& objects, std::string_view folder,
                                   std::string_view stem);

// Whether the listed offsite copy `s` is the whole snapshot: of the local snapshot's size
// when there is one; else of the size the copy's own first bytes state (see
// schema_size.hpp), read from the store, so that a copy cut short, even on a page
// boundary, is told. A copy judged so is not read again for the same key and size; one
// whose first bytes cannot be read now is not whole now. `waited`: someone waits on a
// screen for the answer.
bool whole_offsite(const BackupPolicy& policy, const Snapshot& s,
                   std::optional<std::uint64_t> local, bool waited = false);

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
