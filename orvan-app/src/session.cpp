/*
 * Holds what one window works with: a local database with its engine and lock, or a connection to
 * a host. A command picks its target under the session lock and runs after letting that lock go,
 * with a hold that keeps the engine or connection alive meanwhile. Opening and connecting swap the
 * new session in under the lock and close the old one outside it. The report, the recent list and
 * the last local path have mutexes of their own, so the order in which these are taken matters.
 */
#include "orvan/app/session.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>

#include "orvan/app/base/file_paths.hpp"
#include "orvan/app/host_link.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"
#include "folder_watch.hpp"
#include "log_owner.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "reading_side.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

// The lock and the engine go into a shared object, because a command may still hold them when this
// object is being destroyed. The folder watch starts last, since its callback uses the engine from
// the moment it runs.
OpenDatabase::OpenDatabase(fs::path path, BackupPolicy policy,
                           std::unique_ptr<SessionEngine> engine,
                           std::unique_ptr<BackupRunner> runner, LockFile lock)
    : path_(std::move(path)),
      policy_(std::move(policy)),
      engine_(std::make_shared<SharedEngine>()),
      runner_(std::move(runner)) {
  engine_->lock = std::move(lock);
  engine_->engine = std::move(engine);
  if (engine_->engine->command_engine() != nullptr)
    engine_->reading = std::make_unique<ReadingSide>(engine_->engine->database().path());
  if (!engine_->engine->database().read_only()) {
    // The watch stops before the engine goes (below), so the engine outlives every look.
    SharedEngine* shared = engine_.get();
    // The engine's mutex keeps a look from running in the middle of other work on the engine.
    // Without a command engine the state is taken from the database itself.
    watch_ = FolderWatch::start(path_, [shared] {
      std::lock_guard lock(shared->mutex);
      core::Engine* engine = shared->engine->command_engine();
      const core::FileState state =
          engine ? engine->look_at_file() : core::file_state(shared->engine->database());
      if (state != core::FileState::own) forget_log_owner(shared->lock.fd());
    });
  }
}

OpenDatabase::~OpenDatabase() {
  // The watch's callback has only a plain pointer to the shared engine, so it has to stop before
  // anything it uses goes away.
  watch_.reset();
  // The runner copies the file: it stops before the database closes.
  runner_.reset();
  // A command still under way holds the engine: the file closes once it has ended.
  { std::unique_lock closing(engine_->in_use); }
  // The wait above has let go of `in_use` by now; that mutex lives inside the object which this
  // line may destroy.
  engine_.reset();
}

// The lock file is a member and is released only after this body has run, so no other holder can
// get the lock while the engine is still closing.
SharedEngine::~SharedEngine() {
  reading.reset();
  engine.reset();
  // The log closed with the file: nothing of this window's is beside it any more.
  forget_log_owner(lock.fd());
}

// The two members do different work: `shared` keeps the object in memory, and `use` makes the
// destructor of `OpenDatabase` wait until this hold ends.
HeldEngine::HeldEngine(const std::shared_ptr<SharedEngine>& engine)
    : shared(engine), use(engine->in_use) {}

RemoteSession::RemoteSession(std::unique_ptr<RemoteClient> client,
                             std::shared_ptr<std::atomic<std::uint64_t>> latest_news,
                             std::unique_ptr<NewsPump> news_pump, RemoteOpen connection,
                             std::string fingerprint)
    : client_(std::move(client)),
      latest_news_(std::move(latest_news)),
      news_pump_(std::move(news_pump)),
      connection_(std::move(connection)),
      fingerprint_(std::move(fingerprint)) {}

RemoteSession::~RemoteSession() {
  {
    // A command in `execute` holds this mutex until its answer is there, so the client is not
    // destroyed under it.
    std::lock_guard lock(client_mutex_);
    client_.reset();
  }
  news_pump_.reset();
}

// The connection's details have a mutex of their own, so reading them does not wait behind a
// command that is waiting for the host.
RemoteOpen RemoteSession::opened() const {
  std::lock_guard lock(connection_mutex_);
  return connection_;
}

void RemoteSession::rename(const std::string& name) {
  std::lock_guard lock(connection_mutex_);
  connection_.database = name;
}

bool RemoteSession::connection_lost() const {
  if (!news_pump_ || !news_pump_->running()) return true;
  // Not behind the client's lock, which a command holds while it waits: `client_` changes
  // only as the session ends, and the client tells its state from any thread.
  return !client_ || client_->lost();
}

