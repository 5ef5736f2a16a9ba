#pragma once

// What opening a database and the window need of the automatic backups: the policy a
// runner starts with, the status it reports, the runner's handle, and how a window starts
// one (tests give their own starter).

#include <filesystem>
#include <functional>
#include <memory>

#include "orvan/app/backup/policy.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/backup/status.hpp"

namespace orvan::app {

using backup::BackupPolicy;
using backup::BackupRunner;
using backup::BackupStatus;

// Starts the runner of one database, or gives none.
using BackupStarter =
    std::function<std::unique_ptr<BackupRunner>(const std::filesystem::path&, const BackupPolicy&)>;

// The snapshot thread of `BackupRunner::start`.
std::unique_ptr<BackupRunner> start_snapshots(const std::filesystem::path& database,
                                              const BackupPolicy& policy);


}  // namespace orvan::app
