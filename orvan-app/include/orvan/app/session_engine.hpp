#pragma once

// What a window's session holds of the command engine over its open database: the
// handler of the window's commands, the database it owns (read by the diagnostics and the
// window's own name following) and the latest notice number its news pump reads.
//
// `engine_session` is the command engine itself.

#include <cstdint>
#include <functional>
#include <memory>

#include "orvan/app/base/command_handler.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {
class Engine;
}  // namespace orvan::core

namespace orvan::app {

class SessionEngine : public CommandHandler {
 public:
  virtual core::Database& database() = 0;
  // The number of the latest notice; 0 before the first.
  virtual std::uint64_t latest_notice() const = 0;
  // The command engine itself, which a share serves to other computers; none for an
  // engine that cannot be shared.
  virtual core::Engine* command_engine() { return nullptr; }
};

using EngineMaker = std::function<std::unique_ptr<SessionEngine>(core::Database)>;

std::unique_ptr<SessionEngine> engine_session(core::Database database);

}  // namespace orvan::app
