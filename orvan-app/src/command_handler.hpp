#pragma once

// The interface every command handler offers: the local engine over an open database and
// the LAN client of a database another computer shares. Until the command protocol
// publishes its own, the application services declare the least form here.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/command.hpp"
#include "protocol/response.hpp"

namespace orvan::app {

// Who a command is run for. Two callers are the same person when `at_host` and `user_id`
// are both equal; names are never compared.
struct Caller {
  std::string name;
  std::int64_t user_id = 0;
  bool admin = false;
  bool at_host = false;
  bool operator==(const Caller&) const = default;
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Runs one command for `caller`; the handler is held exclusively for the whole call.
  virtual core::Answer execute(const Caller& caller, core::Command command) = 0;
  // The largest serialised batch the handler takes, in bytes; none means any size.
  virtual std::optional<std::uint64_t> batch_limit() const { return std::nullopt; }
};

}  // namespace orvan::app
