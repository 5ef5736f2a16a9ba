#pragma once

// The application services use the core's command handler interface and caller identity:
// the local engine and the LAN client both implement it.

#include "orvan/core/engine/caller.hpp"
#include "orvan/core/protocol/command_handler.hpp"

namespace orvan::app {

using core::Caller;
using core::CommandHandler;

}  // namespace orvan::app
