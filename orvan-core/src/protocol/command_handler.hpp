#pragma once

// What answers commands: the local engine over an open database, or the LAN client of a
// database another computer shares. The importer and the sessions work through it alone.

#include <cstdint>
#include <optional>

#include "protocol/command.hpp"
#include "protocol/response.hpp"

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
};

}  // namespace orvan::core
