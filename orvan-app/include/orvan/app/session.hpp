#pragma once

// Each window's application state: who it acts as, what it works in (a database file open
// on this computer, a database another computer shares, or nothing), the report the page
// was given when it opened, its sharing side, and where the recent list lives. Every
// command of a page goes through `AppState::execute` to the window's command handler.
//
// Lock order inside a window: `session` first; while it is held at most one of the
// engine's use (shared), the client's mutex, the connection's mutex, `last_local` and
// `recent`. A command takes the engine's mutex, or the client's, only after letting go of
// the session lock: a long commit, or a host that keeps silent, holds up nothing else of
// the window.
// `report` and `session` are never held together. The journal's lock comes last of all.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "orvan/app/base/progress.hpp"
#include "orvan/app/base/clock.hpp"
#include "orvan/app/base/command_handler.hpp"
#include "orvan/app/news.hpp"
#include "orvan/app/import/error.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/sharing.hpp"
#include "orvan/app/startup.hpp"

namespace orvan::import {
struct ImportPlan;
struct ImportCheck;
struct ImportOutcome;
struct Progress;
}  // namespace orvan::import

namespace orvan::app {

namespace import {
struct ReadOptions;
struct ImportPreview;
}  // namespace import

struct NearbyHost;
struct KnownHost;
class ReadingSide;
class FolderWatch;
struct Paired;

namespace backup {
struct RestoreList;
struct RestoreChoice;
class RestoreSession;
}  // namespace backup

// The engine of an open database behind its one mutex, shared by the window, its news
// pump and (with LAN sharing) the host's connection threads. The lock file is held here,
// declared first so that it is released last: only after the engine and its database
// connection have closed, whoever let go of them last.
//
// Each command of the window holds `in_use` shared for as long as it runs, without the
// session lock; the closing takes it alone, so the file closes (and its lock is free) only
// once no command of the window is still under way.
struct SharedEngine {
  LockFile lock;
  std::shared_mutex in_use;
  std::mutex mutex;
  std::unique_ptr<SessionEngine> engine;
  // The window's reads while the engine is busy with other work (see reading_side.hpp);
  // none for an engine that is not the command engine.
  std::unique_ptr<ReadingSide> reading;
  // The road of the window whose own commands began the open set of changes (0: none):
  // that window's reads stay inside it; every other window reads beside it.
  std::atomic<std::uint64_t> changing_road{0};
  ~SharedEngine();
};

// A local engine held for one command (see `SharedEngine::in_use`); empty for none.
struct HeldEngine {
  HeldEngine() = default;
  explicit HeldEngine(const std::shared_ptr<SharedEngine>& engine);
  explicit operator bool() const { return shared != nullptr; }
  SharedEngine* operator->() const { return shared.get(); }

  std::shared_ptr<SharedEngine> shared;
  std::shared_lock<std::shared_mutex> use;  // let go before `shared`
};

// A database file opened on this computer.
class OpenDatabase {
 public:
  OpenDatabase(std::filesystem::path path, BackupPolicy policy,
               std::unique_ptr<SessionEngine> engine, std::unique_ptr<BackupRunner> runner,
               LockFile lock);
  // Stops the folder's watch and the backup runner first, then lets go of the engine (see
  // `SharedEngine`).
  ~OpenDatabase();
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const BackupPolicy& policy() const { return policy_; }
  const std::shared_ptr<SharedEngine>& engine() const { return engine_; }
  const BackupRunner* runner() const { return runner_.get(); }

 private:
  std::filesystem::path path_;
  BackupPolicy policy_;
  std::shared_ptr<SharedEngine> engine_;
  std::unique_ptr<BackupRunner> runner_;
  // The file's folder, watched so that a file renamed over, moved or written over is known
  // without a command (see folder_watch.hpp); none for a file this window only reads.
  std::unique_ptr<FolderWatch> watch_;
};

// What a connected window knows of the shared database.
struct RemoteOpen {
  std::string database;
  std::string server;
  std::string signed_in_as;
  std::string address;
  std::optional<std::string> database_id;
  bool operator==(const RemoteOpen&) const = default;
};

// What a window needs of its LAN client.
class RemoteClient : public CommandHandler {
 public:
  // The identity the host gave this client at sign-in.
  virtual Caller actor() const = 0;
  // Set once a request could not be sent or its answer not received.
  virtual bool lost() const = 0;
  // From any thread, without the client's lock: ends the wait of the command under way,
  // which leaves the client lost. False when no command waits.
  virtual bool stop_waiting() { return false; }
};

// A connection to a database that another computer shares.
class RemoteSession {
 public:
  RemoteSession(std::unique_ptr<RemoteClient> client,
                std::shared_ptr<std::atomic<std::uint64_t>> latest_news,
                std::unique_ptr<NewsPump> news_pump, RemoteOpen connection,
                std::string fingerprint);
  // Closes the command connection first, then stops the news pump.
  ~RemoteSession();
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  RemoteOpen opened() const;
  void rename(const std::string& name);
  const std::string& fingerprint() const { return fingerprint_; }
  std::uint64_t latest_news() const { return latest_news_->load(); }
  // The news pump has ended or the client found its link broken.
  bool connection_lost() const;
  core::Answer execute(core::Command command);
  // Ends the wait of the command under way (see `RemoteClient::stop_waiting`).
  bool stop_waiting();
  // What the client takes: the identity the host gave, and the largest batch it sends.
  std::optional<Caller> actor() const;
  std::optional<std::uint64_t> batch_limit() const;