// Goes without the client's mutex on purpose: the command that is to stop waiting holds it, so
// taking it here would block until that wait had ended by itself.
bool RemoteSession::stop_waiting() { return client_ && client_->stop_waiting(); }

// The mutex is held for the whole exchange, so commands on one connection run one after another.
core::Answer RemoteSession::execute(core::Command command) {
  std::lock_guard lock(client_mutex_);
  if (!client_)
    return std::unexpected(core::CommandError::internal("the connection to the host has closed"));
  const Caller actor = client_->actor();
  return client_->execute(actor, std::move(command));
}

std::optional<Caller> RemoteSession::actor() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return std::nullopt;
  return client_->actor();
}

std::optional<std::uint64_t> RemoteSession::batch_limit() const {
  std::lock_guard lock(client_mutex_);
  return client_ ? client_->batch_limit() : std::nullopt;
}

// Takes the first of the three variables that is not blank, then the computer's name, then a fixed
// text, so the result is never empty. With `USER` set to spaces and `LOGNAME` to `ann`, it gives
// `ann`.
std::string local_person_name() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    if (const char* value = std::getenv(name)) {
      const std::string_view trimmed = trim(value);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  // The buffer starts as zeros and the call is told of 255 bytes, so the last byte stays zero even
  // when a long name is cut off without an end mark.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    const std::string text(trim(core::lossy_text(host)));
    if (!text.empty()) return text;
  }
  return "Local user";
}

AppState::AppState(Services services)
    : caller_{local_person_name(), 1, true, true, core::new_road()},
      services_(std::move(services)),
      sharing_(services_.hosting) {
  // Pairing and connecting use both of these pointers without a check, so services handed over
  // without them get the desktop's.
  if (!services_.pairings) services_.pairings = desktop_pairings();
  if (!services_.host_link) services_.host_link = network_link();
}

AppState::~AppState() {
  std::optional<Session> old;
  {
    // Only the swap happens under the lock; closing can wait for a command to end and would hold
    // up everyone else who needs the session.
    std::lock_guard lock(session_mutex_);
    old.swap(session_);
  }
  close_session(std::move(old));
}

// Expects a session already taken out of `session_`, and a caller that does not hold
// `session_mutex_`, because dropping a local database waits for the commands still using it.
void AppState::close_session(std::optional<Session> old) {
  if (!old) return;
  // A command still waiting on the host it leaves would hold the window's next ones back.
  if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*old)) (*remote)->stop_waiting();
  // Release order: the backup runner, then sharing with its connections, then the
  // database with its checkpoint, and the lock last (`SharedEngine`).
  sharing_.stop();
  old.reset();
}

// The new window starts with no session and no report; it takes over the services, the person and
// the recent list as they are now.
std::shared_ptr<AppState> AppState::another_window() const {
  auto state = std::make_shared<AppState>(services_);
  // The same person on a road of its own: its commands never join this window's set.
  state->caller_ = caller_;
  state->caller_.road = core::new_road();
  std::lock_guard lock(recent_mutex_);
  state->recent_ = recent_;
  return state;
}

core::Answer AppState::execute(core::Command command) {
  // The name is read here because the command is moved away below; it is used only once the
  // command has succeeded.
  std::optional<std::string> new_name;
  if (const auto* rename = command.get_if<core::command::RenameDatabase>()) {
    new_name = std::string(trim(rename->display_name));
  }
  core::Answer answer;
  std::shared_ptr<RemoteSession> remote;
  {
    // The hold ends with this block, before `renamed` is called, and the session lock inside
    // covers no more than choosing the target.
    HeldEngine local;
    {
      std::lock_guard lock(session_mutex_);
      if (!session_) return std::unexpected(core::CommandError::invalid("no database is open"));
      if (auto* held = std::get_if<std::shared_ptr<RemoteSession>>(&*session_))
        remote = *held;
      else
        local = HeldEngine(std::get<std::unique_ptr<OpenDatabase>>(*session_)->engine());
    }
    if (local) answer = run_for_window(*local.shared, caller_, std::move(command));
  }
  // While the counter is above zero, writing commands to the host are turned away; those that only
  // read still go through.
  if (remote && runs_on_host_ > 0 && command.facts().writes)
    return std::unexpected(core::changes_under_way());
  if (remote) answer = remote->execute(std::move(command));
  if (!answer) {
    Journal::global().note(fmt::format("refused: {}", answer.error().text()));
    return answer;
  }
  if (new_name) renamed(*new_name);
  // A rename can also come from someone else, as a notice or in a description of the database.
  // `renamed` ignores a name the report already has, so passing one on twice does no harm.
  if (const auto* news = answer->get_if<core::response::News>()) {
    for (const core::Notice& n : news->data.notices) {
      if (const auto* r = std::get_if<core::notice::DatabaseRenamed>(&n)) renamed(r->display_name);
    }
  } else if (const auto* info = answer->get_if<core::response::Database>()) {
    renamed(info->data.display_name);
  }
  return answer;
}

