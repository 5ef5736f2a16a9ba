#pragma once

// The window's reads beside long work. The engine's one connection writes, and an import's
// batch, its commit of a whole table or the checkpoint after it keep that connection busy
// for up to seconds. A command that only reads the file (`answered_from_the_file`) then
// goes on a second, read-only connection to the same file, which answers from the
// last committed state: in the write-ahead log a reader never waits for the writer. So it
// goes too while a set of changes that is not the window's own is open (an import's, a
// desk's): the window sees none of it until it is kept, as every other reader of the file.
// A set the window's own commands began (a template applied) is read inside, as before.
//
// The window's reads otherwise go on the engine as they always did, so a window that is not
// busy reads exactly what it wrote.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "orvan/app/base/command_handler.hpp"

namespace orvan::core {
class Engine;
}  // namespace orvan::core

namespace orvan::app {

struct SharedEngine;

// Whether `command` changes nothing and needs nothing the engine keeps in memory (the
// notices, leases, bin and maintenance holder): an engine over a reading connection to the
// same file answers it as the writing one would, from the last committed state.
bool answered_from_the_file(const core::Command& command);

// A command engine over a read-only connection to a file another connection of this
// process writes in WAL mode, opened at its first command: each statement reads the last
// committed state, never waiting for the writer's open transaction. Its own lock
// serialises its commands.
class ReadingSide {
 public:
  explicit ReadingSide(std::filesystem::path path);
  ~ReadingSide();
  ReadingSide(const ReadingSide&) = delete;
  ReadingSide& operator=(const ReadingSide&) = delete;

  // The answer from the last committed state; none when the connection does not open or
  // the file has no log to read beside (the caller then waits for the writer instead).
  std::optional<core::Answer> execute(const Caller& caller, core::Command command);

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  std::unique_ptr<core::Engine> engine_;
};

// A command of the window to its local engine: a read on the reading side when the writer
// is busy or holds someone else's set of changes, anything else on the engine under its
// lock. Notes the window's own set of changes as it begins and ends.
core::Answer run_for_window(SharedEngine& shared, const Caller& caller, core::Command command);

}  // namespace orvan::app
