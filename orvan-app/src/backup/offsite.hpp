#pragma once

// Attaching a database's offsite settings to its snapshot policy when it is opened: the
// settings file beside the database (see credentials.hpp) gives the policy an S3 store
// and the key prefix of its copies. The settings themselves are dropped once the store is
// made; the secret lives on only inside the store.

#include <expected>
#include <filesystem>
#include <string>

#include "orvan/app/backup/policy.hpp"

namespace orvan::app::backup {

// The policy with the store the settings name, or unchanged when the database has no
// settings; the text saying why the settings cannot be used otherwise. Reads one small
// local file and sends no request.
std::expected<BackupPolicy, std::string> attach(const std::filesystem::path& database, BackupPolicy policy);

}  // namespace orvan::app::backup