 private:
  mutable std::mutex client_mutex_;
  std::unique_ptr<RemoteClient> client_;
  std::shared_ptr<std::atomic<std::uint64_t>> latest_news_;
  std::unique_ptr<NewsPump> news_pump_;
  mutable std::mutex connection_mutex_;
  RemoteOpen connection_;
  std::string fingerprint_;
};

// A command to a host holds its remote session for as long as it waits, not the session lock.
using Session = std::variant<std::unique_ptr<OpenDatabase>, std::shared_ptr<RemoteSession>>;

// "USER", "USERNAME", "LOGNAME" (trimmed, the first not empty), else the host name, else
// "Local user".
std::string local_person_name();

class AppState {
 public:
  explicit AppState(Services services = {});
  // Stops the backup runner and the sharing before the session is let go.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The state of a further window: the same caller, services and recent-list location.
  std::shared_ptr<AppState> another_window() const;

  const Caller& caller() const { return caller_; }

  // The road of every command from the page. A window without a database answers "no
  // database is open" (not journalled); every other refusal is journalled "refused: {}".
  core::Answer execute(core::Command command);

  std::expected<OpenReport, AppError> open(const OpenOptions& options);
  std::expected<OpenReport, AppError> create(const std::filesystem::path& path,
                                             const std::string& display_name);

  std::optional<OpenReport> report();
  void follow_file_name();
  void renamed(const std::string& name);
  bool holds_file(const std::filesystem::path& path);
  std::optional<std::string> database_id();
  std::optional<std::filesystem::path> way_back();
  std::optional<std::uint64_t> news_high();
  std::optional<std::string> host_fingerprint();
  // Opens the local database the window worked in before it connected to a host.
  std::expected<OpenReport, AppError> disconnect();
  // While the window is connected and its link works, what it is connected to.
  std::optional<RemoteOpen> connection();
  // The window works in a database another computer shares (its link working or not).
  bool works_remotely();
  // Ends the wait of the window's command to its host, when one waits.
  bool stop_waiting();
  // Replaces the session by a connection made elsewhere and describes it in the report.
  void adopt_remote(std::unique_ptr<RemoteSession> remote);
  // Connects the window to a paired host, signed in as `login` (see session_connect.cpp).
  // Nothing of the window changes unless both connections open.
  std::expected<RemoteOpen, SharingError> connect_to_host(const NearbyHost& host,
                                                          const std::string& login,
                                                          const std::string& password);

  // Pairs with `host` by the code its screen shows. `fingerprint` is the one the person
  // confirmed against that screen: the code goes only to the computer that has it.
  std::expected<Paired, SharingError> pair_with_host(const NearbyHost& host, std::string_view code,
                                                     std::string_view fingerprint);
  // The paired hosts, the same in every window, without their device tokens.
  std::vector<KnownHost> known_hosts();
  // Forgets the pairing with the host of `fingerprint`; answers the paired hosts left.
  std::expected<std::vector<KnownHost>, SharingError> forget_host(std::string_view fingerprint);

  void remember_recent_in(const std::filesystem::path& folder);
  void note_recent(const OpenReport& report);
  std::expected<void, AppError> forget_recent(const std::filesystem::path& path);
  std::vector<RecentDatabase> recent_databases();
  std::vector<RecentDatabase> recent_databases_for_links();

  // The window's backup status: none in a connected window or without a runner.
  std::expected<std::optional<BackupStatus>, AppError> backup_status();

  // The restore points of the window's local database, one of them examined, staged for
  // the next time the database is opened, or the staged restore cancelled. Without a
  // database: "no database is open"; connected to a host: refused, naming the host. The
  // session lock is held only to find the database, not while files are read or copied.
  std::expected<backup::RestoreList, AppError> restore_points();
  std::expected<backup::RestoreChoice, AppError> examine_restore_point(const std::string& stamp,
                                                                      const backup::Progress& progress = {});
  std::expected<backup::PendingRestore, AppError> stage_restore(const std::string& stamp,
                                                               const backup::Progress& progress = {});
  std::expected<void, AppError> cancel_restore();

  SharingState& sharing() { return sharing_; }

