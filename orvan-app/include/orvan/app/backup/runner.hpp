#pragma once

// The automatic snapshots of one open local database: a thread that looks once per
// interval (counted from the end of the previous look, in 200 ms steps) and, when the
// database's fingerprint differs from the last copy's, copies the database into its
// snapshot folder, inspects the copy and deletes it when it is unusable, prunes the
// folder, mirrors the copy offsite, and works the status out afresh.
//
// The snapshot folder is made 0700 and every copy 0600; a copy is written under a
// temporary name, flushed, renamed into place and the folder flushed, so a crash leaves
// a whole copy or none. The status lock is never held across file work: a reader of the
// status never waits for a copy.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/app/backup/mirror.hpp"
#include "orvan/app/backup/policy.hpp"
#include "orvan/app/backup/status.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/fingerprint.hpp"

namespace orvan::app::backup {

namespace tick_outcome {
// The fingerprint equals the last copy's: nothing written. The newest copy was mirrored
// again when it was not offsite yet.
struct Unchanged {
  std::optional<RemoteOutcome> remote;
  bool operator==(const Unchanged&) const = default;
};
// A copy made, verified, the folder pruned and the copy mirrored.
struct Taken {
  core::BackupInfo copy;
  std::vector<std::filesystem::path> removed;
  RemoteOutcome remote;
};
// No usable copy this time, and why, in English and for the pages.
struct Failed {
  std::string reason;
  core::Said said;
  bool operator==(const Failed&) const = default;
};
}  // namespace tick_outcome

struct TickOutcome {
  std::variant<tick_outcome::Unchanged, tick_outcome::Taken, tick_outcome::Failed> kind;
  core::Fingerprint fingerprint;  // the database's, taken in this tick
};

// One look at the database. Fails outright (with no fingerprint) when the folder cannot
// be made, the database not opened or fingerprinted, the copy not written or the folder
// not pruned.
// `memory`, when given, is what the ticks before this one learnt of the offsite store.
std::expected<TickOutcome, BackupError> tick(const std::filesystem::path& database,
                                             const BackupPolicy& policy,
                                             const std::optional<core::Fingerprint>& last,
                                             OffsiteMemory* memory = nullptr);

// Inspects a fresh copy; when it cannot be inspected or has a blocking problem, deletes it
// and gives the reason ("[invariant] detail" for each problem, joined by "; ").
std::optional<std::string> verify_or_discard(const std::filesystem::path& copy);
// The same, with the words the pages show.
std::optional<tick_outcome::Failed> verify_copy(const std::filesystem::path& copy);

// The fingerprint recorded in the newest snapshot of the database; none when there is no
// snapshot or it cannot be read.
std::optional<core::Fingerprint> newest_source_fingerprint(const std::filesystem::path& database,
                                                           const BackupPolicy& policy);

// A running snapshot thread. Dropping it stops the thread and waits for a tick in
// progress to finish.
class BackupRunner {
 public:
  // Works the first status out on the caller's thread, then starts the thread.
  static std::unique_ptr<BackupRunner> start(const std::filesystem::path& database,
                                             const BackupPolicy& policy);
  virtual ~BackupRunner() = default;
  // A copy of the shared status; never waits for a tick's file work.
  virtual BackupStatus status() const = 0;
  // Clears the run flag and joins the thread; a second call has nothing to wait for.
  virtual void shutdown() {}
};

}  // namespace orvan::app::backup
