/*
 * Puts a core::Engine behind the SessionEngine interface. The session takes the database by move,
 * and commands, direct database access and the notice number then all go through that one engine.
 */
#include "orvan/app/session_engine.hpp"

#include "orvan/core/engine/engine.hpp"

namespace orvan::app {

namespace {

class EngineSession : public SessionEngine {
 public:
  explicit EngineSession(core::Database db) : engine_(std::move(db)) {}

  core::Database& database() override { return engine_.database(); }
  std::uint64_t latest_notice() const override { return engine_.seq(); }
  // Gives a real engine, which a share needs before it will serve the database.
  core::Engine* command_engine() override { return &engine_; }
  core::Answer execute(const Caller& caller, core::Command command) override {
    return engine_.execute(caller, std::move(command));
  }

 private:
  core::Engine engine_;
};

}  // namespace

std::unique_ptr<SessionEngine> engine_session(core::Database database) {
  return std::make_unique<EngineSession>(std::move(database));
}

}  // namespace orvan::app
