#pragma once

// How the automatic snapshots of an open database stand, as the backup card and the
// diagnostics report show it: the local copies, whether the last ticks failed and why,
// whether the copies share the database's disk, what the offsite store holds, and the
// databases a restore set aside beside the file.
//
// JSON, members in this order, absent values null: {"snapshots","latest","total_bytes",
// "failures","last_error","same_disk_as_database","remote","remote_snapshots",
// "remote_error","replaced_copies","replaced_bytes","oldest_replaced","remote_in_clear"}.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvan/app/backup/policy.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/app/base/path_json.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/backup.hpp"

namespace orvan::app::backup {

using core::BackupError;

struct BackupStatus {
  std::uint64_t snapshots = 0;
  std::optional<std::string> latest;  // the newest local copy's stamp
  std::uint64_t total_bytes = 0;
  // Kept by the snapshot thread: ticks that went wrong in a row, and why the last did.
  std::uint32_t failures = 0;
  std::optional<std::string> last_error;
  std::optional<core::Said> last_error_said;  // the same, for the pages
  bool same_disk_as_database = false;
  std::optional<std::string> remote;  // the offsite store's description
  std::uint64_t remote_snapshots = 0;
  std::optional<std::string> remote_error;  // kept by the snapshot thread
  std::optional<core::Said> remote_error_said;  // the same, for the pages
  std::uint64_t replaced_copies = 0;
  std::uint64_t replaced_bytes = 0;
  std::optional<std::string> oldest_replaced;
  bool remote_in_clear = false;  // the offsite store is reached over plain HTTP
  bool operator==(const BackupStatus&) const = default;
};

// A database a restore set aside beside the one it replaced: "{name}.replaced-{N}.crv".
struct ReplacedCopy {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  std::string set_aside;  // the text between ".replaced-" and ".crv": whole seconds since 1970, UTC
  bool operator==(const ReplacedCopy&) const = default;
};

// The set-aside copies of the database in its folder, the newest first; an unreadable
// folder or entry counts nothing.
std::vector<ReplacedCopy> replaced_copies(const std::filesystem::path& database);

// Whether `status` asks the offsite store for its listing (network work) or only names it.
enum class OffsiteCount : std::uint8_t { listed, not_asked };

struct OffsiteMemory;

// Everything but the three members the snapshot thread keeps, which come out 0 and null,
// worked out afresh from the disk and the offsite store. `remote_snapshots` counts only
// this database's own copies that are whole (see mirror.hpp); with the snapshot thread's
// `memory`, from its listing of this tick, or none while its listings pause. File-system
// failures count as nothing found. Takes no lock.
std::expected<BackupStatus, BackupError> status(const std::filesystem::path& database,
                                                const BackupPolicy& policy,
                                                OffsiteCount offsite = OffsiteCount::listed,
                                                OffsiteMemory* memory = nullptr);

// The offsite listing prefix: the policy's prefix without trailing "/" and then "/", or
// empty for an empty prefix.
std::string listing_prefix(const std::string& prefix);

}  // namespace orvan::app::backup

namespace orvan::json {

template <>
struct Describe<app::backup::ReplacedCopy> {
  using R = app::backup::ReplacedCopy;
  static constexpr std::string_view expecting = "struct ReplacedCopy";
  static constexpr auto members = std::make_tuple(required<PathText>("path", &R::path), required("bytes", &R::bytes),
                                                  required("set_aside", &R::set_aside));
};

template <>
struct Describe<app::backup::BackupStatus> {
  using S = app::backup::BackupStatus;
  static constexpr std::string_view expecting = "struct BackupStatus";
  static constexpr auto members = std::make_tuple(
      required("snapshots", &S::snapshots), optional("latest", &S::latest),
      required("total_bytes", &S::total_bytes), required("failures", &S::failures),
      optional("last_error", &S::last_error),
      required("same_disk_as_database", &S::same_disk_as_database),
      optional("remote", &S::remote), required("remote_snapshots", &S::remote_snapshots),
      optional("remote_error", &S::remote_error),
      required("replaced_copies", &S::replaced_copies),
      required("replaced_bytes", &S::replaced_bytes),
      optional("oldest_replaced", &S::oldest_replaced),
      required("remote_in_clear", &S::remote_in_clear),
      optional("last_error_said", &S::last_error_said),
      optional("remote_error_said", &S::remote_error_said));
};

}  // namespace orvan::json
