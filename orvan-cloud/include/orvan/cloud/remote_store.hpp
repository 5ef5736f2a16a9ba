#pragma once

// The interface of an offsite store of snapshot copies, below the backups that use it and
// beside the S3 store that implements it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvan::cloud {

struct RemoteObject {
  std::string key;
  std::uint64_t size = 0;
  bool operator==(const RemoteObject&) const = default;
};

// How a caller follows a long transfer and stops it. `report` gets the bytes done of the
// object's size as they arrive, on the transferring thread, the done never falling; once
// `stop` is set the transfer ends at its next step with a failure, which the caller tells
// from others by its own stop.
struct Watch {
  std::function<void(std::uint64_t done, std::uint64_t total)> report;
  const std::atomic<bool>* stop = nullptr;
  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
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
  // Writes the whole object into `file`, creating or replacing it, followed by `watch`.
  // A failed or stopped download leaves no file of its own behind.
  virtual std::expected<void, std::string> get(const std::string& key,
                                               const std::filesystem::path& file,
                                               const Watch& watch = {}) = 0;
  // Every object whose key begins with `prefix` (all for an empty one), in any order.
  virtual std::expected<std::vector<RemoteObject>, std::string> list(
      const std::string& prefix) = 0;
  // The same for someone waiting on a screen: an answer or a failure within a few seconds,
  // never after a store's whole round of attempts.
  virtual std::expected<std::vector<RemoteObject>, std::string> list_while_waited(
      const std::string& prefix) {
    return list(prefix);
  }
  virtual std::expected<void, std::string> remove(const std::string& key) = 0;
  // The first `bytes` bytes of the object (all of it when it is shorter), without the rest:
  // what says whether a copy is whole. `waited`: someone waits on a screen, as for
  // `list_while_waited`.
  virtual std::expected<std::string, std::string> read_start(const std::string& key,
                                                             std::size_t bytes,
                                                             bool waited = false) {
    (void)key, (void)bytes, (void)waited;
    return std::unexpected(std::string("this store cannot read part of a copy"));
  }
};

}  // namespace orvan::cloud
