#pragma once

// An offsite store kept in a local folder, for the backup tests: each object is a file
// under the root, its key the file's path below the root. Faults are switched on by the
// test: a refused upload, a listing that fails or leaves the object out or short, a
// deletion refused for chosen keys, a download that fails or arrives cut short.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "orvan/cloud/remote_store.hpp"

namespace orvan::app::testing_support {

class FolderStore final : public cloud::RemoteStore {
 public:
  explicit FolderStore(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<std::string> put_failure;
  std::optional<std::string> list_failure;
  std::optional<std::string> get_failure;
  std::optional<std::string> start_failure;  // the start of no copy can be read
  std::set<std::string> refuse_removal;  // keys whose deletion fails
  bool list_hides_uploads = false;       // uploaded objects are left out of listings
  bool list_short = false;               // listed sizes are one byte less
  bool get_short = false;                // a download stops one byte before the end

  std::string describe() const override { return "folder store " + root_.filename().string(); }

  std::expected<void, std::string> put(const std::string& key, const std::filesystem::path& file) override {
    std::lock_guard lock(mutex_);
    puts.push_back(key);
    if (put_failure) return std::unexpected(*put_failure);
    const auto to = root_ / key;
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    if (!std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing, ec))
      return std::unexpected(ec.message());
    uploaded_.insert(key);
    return {};
  }

  std::expected<void, std::string> get(const std::string& key, const std::filesystem::path& file,
                                       const cloud::Watch& watch = {}) override {
    std::lock_guard lock(mutex_);
    gets.push_back(key);
    if (get_failure) return std::unexpected(*get_failure);
    // Copied a piece at a time, so the watch sees the bytes arrive and can stop them.
    std::ifstream in(root_ / key, std::ios::binary);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!in || !out) return std::unexpected("could not copy " + key);
    std::uint64_t size = std::filesystem::file_size(root_ / key);
    if (get_short && size > 0) --size;
    std::vector<char> piece(4096);
    std::uint64_t done = 0;
    while (done < size) {
      if (watch.stopped()) return std::unexpected("the download was stopped");
      const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - done));
      if (!in.read(piece.data(), n) || !out.write(piece.data(), n)) return std::unexpected("could not copy " + key);
      done += static_cast<std::uint64_t>(n);
      if (watch.report) watch.report(done, size);
    }
    return {};
  }

  std::expected<std::vector<cloud::RemoteObject>, std::string> list(const std::string& prefix) override {
    std::lock_guard lock(mutex_);
    listings.push_back(prefix);
    if (list_failure) return std::unexpected(*list_failure);
    std::vector<cloud::RemoteObject> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string key = it->path().lexically_relative(root_).generic_string();
      if (!key.starts_with(prefix)) continue;
      if (list_hides_uploads && uploaded_.contains(key)) continue;
      std::uint64_t size = it->file_size();
      if (list_short && size > 0) --size;
      out.push_back({key, size});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key > b.key; });
    return out;
  }

  std::expected<void, std::string> remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    removals.push_back(key);
    if (refuse_removal.contains(key)) return std::unexpected("access denied to " + key);
    std::error_code ec;
    if (!std::filesystem::remove(root_ / key, ec)) return std::unexpected(ec ? ec.message() : "no such key");
    return {};
  }

  std::expected<std::string, std::string> read_start(const std::string& key, std::size_t bytes,
                                                     bool waited = false) override {
    std::lock_guard lock(mutex_);
    starts.push_back(key);
    (void)waited;
    if (start_failure) return std::unexpected(*start_failure);
    std::ifstream in(root_ / key, std::ios::binary);
    if (!in) return std::unexpected("no such key " + key);
    std::string out(bytes, '\0');
    in.read(out.data(), static_cast<std::streamsize>(bytes));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
  }

  // Every key the store holds, in key order.
  std::vector<std::string> keys() {
    auto listed = list("");
    std::vector<std::string> out;
    if (listed) {
      for (const auto& o : *listed) out.push_back(o.key);
    }
    listings.pop_back();
    std::sort(out.begin(), out.end());
    return out;
  }

  // What was asked of the store, in order (failed attempts too).
  std::vector<std::string> puts, gets, listings, removals, starts;

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::set<std::string> uploaded_;
};

}  // namespace orvan::app::testing_support
