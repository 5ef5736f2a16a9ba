#pragma once

// The snapshot settings of one open database, and the interface of an offsite store that
// they may name. No store is attached yet: offsite settings attach one when they come.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvan::app::backup {

struct RemoteObject {
  std::string key;
  std::uint64_t size = 0;
  bool operator==(const RemoteObject&) const = default;
};

// An offsite store of snapshot copies. One store is shared by the snapshot thread and the
// threads serving the pages, so every operation must be safe to call from several threads
// at once. Failures are texts shown to people as they are.
class RemoteStore {
 public:
  virtual ~RemoteStore() = default;
  // Names the store for people (the bucket and where it is); never fails.
  virtual std::string describe() const = 0;
  // Stores the whole file as `key`, replacing an object of that key; once it succeeded,
  // `list` shows the object with the file's size.
  virtual std::expected<void, std::string> put(const std::string& key,
                                               const std::filesystem::path& file) = 0;
  // Writes the whole object into `file`, creating or replacing it.
  virtual std::expected<void, std::string> get(const std::string& key,
                                               const std::filesystem::path& file) = 0;
  // Every object whose key begins with `prefix` (all for an empty one), in any order.
  virtual std::expected<std::vector<RemoteObject>, std::string> list(
      const std::string& prefix) = 0;
  virtual std::expected<void, std::string> remove(const std::string& key) = 0;
};

struct BackupPolicy {
  std::filesystem::path dir;  // the snapshot folder
  std::string prefix;         // key prefix of offsite copies
  std::chrono::milliseconds interval{std::chrono::seconds(900)};
  std::uint32_t keep_recent = 96;
  std::uint32_t keep_days = 14;
  std::shared_ptr<RemoteStore> remote;  // none without offsite settings

  // The same settings sharing the same store.
  BackupPolicy clone() const { return *this; }
};

}  // namespace orvan::app::backup
