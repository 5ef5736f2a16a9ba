#include "reading_side.hpp"

#include <system_error>
#include <utility>

#include "orvan/app/session.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::app {

bool answered_from_the_file(const core::Command& command) {
  const core::CommandFacts& facts = command.facts();
  return !facts.writes && !facts.checkpoints && !command.is<core::command::CatchUp>() &&
         !command.is<core::command::DescribeDatabase>();
}

ReadingSide::ReadingSide(std::filesystem::path path) : path_(std::move(path)) {}

ReadingSide::~ReadingSide() = default;

std::optional<core::Answer> ReadingSide::execute(const Caller& caller, core::Command command) {
  std::lock_guard lock(mutex_);
  if (!engine_) {
    // Without its log beside it, a peek would take the file as it stands now for good.
    std::error_code ec;
    if (!std::filesystem::exists(core::engine_path(path_) + "-wal", ec)) return std::nullopt;
    auto db = core::Database::peek(path_);
    if (!db) return std::nullopt;
    core::EngineSetup setup;
    // The history is pruned by the writer; this connection writes nothing.
    setup.prune = [](core::Database&) {};
    engine_ = std::make_unique<core::Engine>(std::move(*db), std::move(setup));
  }
  return engine_->execute(caller, std::move(command));
}

namespace {

// A set of changes is open on the engine; the window's own is told apart by its road.
bool changing(SessionEngine& engine) {
  const core::Engine* e = engine.command_engine();
  return e != nullptr && e->changes() && !e->changes()->lost;
}

}  // namespace

core::Answer run_for_window(SharedEngine& shared, const Caller& caller, core::Command command) {
  if (shared.reading && shared.changing_road != caller.road && answered_from_the_file(command)) {
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    if (lock && !changing(*shared.engine)) return shared.engine->execute(caller, std::move(command));
    if (lock) lock.unlock();
    if (auto answer = shared.reading->execute(caller, command)) return std::move(*answer);
  }
  const bool begins = command.is<core::command::BeginChanges>();
  const bool ends = command.is<core::command::EndChanges>();
  std::lock_guard lock(shared.mutex);
  core::Answer answer = shared.engine->execute(caller, std::move(command));
  if (begins && answer) shared.changing_road = caller.road;
  std::uint64_t mine = caller.road;
  if (ends) shared.changing_road.compare_exchange_strong(mine, 0);
  return answer;
}

}  // namespace orvan::app
