#pragma once

// The offsite store over one bucket of an S3-compatible object store, spoken to over
// HTTP/1.1 with every request signed. Every operation blocks on the calling thread and the
// store may be shared by several threads: it is never changed after `make`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvan/cloud/remote_store.hpp"
#include "orvan/cloud/s3_config.hpp"
#include "orvan/cloud/s3_error.hpp"
#include "orvan/cloud/signing.hpp"

namespace orvan::cloud {

// The time between attempts; tests give one that does not sleep.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::microseconds pause) = 0;
};

struct S3Tuning {
  std::chrono::microseconds first_pause = std::chrono::seconds(1);
  std::chrono::microseconds longest_pause = std::chrono::seconds(20);
  std::chrono::microseconds retry_window = std::chrono::seconds(120);
  std::uint32_t tries = 4;
  std::uint64_t multipart_from = 64ull << 20;
  std::uint64_t part_size = 16ull << 20;
  long connect_timeout_s = 20;
  // A transfer slower than this many bytes per second for this long is dropped (and
  // tried again); there is no limit on a transfer's whole length.
  long stall_bytes_per_s = 1024;
  long stall_time_s = 60;
  // A listing someone waits for on a screen: each page is asked once, within this.
  std::chrono::milliseconds waited_listing = std::chrono::seconds(5);
  // A listing of more pages than this is refused rather than followed for ever.
  std::uint32_t page_cap = 100000;
  std::shared_ptr<Waiter> waiter;  // null: the real clock
  // Where the request time comes from; null: the system clock.
  std::string (*amz_date)() = nullptr;
};

class S3Store final : public RemoteStore {
 public:
  // Makes the store; no request is sent. A configuration that cannot be used (plain HTTP
  // to a public address) makes every operation fail with a clear error.
  static std::shared_ptr<S3Store> make(S3Config config, Credentials credentials);
  static std::shared_ptr<S3Store> make(S3Config config, Credentials credentials,
                                       S3Tuning tuning);
  ~S3Store() override;

  std::string describe() const override;
  std::expected<void, std::string> put(const std::string& key,
                                       const std::filesystem::path& file) override;
  std::expected<void, std::string> get(const std::string& key,
                                       const std::filesystem::path& file,
                                       const Watch& watch = {}) override;
  std::expected<std::vector<RemoteObject>, std::string> list(
      const std::string& prefix) override;
  // Fails as not answering now when the store gives no listing within `waited_listing`; a
  // store that answers with a refusal at once fails with its refusal.
  std::expected<std::vector<RemoteObject>, std::string> list_while_waited(
      const std::string& prefix) override;
  std::expected<void, std::string> remove(const std::string& key) override;
  std::expected<std::string, std::string> read_start(const std::string& key, std::size_t bytes,
                                                     bool waited = false) override;

  // The same operations with the error itself.
  std::expected<void, S3Error> put_object(const std::string& key,
                                          const std::filesystem::path& file);
  // A stopped download fails with S3Stopped.
  std::expected<void, S3Error> get_object(const std::string& key,
                                          const std::filesystem::path& file,
                                          const Watch& watch = {});
  // `waited`: each page asked once, within `waited_listing`.
  std::expected<std::vector<RemoteObject>, S3Error> list_all(const std::string& prefix,
                                                             bool waited = false);
  std::expected<void, S3Error> delete_object(const std::string& key);

  // Why the configuration cannot be used (plain HTTP to a public address), if so.
  std::optional<S3Error> unusable() const;

  // The full address of a request: scheme, host, encoded path and query in the given order.
  std::string url(const std::string& key, const Pairs& query) const;

  struct Impl;

 private:
  explicit S3Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvan::cloud
