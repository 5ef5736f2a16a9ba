#pragma once

// What answers commands: the local engine over an open database, or the LAN client of a
// database another computer shares. The importer and the sessions work through it alone.

#include <chrono>
#include <cstdint>
#include <optional>

#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/response.hpp"

namespace orvan::core {

// Who asks: the caller identity the engine defines.
struct Caller;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;

  // Runs `command` for `caller`: a Response, or the CommandError it failed with.
  virtual Answer execute(const Caller& caller, Command command) = 0;

  // The largest serialised batch, in bytes, the handler takes; none takes any size.
  virtual std::optional<std::uint64_t> batch_limit() const { return std::nullopt; }

  // How long one command of a long series (an import's rows) should keep the handler, so
  // that other commands are answered between two of them; none: as long as the batch
  // limits allow.
  virtual std::optional<std::chrono::milliseconds> turn() const { return std::nullopt; }
};

}  // namespace orvan::core
