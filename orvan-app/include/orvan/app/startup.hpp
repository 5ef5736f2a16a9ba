#pragma once

// Opening a database on this computer: the file's lock is taken, a staged restore applied,
// the file opened (migrated when old) or created, its identity ensured, and the engine and
// the automatic backups started. Also the choice of the database to open at start-up.
//
// The lock file: the database file's name with ".lock" appended, beside it; opened for
// reading and writing (created 0666 before the umask), and removed only by an open that is
// refused after taking its lock, while it holds it. An open database holds an exclusive
// whole-file advisory lock (flock) on it from before anything touches the database file
// until the database has closed; while it does, the lock file names the file its log
// belongs to (log_owner.hpp), and is emptied once that log is let go of.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/app/backups.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/app/base/path_json.hpp"
#include "orvan/app/app_error.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/session_engine.hpp"
#include "orvan/app/sharing.hpp"

namespace orvan::app {

struct RecentDatabase;
class OpenDatabase;
class Pairings;
class HostLink;

struct OpenOptions {
  std::filesystem::path path;
  std::optional<std::filesystem::path> backups_folder;
  std::optional<std::string> create_as;  // a missing file is created under this name
  std::optional<std::chrono::seconds> interval;
  bool no_backups = false;

  static OpenOptions at(std::filesystem::path path) {
    OpenOptions o;
    o.path = std::move(path);
    return o;
  }
  OpenOptions creating(std::string display_name) const {
    OpenOptions o = *this;
    o.create_as = std::move(display_name);
    return o;
  }
  bool operator==(const OpenOptions&) const = default;
};

// What the page is told after an open; JSON members in this order.
struct OpenReport {
  std::filesystem::path database;  // as given in the options
  std::string display_name;
  bool created = false;
  std::optional<backup::AppliedRestore> restore;
  std::filesystem::path backups;
  std::optional<std::string> off_machine;
  std::optional<std::string> off_machine_error;
  bool backups_running = false;
  std::optional<std::string> database_id;
  // The file was a byte copy of this database and has just been given an identity of its own.
  std::optional<std::string> copied_from;
  // The file is one of the program's backups, of this database taken then: it opened for
  // reading only, with nothing written into it or made beside it.
  std::optional<std::string> backup_of;
  std::optional<std::string> backup_taken_at;
  // A log a window closed without warning left beside the path after another file took
  // the database's place: it was the other file's and was set aside under this name.
  std::optional<std::string> log_set_aside;
  bool operator==(const OpenReport&) const = default;
};

// How a window builds what it opens; tests give their own.
struct Services {
  EngineMaker make_engine = engine_session;
  BackupStarter start_backups = start_snapshots;  // none: no runner is started
  // The paired hosts every window shares, and how hosts are reached; none: the desktop's
  // secret store and the LAN client.
  std::shared_ptr<Pairings> pairings{};
  std::shared_ptr<HostLink> host_link{};
  HostServices hosting;
};

// The lock beside an open database; the descriptor closes with it, ending the lock.
class LockFile {
 public:
  explicit LockFile(int fd = -1) : fd_(fd) {}
  int fd() const { return fd_.get(); }

 private:
  core::UniqueFd fd_;
};

std::filesystem::path lock_path(const std::filesystem::path& database);

namespace startup {

struct Opened {
  std::unique_ptr<OpenDatabase> database;
  OpenReport report;
};

// Writes no journal lines. Every refusal leaves nothing open.
std::expected<Opened, AppError> open(const OpenOptions& options, const Services& services = {});

}  // namespace startup

// The folder beside the file named after its stem with " Backups": Shop.crv -> "Shop Backups".
std::filesystem::path default_backup_directory(const std::filesystem::path& database);

// The start database: the first argument that is neither an option nor a link, else
// `ORVAN_DATABASE` when not blank, else "My Database.crv" in the application data folder
// (created as "My Database"); a folder stands for its "My Database.crv".
OpenOptions choose_database(std::span<const std::string> arguments,
                            const std::optional<std::string>& env_database,
                            const std::filesystem::path& data_folder);

// As `choose_database`, except that when only options and links were given, the first link
// naming a recent database opens that file.
OpenOptions choose_database_for_link(std::span<const std::string> arguments,
                                     const std::optional<std::string>& env_database,
                                     const std::filesystem::path& data_folder,
                                     std::span<const RecentDatabase> recent);

// The compact JSON the page receives.
std::string report_json(const OpenReport& report);

}  // namespace orvan::app

namespace orvan::json {

template <>
struct Describe<app::OpenReport> {
  static constexpr std::string_view expecting = "struct OpenReport";
  static constexpr auto members =
      std::make_tuple(required<PathText>("database", &app::OpenReport::database),
                      required("display_name", &app::OpenReport::display_name),
                      required("created", &app::OpenReport::created),
                      optional("restore", &app::OpenReport::restore),
                      required<PathText>("backups", &app::OpenReport::backups),
                      optional("off_machine", &app::OpenReport::off_machine),
                      optional("off_machine_error", &app::OpenReport::off_machine_error),
                      required("backups_running", &app::OpenReport::backups_running),
                      optional("database_id", &app::OpenReport::database_id),
                      optional("copied_from", &app::OpenReport::copied_from),
                      optional("backup_of", &app::OpenReport::backup_of),
                      optional("backup_taken_at", &app::OpenReport::backup_taken_at),
                      optional("log_set_aside", &app::OpenReport::log_set_aside));
};

}  // namespace orvan::json
