#include "backups.hpp"

namespace orvan::app {

std::unique_ptr<BackupRunner> start_snapshots(const std::filesystem::path& database,
                                              const BackupPolicy& policy) {
  return BackupRunner::start(database, policy);
}

std::expected<BackupPolicy, std::string> attach_offsite(const std::filesystem::path&,
                                                        BackupPolicy policy) {
  return policy;
}

}  // namespace orvan::app
