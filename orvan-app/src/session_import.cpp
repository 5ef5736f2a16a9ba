// A window's import: the road its commands take to the window's command handler, and the
// journal line of a failure.

#include <fmt/core.h>

#include "orvan/app/import/held.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/import/words.hpp"
#include "reading_side.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

// Every command takes the engine's lock for itself, so nothing is held between two
// commands of an import however long it reads its file, and none holds the session lock.
// The window's reads meanwhile go beside the engine (reading_side.hpp): neither the
// import's batches nor its commit of the whole set, nor the checkpoint after, hold them up.
inline constexpr std::chrono::milliseconds import_turn{40};

class AppState::ImportRoad final : public CommandHandler {
 public:
  ImportRoad(AppState& state, std::uint64_t serial, Caller caller,
             std::optional<std::uint64_t> limit, bool on_host)
      : state_(&state),
        serial_(serial),
        caller_(std::move(caller)),
        limit_(limit),
        on_host_(on_host) {}

  core::Answer execute(const Caller& caller, core::Command command) override {
    return state_->execute_in(serial_, caller, std::move(command));
  }
  std::optional<std::uint64_t> batch_limit() const override { return limit_; }
  std::optional<std::chrono::milliseconds> turn() const override { return import_turn; }
  const Caller& caller() const { return caller_; }
  // Whether its commands travel to a host over the window's own connection.
  bool on_host() const { return on_host_; }
  // The window and the session its import began in, where the checks' readings belong.
  std::string owner() const {
    return fmt::format("{}:{}", static_cast<const void*>(state_), serial_);
  }

 private:
  AppState* state_;
  std::uint64_t serial_;
  Caller caller_;
  std::optional<std::uint64_t> limit_;
  bool on_host_;
};

core::Answer AppState::execute_in(std::uint64_t serial, const Caller& caller,
                                  core::Command command) {
  std::shared_ptr<RemoteSession> remote;
  HeldEngine local;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_ || session_serial_ != serial) {
      return std::unexpected(core::CommandError::invalid(
          "the window no longer works in the database the import began in"));
    }
    if (auto* held = std::get_if<std::shared_ptr<RemoteSession>>(&*session_))
      remote = *held;
    else
      local = HeldEngine(std::get<std::unique_ptr<OpenDatabase>>(*session_)->engine());
  }
  // The batch travels without the session lock, so the window's own commands go on.
  if (remote) return remote->execute(std::move(command));
  std::lock_guard engine_lock(local->mutex);
  return local->engine->execute(caller, std::move(command));
}

std::expected<AppState::ImportRoad, ImportServiceError> AppState::import_road() {
  std::shared_ptr<RemoteSession> remote;
  HeldEngine local;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::unexpected(import_service_error::NothingOpen{});
    serial = session_serial_;
    if (auto* held = std::get_if<std::shared_ptr<RemoteSession>>(&*session_))
      remote = *held;
    else
      local = HeldEngine(std::get<std::unique_ptr<OpenDatabase>>(*session_)->engine());
  }
  if (local) {
    std::lock_guard engine_lock(local->mutex);
    // A road of its own: the window's edits meanwhile never join the run's set of changes.
    Caller importer = caller_;
    importer.road = core::new_road();
    return ImportRoad(*this, serial, std::move(importer), local->engine->batch_limit(), false);
  }
  // The client's lock may be held by a command waiting on the host: not under the session's.
  auto actor = remote->actor();
  if (!actor) {
    return std::unexpected(import_service_error::Importer{orvan::import::import_error::Command{
        core::CommandError::internal("the connection to the host has closed")}});
  }
  return ImportRoad(*this, serial, std::move(*actor), remote->batch_limit(), true);
}

namespace {

// The check or the run (`service`) over the road, its failure journalled as `what` failed.
template <class Road, class Service>
auto journalled(std::expected<Road, ImportServiceError> road, Service service,
                std::string_view what, const fs::path& path, const orvan::import::ImportPlan& plan,
                const import::ReadOptions& options, const orvan::import::Progress& progress) {
  using Answer = decltype(service(*road, road->caller(), path, options, plan, progress));
  Answer answer = road ? service(*road, road->caller(), path, options, plan, progress)
                       : Answer(std::unexpect, std::move(road.error()));
  if (!answer) note_import_failure(what, path, answer.error());
  return answer;
}

}  // namespace

std::expected<orvan::import::ImportCheck, ImportServiceError> AppState::check_import(
    const fs::path& path, const orvan::import::ImportPlan& plan, const import::ReadOptions& options,
    const orvan::import::Progress& progress) {
  return journalled(
      import_road(),
      [](ImportRoad& road, const Caller& caller, const auto&... a) {
        return import::check(road, caller, a..., {}, &import::HeldRows::shared(),
                             import::KeptReadings::shared(), road.owner());
      },
      "import check", path, plan, options, progress);
}

std::expected<orvan::import::ImportOutcome, ImportServiceError> AppState::import(
    const fs::path& path, const orvan::import::ImportPlan& plan, const import::ReadOptions& options,
    const orvan::import::Progress& progress) {
  auto road = import_road();
  struct OnHost {
    std::atomic<int>* runs;
    ~OnHost() {
      if (runs) --*runs;
    }
  } const on_host{road && road->on_host() ? &runs_on_host_ : nullptr};
  if (on_host.runs) ++runs_on_host_;
  // The run reads the file itself: the rows its checks held would only add to its memory.
  import::HeldRows::shared().let_go(path);
  auto outcome = journalled(
      std::move(road),
      [](ImportRoad& road, const Caller& caller, const auto&... a) {
        return import::run(road, caller, a..., {}, import::KeptReadings::shared(), road.owner());
      },
      "import", path, plan, options, progress);
  // A stopped or failed run wrote as much to the log as a kept one before it was undone.
  fold_log();
  return outcome;
}

void AppState::fold_log() {
  HeldEngine local = local_engine();
  if (!local) return;
  // An import's one long set of changes grows the log to the size of all it wrote, and
  // the checkpoints after each commit never shrink the file: fold it into the database
  // and empty it, so the database file is whole and the log small. The long copy runs
  // beside the engine, holding up no one; emptying the log then has next to nothing left
  // to copy under the engine's lock. A reader elsewhere makes it busy; the log then stays
  // until a later checkpoint.
  core::copy_log_beside(local->engine->database());
  std::lock_guard engine_lock(local->mutex);
  (void)core::empty_log(local->engine->database());
}

void AppState::name_freely(import::ImportPreview& preview) {
  auto road = import_road();
  if (!road) return;
  std::string& name = preview.plan.table_name;
  std::string free = import::free_table_name(*road, road->caller(), name);
  if (free == name) return;
  preview.preview.remarks.push_back(orvan::import::words::renamed_taken(orvan::trim(name), free));
  name = std::move(free);
}

void note_import_failure(std::string_view what, const fs::path& path,
                         const ImportServiceError& error) {
  const fs::path name = path.filename();
  const std::string file = name.empty() ? core::path_text(path) : core::path_text(name);
  Journal::global().note(fmt::format("{} of {} failed: {}", what, file, error.text()));
}

}  // namespace orvan::app
