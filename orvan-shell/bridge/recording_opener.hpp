#pragma once

// An opener that opens nothing: it records what it was handed, and fails with a scripted
// text when told to.

#include <mutex>
#include <vector>

#include "orvan/shell/opener.hpp"

namespace orvan::shell {

class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_address(std::string_view address) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
  }
  std::expected<void, std::string> open_file(const std::filesystem::path& path) override {
    return open_address(path.string());
  }
  // Recorded as "show " and the path.
  std::expected<void, std::string> show_item(const std::filesystem::path& path) override {
    return open_address("show " + path.string());
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string failure_;
};

}  // namespace orvan::shell