// A different file is opened before the current session is touched, so a failure leaves the window
// as it was. The file the window already has must be closed first, so after a failure in that case
// no session is left.
std::expected<OpenReport, AppError> AppState::open(const OpenOptions& options) {
  std::optional<Session> old;
  {
    std::unique_lock lock(session_mutex_);
    auto* local = session_ ? std::get_if<std::unique_ptr<OpenDatabase>>(&*session_) : nullptr;
    if (local && same_file((*local)->path(), options.path)) {
      lock.unlock();
      std::error_code ec;
      // Asked before anything is closed, so this refusal leaves the session open. The link itself
      // is looked at, so a link whose target is gone still counts as present, and a missing file
      // is accepted if a staged restore can bring it back.
      if (!fs::exists(fs::symlink_status(options.path, ec)) && !options.create_as &&
          !backup::pending_restore(options.path)) {
        const std::string text = core::path_text(options.path);
        return std::unexpected(
            app_error::Refusal{fmt::format("there is no database at {}", text),
                               core::Said("file.noDatabaseAt", {{"path", text}})});
      }
      // Opening the file the window has: it is closed first, so its lock is free and a
      // staged restore can be applied.
      sharing_.stop();
      lock.lock();
      old.swap(session_);
      // The serial moves under the same lock as the session, so whoever holds the lock sees both
      // change together.
      ++session_serial_;
      lock.unlock();
      close_session(std::move(old));
    }
  }

  auto opened = startup::open(options, services_);
  if (!opened) {
    Journal::global().note(
        fmt::format("could not open {}: {}", core::path_text(options.path), opened.error().text()));
    return std::unexpected(opened.error());
  }

  std::int32_t format = 0;
  {
    const auto& shared = opened->database->engine();
    std::lock_guard engine_lock(shared->mutex);
    format = shared->engine->database().format_version().value_or(0);
  }
  Journal::global().note(
      fmt::format("opened {} ({}, format {}){}", core::path_text(opened->database->path()),
                  opened->report.display_name, format, opened->report.created ? ", made now" : ""));
  if (opened->report.log_set_aside)
    Journal::global().note(fmt::format("set aside {}: the log of another file that had been at {}",
                                       *opened->report.log_set_aside,
                                       core::path_text(opened->database->path())));
  sharing_.stop();
  {
    // Set only after a successful open and left alone by `adopt_remote`, so `disconnect` finds the
    // latest local file here.
    std::lock_guard lock(last_local_mutex_);
    last_local_ = opened->database->path();
  }
  {
    std::lock_guard lock(session_mutex_);
    old.swap(session_);
    session_.emplace(std::move(opened->database));
    ++session_serial_;
  }
  close_session(std::move(old));
  {
    std::lock_guard lock(report_mutex_);
    report_ = opened->report;
  }
  note_recent(opened->report);
  return opened->report;
}

std::expected<OpenReport, AppError> AppState::create(const fs::path& path,
                                                     const std::string& display_name) {
  std::error_code ec;
  // Looks at the link rather than its target, so a link that leads nowhere also counts as a file
  // and is not created through.
  if (fs::exists(fs::symlink_status(path, ec))) {
    const std::string text = core::path_text(path);
    return std::unexpected(app_error::Refusal{
        fmt::format("there is already a file at {} — open it instead, or choose another name",
                    text),
        core::Said("file.exists", {{"path", text}})});
  }
  const std::string name(trim(display_name));
  if (name.empty()) {
    return std::unexpected(
        app_error::Refusal{"a database needs a name", core::Said("schema.databaseNeedsName")});
  }
  return open(OpenOptions::at(path).creating(name));
}

std::optional<OpenReport> AppState::report() {
  // Has to come before the lock below: a changed name leads to `renamed`, which takes
  // `report_mutex_` itself.
  follow_file_name();
  std::lock_guard lock(report_mutex_);
  return report_;
}

