#pragma once

// What opening a database and the diagnostics need of the automatic backups: the policy a
// runner starts with, the status it reports, and the runner's handle. The snapshot thread
// itself, restore points and offsite stores come with the backups; until then no runner is
// started and no offsite settings are attached.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvan::app {

struct BackupPolicy {
  std::filesystem::path folder;
  std::string offsite_name;
  std::chrono::seconds interval{900};
  std::uint32_t keep_newest = 96;
  std::uint32_t keep_days = 14;
  // The offsite store's description text while one is attached.
  std::optional<std::string> offsite;
};

struct BackupStatus {
  std::uint64_t snapshots = 0;
  std::optional<std::string> latest;
  std::uint32_t failures = 0;
  std::optional<std::string> last_error;
};

// A running snapshot thread; dropping it stops the thread and waits for it.
class BackupRunner {
 public:
  virtual ~BackupRunner() = default;
  virtual BackupStatus status() const = 0;
};

// Starts the runner of one database, or gives none.
using BackupStarter =
    std::function<std::unique_ptr<BackupRunner>(const std::filesystem::path&, const BackupPolicy&)>;

// The policy with the offsite settings kept for the database, or the settings' reading
// error. No settings are kept yet, so the policy comes back as it went.
std::expected<BackupPolicy, std::string> attach_offsite(const std::filesystem::path& database,
                                                        BackupPolicy policy);

}  // namespace orvan::app
