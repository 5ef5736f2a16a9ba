#pragma once

// A second person at the database a window has open, for driving two pages against one
// database: the bridge makes every engine through `TappedEngines`, which keeps a way in to
// the latest one, and `attach_desk` turns another window into a desk working on that
// engine under its own identity, as a desk connected over the LAN would. Leases, audit
// stamps and the change history then tell the two people apart.
//
// Locks: a window's commands take its engine's mutex, then the tap's; a desk takes the
// tap's alone. The tap lets go of the engine (closing its database) when the window's
// engine goes, before the window's lock file is released; a desk then gets a refusal. The
// window's own reads of `database()` (on opening, in the diagnostics) skip the tap's lock,
// as they skip it without a desk: a bridge for tests, not a host.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "orvan/app/base/command_handler.hpp"
#include "orvan/app/session_engine.hpp"

namespace orvan::shell {

struct Shell;

namespace bridge {

// The engine behind the window's engine, shared with the desks working on it.
struct Tap {
  std::mutex mutex;
  std::unique_ptr<app::SessionEngine> engine;  // none once the window's engine has gone
};

class TappedEngines {
 public:
  // Makes the real engine over the database, reachable through `latest()`.
  app::EngineMaker maker();
  // The tap of the engine made last, while that engine stands.
  std::shared_ptr<Tap> latest() const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<Tap> latest_;
};

// Makes window `label` (its state and its window) a desk of `caller` on the engine of
// `tap`, with its own news pump. Fails with the window system's text, or when the window
// exists already.
std::expected<void, std::string> attach_desk(Shell& shell, const std::string& label,
                                             const app::Caller& caller, std::shared_ptr<Tap> tap);

}  // namespace bridge
}  // namespace orvan::shell