void AppState::follow_file_name() {
  std::optional<std::string> name;
  {
    HeldEngine local = local_engine();
    if (!local) return;
    // Busy with long work, the engine is not waited for: the name follows at the next look.
    std::unique_lock engine_lock(local->mutex, std::try_to_lock);
    if (!engine_lock) return;
    if (auto read = local->engine->database().meta("display_name"); read && *read)
      name = std::move(**read);
  }
  // By now the engine's mutex and the hold are both released, so `renamed` takes its locks without
  // them.
  if (name) renamed(*name);
}

// Changes the report first and works on from a copy, so `report_mutex_` is free before
// `session_mutex_` is taken. A name that is already known ends here, which keeps repeated looks
// from writing to the recent list each time.
void AppState::renamed(const std::string& name) {
  std::optional<OpenReport> copy;
  {
    std::lock_guard lock(report_mutex_);
    if (!report_ || report_->display_name == name) return;
    report_->display_name = name;
    copy = report_;
  }
  std::lock_guard lock(session_mutex_);
  if (!session_) return;
  if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_)) {
    (*remote)->rename(name);
    // The paired-host entry takes the new name at the window's next connection, which
    // runs off the window's thread (the secret store may be slow to answer).
  } else {
    // Takes `recent_mutex_` while the session lock is held, so code that has the recent list
    // locked must not ask for the session.
    note_recent(*copy);
    sharing_.renamed();
  }
}

bool AppState::holds_file(const fs::path& path) {
  std::lock_guard lock(session_mutex_);
  if (!session_) return false;
  auto* local = std::get_if<std::unique_ptr<OpenDatabase>>(&*session_);
  return local && same_file((*local)->path(), path);
}

std::optional<std::string> AppState::database_id() {
  {
    std::lock_guard lock(session_mutex_);
    // The report is not cleared when a session closes, so without this check the id of a closed
    // database could be returned.
    if (!session_) return std::nullopt;
  }
  std::lock_guard lock(report_mutex_);
  if (!report_) return std::nullopt;
  return report_->database_id;
}

std::optional<fs::path> AppState::way_back() {
  {
    std::lock_guard lock(session_mutex_);
    if (!session_ || !std::holds_alternative<std::shared_ptr<RemoteSession>>(*session_))
      return std::nullopt;
    // The session lock comes first and this one second; taking them the other way round elsewhere
    // could leave two threads waiting for each other.
    std::lock_guard last(last_local_mutex_);
    return last_local_;
  }
}

// For a host this is the number the news pump last stored, with no command sent. A local engine is
// asked only after the session lock is released, since its mutex may be held for long by other
// work.
std::optional<std::uint64_t> AppState::news_high() {
  HeldEngine local;
  {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::nullopt;
    if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_))
      return (*remote)->latest_news();
    local = HeldEngine(std::get<std::unique_ptr<OpenDatabase>>(*session_)->engine());
  }
  std::lock_guard engine_lock(local->mutex);
  return local->engine->latest_notice();
}

HeldEngine AppState::local_engine() {
  std::lock_guard lock(session_mutex_);
  if (!session_) return {};
  auto* local = std::get_if<std::unique_ptr<OpenDatabase>>(&*session_);
  if (local == nullptr) return {};
  return HeldEngine((*local)->engine());
}

// With a host connected this is the host's fingerprint; with a local database it is the one from
// this window's own sharing.
std::optional<std::string> AppState::host_fingerprint() {
  std::lock_guard lock(session_mutex_);
  if (!session_) return std::nullopt;
  if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_))
    return (*remote)->fingerprint();
  return sharing_.status().fingerprint;
}

// Goes back by opening the last local file, which replaces the remote session only on success; if
// the file cannot be opened, the window stays connected.
std::expected<OpenReport, AppError> AppState::disconnect() {
  std::optional<fs::path> back;
  {
    std::lock_guard lock(last_local_mutex_);
    back = last_local_;
  }
  if (!back) {
    return std::unexpected(
        app_error::Refusal{"this window has no database of its own to go back to. Open one",
                           core::Said("desk.nothingToGoBackTo")});
  }
  return open(OpenOptions::at(*back));
}

// A lost connection gives none here, although the session is still the remote one and
// `works_remotely` goes on saying true.
std::optional<RemoteOpen> AppState::connection() {
  std::lock_guard lock(session_mutex_);
  if (!session_) return std::nullopt;
  auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_);
  if (!remote || (*remote)->connection_lost()) return std::nullopt;
  return (*remote)->opened();
}