  // Shares the window's local database on the LAN: "no database is open", or, connected to
  // a host, refused naming that host. Journals "sharing started at {address} as '{name}'".
  // The session lock is let go before the share starts.
  std::expected<HostingStatus, SharingError> start_sharing();
  // Journals "sharing stopped" when the window was sharing.
  HostingStatus stop_sharing();
  HostingStatus sharing_status();
  std::expected<HostingStatus, SharingError> begin_pairing();
  std::expected<HostingStatus, SharingError> cancel_pairing();
  std::vector<ConnectedDesk> connected_desks();
  // The shares other computers (and this process's other windows) announce nearby.
  std::expected<std::vector<NearbyHost>, SharingError> nearby_hosts();

  // The check of an import and its run, through the window's command handler, as the
  // window's person (or, connected, as the identity the host gave at sign-in). Each command
  // of the work takes the session lock and the handler's lock for itself only, so the
  // window's other commands and its news go on in between; should the window turn to
  // another database meanwhile, the work fails. Every failure is journalled
  // (`note_import_failure` with "import check" or "import").
  std::expected<orvan::import::ImportCheck, ImportServiceError> check_import(
      const std::filesystem::path& path, const orvan::import::ImportPlan& plan,
      const import::ReadOptions& options, const orvan::import::Progress& progress);
  std::expected<orvan::import::ImportOutcome, ImportServiceError> import(
      const std::filesystem::path& path, const orvan::import::ImportPlan& plan,
      const import::ReadOptions& options, const orvan::import::Progress& progress);

  // Gives the preview's new table a name no table of the window's database has: its own
  // when free, else "name 2", "name 3" … with a remark that says so; unchanged when nothing
  // is open or the tables cannot be listed.
  void name_freely(import::ImportPreview& preview);

  // The diagnostics text of this window (see diagnostics.cpp).
  std::string diagnostics_with_clock(const std::string& version, const std::string& platform,
                                     const std::optional<WindowClock>& clock);
  std::string diagnostics_with_clock(const std::string& version, const std::string& platform,
                                     const std::optional<WindowClock>& clock, const AppZone& zone);

 private:
  void close_session(std::optional<Session> old);
  // The engine of the window's local database, taken under the session lock and held
  // after it; none when the window works remotely or in nothing.
  HeldEngine local_engine();
  // Folds a local database's log into its file and empties it (after an import's run).
  void fold_log();
  // The restore points of the local database the window has now.
  std::expected<backup::RestoreSession, AppError> restore_session();

  class ImportRoad;
  // The road of an import in the window's current session, or "no database is open".
  std::expected<ImportRoad, ImportServiceError> import_road();
  // One command of an import begun in session `serial`; refused once the window has
  // another session.
  core::Answer execute_in(std::uint64_t serial, const Caller& caller, core::Command command);

  Caller caller_;
  // Imports of this window running on a host: a desk's run and its window's commands share
  // one connection, so one road there, and the window's changes would join the run's set.
  std::atomic<int> runs_on_host_{0};
  Services services_;
  std::mutex session_mutex_;
  std::optional<Session> session_;
  std::uint64_t session_serial_ = 0;  // under `session_mutex_`: counts the sessions taken in
  std::mutex report_mutex_;
  std::optional<OpenReport> report_;
  SharingState sharing_;
  std::mutex last_local_mutex_;
  std::optional<std::filesystem::path> last_local_;
  mutable std::mutex recent_mutex_;
  std::optional<RecentDatabases> recent_;
};

// Adds the journal line "{} of {} failed: {}": what failed ("import", "import check"), the
// file's name (the whole path when it has no last part) and the error's text.
void note_import_failure(std::string_view what, const std::filesystem::path& path,
                         const ImportServiceError& error);

// Opens the start database in window "main": `first`, and when that fails `second` if it
// names another path (component by component). Each failure, and a restore applied at
// the open, is reported with `journal::note`. Answers the report of what opened.
std::optional<OpenReport> open_start_database(AppState& main, const OpenOptions& first, const OpenOptions& second);

// The platform part of the diagnostics: "linux x86_64", the PRETTY_NAME of os-release,
// "Flatpak" or "AppImage", and `XDG_SESSION_TYPE`, joined by ", ".
std::string platform_text();
std::string platform_text(const std::filesystem::path& os_release, bool in_flatpak, bool appimage,
                          const std::optional<std::string>& session_type);

}  // namespace orvan::app

namespace orvan::json {
template <>
struct Describe<app::RemoteOpen> {
  static constexpr std::string_view expecting = "struct RemoteOpen";
  static constexpr auto members =
      std::make_tuple(required("database", &app::RemoteOpen::database),
                      required("server", &app::RemoteOpen::server),
                      required("signed_in_as", &app::RemoteOpen::signed_in_as),
                      required("address", &app::RemoteOpen::address),
                      optional("database_id", &app::RemoteOpen::database_id));
};
}  // namespace orvan::json
