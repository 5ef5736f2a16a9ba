#pragma once

// The snapshot settings of one open database and the offsite store they may name.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvan/cloud/remote_store.hpp"

namespace orvan::app::backup {

using cloud::RemoteObject;
using cloud::RemoteStore;

struct BackupPolicy {
  std::filesystem::path dir;  // the snapshot folder
  std::string prefix;         // key prefix of offsite copies
  std::chrono::milliseconds interval{std::chrono::seconds(900)};
  std::uint32_t keep_recent = 96;
  std::uint32_t keep_days = 14;
  std::shared_ptr<RemoteStore> remote;  // none without offsite settings
  // The database's identity: its offsite copies are kept under the prefix in a folder of
  // that name, so databases sharing a bucket and a file name never touch each other's.
  std::string database_id;
  // The store is reached over plain HTTP: copies travel unencrypted.
  bool remote_in_clear = false;

  // The same settings sharing the same store.
  BackupPolicy clone() const { return *this; }
};

}  // namespace orvan::app::backup
