#pragma once

// A stream in memory for the frame tests: reads follow a script of arrivals and passed
// deadlines; each read may move a manual clock on; writes are kept.

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/engine/clock.hpp"
#include "orvan/net/frame.hpp"

namespace orvan::net::testing {

class ScriptedStream final : public Stream {
 public:
  // One read's outcome: bytes (empty: the peer closed) or a passed deadline.
  struct Arrival {
    std::string bytes;
    bool timeout = false;
  };

  explicit ScriptedStream(std::deque<Arrival> script = {}) : script_(std::move(script)) {}

  static Arrival bytes(std::string b) { return Arrival{std::move(b), false}; }
  static Arrival timeout() { return Arrival{{}, true}; }

  // Each read moves `clock` on by `step` first.
  void tick(core::ManualClock* clock, std::chrono::milliseconds step) {
    clock_ = clock;
    step_ = step;
  }

  StreamResult<std::size_t> read(std::span<char> out) override {
    ++reads;
    asked.push_back(out.size());
    if (clock_ != nullptr) clock_->advance(step_);
    if (script_.empty()) return 0;
    Arrival& next = script_.front();
    if (next.timeout) {
      script_.pop_front();
      return std::unexpected(StreamFault{std::make_error_code(std::errc::resource_unavailable_try_again), {}});
    }
    std::size_t n = std::min(out.size(), next.bytes.size() - taken_);
    std::copy_n(next.bytes.data() + taken_, n, out.data());
    taken_ += n;
    if (taken_ == next.bytes.size()) {
      script_.pop_front();
      taken_ = 0;
    }
    return n;
  }
  StreamResult<void> write_all(std::string_view b) override {
    written.append(b);
    ++writes;
    return {};
  }
  StreamResult<void> flush() override {
    ++flushes;
    return {};
  }
  StreamResult<void> set_read_deadline(std::optional<std::chrono::milliseconds> limit) override {
    deadlines.push_back(limit);
    return {};
  }

  // Bytes still waiting to be read.
  std::size_t pending() const {
    std::size_t n = 0;
    for (const auto& a : script_) n += a.bytes.size();
    return n - taken_;
  }

  std::string written;
  int reads = 0, writes = 0, flushes = 0;
  std::vector<std::size_t> asked;
  std::vector<std::optional<std::chrono::milliseconds>> deadlines;

 private:
  std::deque<Arrival> script_;
  std::size_t taken_ = 0;  // bytes of the first arrival already read
  core::ManualClock* clock_ = nullptr;
  std::chrono::milliseconds step_{0};
};

// The 4-byte big-endian header of a body of `n` bytes.
inline std::string header(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

inline std::string framed(const std::string& body) { return header(static_cast<std::uint32_t>(body.size())) + body; }

}  // namespace orvan::net::testing
