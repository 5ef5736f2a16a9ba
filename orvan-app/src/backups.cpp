/*
 * Starts a database's automatic snapshots by passing both arguments on to BackupRunner::start.
 */
#include "orvan/app/backups.hpp"

namespace orvan::app {

std::unique_ptr<BackupRunner> start_snapshots(const std::filesystem::path& database,
                                              const BackupPolicy& policy) {
  return BackupRunner::start(database, policy);
}

}  // namespace orvan::app