bool AppState::works_remotely() {
  std::lock_guard lock(session_mutex_);
  return session_ && std::holds_alternative<std::shared_ptr<RemoteSession>>(*session_);
}

bool AppState::stop_waiting() {
  // The copied pointer keeps the connection alive after the session lock is released, even if the
  // window changes its session meanwhile.
  std::shared_ptr<RemoteSession> remote;
  {
    std::lock_guard lock(session_mutex_);
    if (auto* held = session_ ? std::get_if<std::shared_ptr<RemoteSession>>(&*session_) : nullptr)
      remote = *held;
  }
  return remote && remote->stop_waiting();
}

// `remote` must not be null. Its details are copied first because the pointer is moved into the
// session further down.
void AppState::adopt_remote(std::unique_ptr<RemoteSession> remote) {
  const RemoteOpen opened = remote->opened();
  sharing_.stop();
  std::optional<Session> old;
  {
    std::lock_guard lock(session_mutex_);
    old.swap(session_);
    session_.emplace(std::shared_ptr<RemoteSession>(std::move(remote)));
    ++session_serial_;
  }
  close_session(std::move(old));
  OpenReport report;
  // This is a text for display and not a path: a host called `Desk` gives `on Desk`. The report is
  // not passed to `note_recent`, so hosts stay out of the recent list.
  report.database = "on " + opened.server;
  report.display_name = opened.database;
  report.database_id = opened.database_id;
  std::lock_guard lock(report_mutex_);
  report_ = std::move(report);
}

void AppState::remember_recent_in(const fs::path& folder) {
  std::lock_guard lock(recent_mutex_);
  recent_ = RecentDatabases::in(folder);
}

void AppState::note_recent(const OpenReport& report) {
  std::lock_guard lock(recent_mutex_);
  // Nothing is noted until a folder has been set, and a failed write is passed over, so it does
  // not turn a successful open into an error.
  if (recent_) (void)recent_->note(report.database, report.display_name, report.database_id);
}

std::expected<void, AppError> AppState::forget_recent(const fs::path& path) {
  std::lock_guard lock(recent_mutex_);
  if (!recent_) return {};
  if (std::error_code ec = recent_->forget(path))
    return std::unexpected(app_error::Io::from(ec, recent_->location()));
  return {};
}

std::vector<RecentDatabase> AppState::recent_databases() {
  // Must run before `recent_mutex_` is taken, since a changed name leads through `renamed` to
  // `note_recent`, which locks the same mutex.
  follow_file_name();
  std::lock_guard lock(recent_mutex_);
  if (!recent_) return {};
  std::vector<RecentDatabase> list = recent_->read();
  for (RecentDatabase& e : list) e = recent::looked_at(std::move(e));
  return list;
}

std::vector<RecentDatabase> AppState::recent_databases_for_links() {
  follow_file_name();
  std::lock_guard lock(recent_mutex_);
  if (!recent_) return {};
  return recent_->list_for_links();
}

// Tells three cases apart: an error when nothing is open, an empty value for a host or a database
// without a backup runner, and otherwise the runner's status.
std::expected<std::optional<BackupStatus>, AppError> AppState::backup_status() {
  std::lock_guard lock(session_mutex_);
  if (!session_) return std::unexpected(app_error::NothingOpen{});
  auto* local = std::get_if<std::unique_ptr<OpenDatabase>>(&*session_);
  if (!local || !(*local)->runner()) return std::optional<BackupStatus>{};
  return std::optional<BackupStatus>((*local)->runner()->status());
}

// Tries the second choice only when the first fails and names another path, because the same path
// would most likely fail again. The reasons go to the journal; the caller just gets no report.
std::optional<OpenReport> open_start_database(AppState& main, const OpenOptions& first, const OpenOptions& second) {
  auto attempt = [&](const OpenOptions& options) -> std::optional<OpenReport> {
    auto opened = main.open(options);
    if (!opened) {
      journal::note(opened.error().text());
      return std::nullopt;
    }
    if (opened->restore) journal::note(fmt::format("restored from {}", opened->restore->restored_from));
    return std::move(*opened);
  };
  if (auto report = attempt(first)) return report;
  if (same_components(first.path, second.path)) return std::nullopt;
  return attempt(second);
}

}  // namespace orvan::app
