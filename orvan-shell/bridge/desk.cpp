/*
 * Lets a second window work on an engine that another window already owns. The maker puts each
 * real engine into a tap and gives the window a wrapper that owns that tap, while desks hold it
 * only weakly and look it up again on each call. Attaching a desk builds its client, reads the
 * database name, starts its news pump and only then makes the window and hands it the session.
 */
#include "desk.hpp"

#include <atomic>
#include <optional>

#include "lifecycle.hpp"
#include "orvan/app/news.hpp"
#include "orvan/app/session.hpp"
#include "orvan/shell/shell.hpp"

namespace orvan::shell::bridge {
namespace {

// The window's engine: every call passes through the tap's mutex to the real one.
class TappedEngine final : public app::SessionEngine {
 public:
  explicit TappedEngine(std::shared_ptr<Tap> tap) : tap_(std::move(tap)) {}
  ~TappedEngine() override {
    // Waits for a desk's running command to finish. A desk that has already locked its weak
    // pointer keeps the tap alive past this point, so clearing `engine` is what tells it the
    // database has closed.
    std::lock_guard lock(tap_->mutex);
    tap_->engine.reset();
  }

  core::Database& database() override { return tap_->engine->database(); }
  std::uint64_t latest_notice() const override {
    std::lock_guard lock(tap_->mutex);
    return tap_->engine->latest_notice();
  }
  core::Answer execute(const app::Caller& caller, core::Command command) override {
    std::lock_guard lock(tap_->mutex);
    return tap_->engine->execute(caller, std::move(command));
  }
  // What a share serves. Its connections take the window's engine lock, not the tap's, so
  // a desk attached here and one connected to the share are not kept from each other.
  core::Engine* command_engine() override { return tap_->engine->command_engine(); }

 private:
  std::shared_ptr<Tap> tap_;
};

// Gives nullopt both when the tap has gone and when it stands without an engine. `lost`, the news
// pump and the counter's starting value all rest on this answer.
std::optional<std::uint64_t> latest_of(const std::weak_ptr<Tap>& weak) {
  auto tap = weak.lock();
  if (!tap) return std::nullopt;
  std::lock_guard lock(tap->mutex);
  if (!tap->engine) return std::nullopt;
  return tap->engine->latest_notice();
}

// A desk's way to the engine, with the desk's identity.
class DeskClient final : public app::RemoteClient {
 public:
  DeskClient(std::weak_ptr<Tap> tap, app::Caller caller) : tap_(std::move(tap)), caller_(std::move(caller)) {}

  app::Caller actor() const override { return caller_; }
  bool lost() const override { return !latest_of(tap_); }
  // Runs under the `caller` passed in, not the stored `caller_`, which only `actor` hands out.
  core::Answer execute(const app::Caller& caller, core::Command command) override {
    auto tap = tap_.lock();
    if (!tap) return std::unexpected(core::CommandError::internal("the shared database has closed"));
    std::lock_guard lock(tap->mutex);
    if (!tap->engine) return std::unexpected(core::CommandError::internal("the shared database has closed"));
    return tap->engine->execute(caller, std::move(command));
  }

 private:
  std::weak_ptr<Tap> tap_;
  app::Caller caller_;
};

std::string database_name(DeskClient& client) {
  auto answer = client.execute(client.actor(), core::Command(core::command::DescribeDatabase{}));
  if (answer) {
    if (const auto* info = answer->get_if<core::response::Database>()) return info->data.display_name;
  }
  return "Shared database";
}

}  // namespace

app::EngineMaker TappedEngines::maker() {
  // The lambda keeps `this`, so the `TappedEngines` must outlive every use of the maker.
  return [this](core::Database database) -> std::unique_ptr<app::SessionEngine> {
    auto tap = std::make_shared<Tap>();
    // Filled before the tap is published through `latest_`, so no other thread can see it yet and
    // its mutex is not needed.
    tap->engine = app::engine_session(std::move(database));
    {
      std::lock_guard lock(mutex_);
      latest_ = tap;
    }
    return std::make_unique<TappedEngine>(std::move(tap));
  };
}

std::shared_ptr<Tap> TappedEngines::latest() const {
  std::lock_guard lock(mutex_);
  auto tap = latest_.lock();
  if (!tap) return nullptr;
  // Taken while `mutex_` is held; code that needs both locks must keep this order.
  std::lock_guard engine_lock(tap->mutex);
  return tap->engine ? tap : nullptr;
}

std::expected<void, std::string> attach_desk(Shell& shell, const std::string& label,
                                             const app::Caller& caller, std::shared_ptr<Tap> tap) {
  if (shell.windows.state(label)) return std::unexpected("window " + label + " exists already");
  auto client = std::make_unique<DeskClient>(tap, caller);
  const std::string name = database_name(*client);
  // The desk's counter follows the engine's notices, as a host's pushed news would raise it.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(latest_of(tap).value_or(0));
  std::weak_ptr<Tap> weak = tap;
  auto pump = app::NewsPump::start(std::make_unique<app::EngineNews>([weak] { return latest_of(weak); }),
                                   [counter](std::uint64_t n) { app::raise_to(*counter, n); });
  app::RemoteOpen opened{name, "the bridge", caller.name, "127.0.0.1", std::nullopt};
  auto remote = std::make_unique<app::RemoteSession>(std::move(client), counter, std::move(pump), opened, "");
  // A failure here returns before `windows.add`, so no state is left behind under `label`.
  if (auto made = shell.host.make_window(label, "Orvanta | " + name); !made) return made;
  shell.windows.add(label)->adopt_remote(std::move(remote));
  start_news(shell, label);
  return {};
}

}  // namespace orvan::shell::bridge
