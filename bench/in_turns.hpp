#pragma once

// The engine as a window's import reaches it: behind a lock taken for each command, the
// import asking for commands of one turn each so that the window answers between them.

#include <chrono>
#include <mutex>
#include <optional>

#include "orvan/core/engine/engine.hpp"

namespace orvan::bench {

class InTurns final : public core::CommandHandler {
 public:
  explicit InTurns(core::Engine& engine) : engine_(engine) {}
  core::Answer execute(const core::Caller& caller, core::Command command) override {
    std::lock_guard lock(mutex_);
    return engine_.execute(caller, std::move(command));
  }
  std::optional<std::chrono::milliseconds> turn() const override {
    return std::chrono::milliseconds(40);
  }

 private:
  core::Engine& engine_;
  std::mutex mutex_;
};

}  // namespace orvan::bench
