#include "orvan/app/startup.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backup/file_identity.hpp"
#include "backup/offsite.hpp"
#include "log_owner.hpp"
#include "orvan/app/base/file_paths.hpp"
#include "orvan/app/links.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/schema_changes/heal_views.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// A failure of the system on `path`, the database it was met for.
AppError io_error(const std::error_code& ec, const fs::path& path) {
  return app_error::Io::from(ec, path);
}
AppError io_error(int e, const fs::path& path) { return app_error::Io{std::strerror(e), e, path}; }

AppError no_database_at(const fs::path& path) {
  const std::string text = core::path_text(path);
  return app_error::Refusal{fmt::format("there is no database at {}", text),
                            core::Said("file.noDatabaseAt", {{"path", text}})};
}

AppError already_open(const fs::path& path) {
  const std::string text = core::path_text(path);
  return app_error::Refusal{fmt::format("{} is open in another copy of Orvanta, and only one copy "
                                        "at a time can open a database file. To work in it "
                                        "together, have that window start sharing on the Sharing "
                                        "screen, then connect to it from here",
                                        text),
                            core::Said("file.alreadyOpen", {{"path", text}})};
}

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Whether `fd` is the file at `path` still.
bool still_at(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the lock beside the database without waiting. A refused opener removes the lock
// file it held, so the file locked may have left its place before the lock was taken: the
// lock then holds nothing, and the file now in that place is taken instead.
std::expected<LockFile, AppError> take_lock(const fs::path& database) {
  const fs::path path = lock_path(database);
  if (std::error_code ec = make_folders(path.parent_path()))
    return std::unexpected(io_error(ec, database));
  for (int attempt = 0;; ++attempt) {
    LockFile lock(core::file_calls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.fd() < 0) return std::unexpected(io_error(errno, database));
    while (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return std::unexpected(already_open(database));
      return std::unexpected(io_error(errno, database));
    }
    if (still_at(lock.fd(), path)) return lock;
    // Others remove it only when they give up, so this is not met again and again.
    if (attempt == 8) return std::unexpected(already_open(database));
  }
}

// Removes the lock file of an open that was refused, while its lock is still held, so
// that a refused file leaves nothing beside it; an open that goes on keeps it.
class LockLeftBehind {
 public:
  explicit LockLeftBehind(fs::path path) : path_(std::move(path)) {}
  ~LockLeftBehind() {
    if (!kept_) ::unlink(path_.c_str());
  }
  LockLeftBehind(const LockLeftBehind&) = delete;
  LockLeftBehind& operator=(const LockLeftBehind&) = delete;
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// A chosen path that is a folder stands for its "My Database.crv", created when missing.
OpenOptions chosen(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return OpenOptions::at(path / "My Database.crv").creating("My Database");
  return OpenOptions::at(path);
}

bool is_option(const std::string& a) { return !a.empty() && a[0] == '-'; }

// When the file at `path` is one of the program's own backups, when it was taken. A
// database restored from one sheds the stamps at the opening that applies the restore;
// one restored by an earlier release still carries them, but lives where it was taken or
// has been opened there since (that opening recorded the file's place), or is a byte copy
// of such a database.
std::optional<std::string> backup_taken(const fs::path& path) {
  if (backup::pending_restore(path)) return std::nullopt;
  auto taken = core::peek_meta(path, "backup_taken_at");
  if (!taken) return std::nullopt;
  if (auto source = core::peek_meta(path, "backup_source"); source && same_file(*source, path))
    return std::nullopt;
  if (backup::opened_here_before(path) || backup::copy_of_restored(path)) return std::nullopt;
  return taken;
}

// One of the program's own backups, taken at `taken_at`: read through a connection that
// writes nothing, with no lock, identity, views or backups of its own made for it.
std::expected<startup::Opened, AppError> open_backup(const fs::path& path, std::string taken_at,
                                                     const Services& services) {
  auto db = core::Database::peek(path);
  if (!db) return std::unexpected(app_error::Db{std::move(db.error())});
  auto name = db->meta("display_name");
  if (!name) return std::unexpected(app_error::Db{std::move(name.error())});
  auto id = db->database_id();
  if (!id) return std::unexpected(app_error::Db{std::move(id.error())});
  auto source = db->meta("backup_source");
  OpenReport report;
  report.database = path;
  report.display_name = name->value_or("");
  report.backups = default_backup_directory(path);
  report.database_id = std::move(*id);
  report.backup_of = source && *source ? std::move(**source) : std::string();
  report.backup_taken_at = std::move(taken_at);
  BackupPolicy policy;
  policy.dir = report.backups;
  std::unique_ptr<SessionEngine> engine = services.make_engine(std::move(*db));
  auto database = std::make_unique<OpenDatabase>(path, std::move(policy), std::move(engine),
                                                 nullptr, LockFile{});
  return startup::Opened{std::move(database), std::move(report)};
}

}  // namespace

fs::path lock_path(const fs::path& database) { return fs::path(database.native() + ".lock"); }

fs::path default_backup_directory(const fs::path& database) {
  fs::path folder = database.parent_path();
  if (folder.empty()) folder = ".";
  std::string stem = core::path_text(database.stem());
  if (database.stem().empty()) stem = "database";
  return folder / (stem + " Backups");
}

namespace startup {

std::expected<Opened, AppError> open(const OpenOptions& options, const Services& services) {
  const fs::path path = options.path;
  // Nothing is created, locked or restored for a file that is not there and not wanted.
  if (!something_at(path) && !options.create_as && !backup::pending_restore(path)) {
    return std::unexpected(no_database_at(path));
  }

  // Opening a backup never changes it (a copy's new identity, a folder of backups of its
  // own), so that it restores as it was taken.
  if (auto taken = backup_taken(path)) return open_backup(path, std::move(*taken), services);

  // The lock comes first: no other process may restore, migrate or create this file
  // while it is being opened here.
  auto lock = take_lock(path);
  if (!lock) return std::unexpected(lock.error());
  // Declared after the lock, so it goes first, while the lock is still held.
  LockLeftBehind unless_opened(lock_path(path));
  // Before anything opens the file: SQLite would apply it to whatever is there.
  const std::optional<fs::path> log_kept = set_aside_log_of_another(path, lock->fd());

  auto restored = backup::apply_pending_restore(path);
  if (!restored) return std::unexpected(app_error::Backup{restored.error()});

  std::optional<core::Database> db;
  bool created = false;
  if (something_at(path)) {
    auto opened = core::Database::open_as_found(path);
    if (!opened) return std::unexpected(app_error::Db{std::move(opened.error())});
    db.emplace(std::move(*opened));
  } else if (options.create_as) {
    if (std::error_code ec = make_folders(path.parent_path()))
      return std::unexpected(io_error(ec, path));
    auto made = core::Database::create(path, *options.create_as);
    if (!made) return std::unexpected(app_error::Db{std::move(made.error())});
    db.emplace(std::move(*made));
    created = true;
  } else {
    return std::unexpected(no_database_at(path));
  }

  db->ensure_database_id();
  // A byte copy of another database gets an identity of its own before anything uses it.
  std::optional<fs::path> copied_from = backup::claim_file(*db, path);
  backup::shed_backup_stamps(*db);
  core::schema_changes::heal_views(*db);
  auto name = db->meta("display_name");
  if (!name) return std::unexpected(app_error::Db{std::move(name.error())});
  auto id = db->database_id();
  if (!id) return std::unexpected(app_error::Db{std::move(id.error())});

  std::unique_ptr<SessionEngine> engine = services.make_engine(std::move(*db));

  BackupPolicy policy;
  policy.dir = options.backups_folder ? *options.backups_folder : default_backup_directory(path);
  policy.interval = options.interval.value_or(std::chrono::seconds(900));
  policy.database_id = id->value_or("");
  std::optional<std::string> offsite_error;
  if (auto attached = backup::attach(path, policy.clone()))
    policy = std::move(*attached);
  else
    offsite_error = attached.error();

  std::unique_ptr<BackupRunner> runner;
  if (!options.no_backups && services.start_backups)
    runner = services.start_backups(path, policy.clone());

  OpenReport report;
  report.database = path;
  report.display_name = name->value_or("");
  report.created = created;
  report.restore = std::move(*restored);
  report.backups = policy.dir;
  if (policy.remote) report.off_machine = policy.remote->describe();
  report.off_machine_error = std::move(offsite_error);
  report.backups_running = runner != nullptr;
  report.database_id = std::move(*id);
  if (copied_from) report.copied_from = core::path_text(*copied_from);
  if (log_kept) report.log_set_aside = core::path_text(*log_kept);

  note_log_owner(path, lock->fd());
  unless_opened.keep();
  auto database = std::make_unique<OpenDatabase>(path, std::move(policy), std::move(engine),
                                                 std::move(runner), std::move(*lock));
  return Opened{std::move(database), std::move(report)};
}

}  // namespace startup

OpenOptions choose_database(std::span<const std::string> arguments,
                            const std::optional<std::string>& env_database,
                            const fs::path& data_folder) {
  for (const std::string& a : arguments) {
    if (!is_option(a) && !is_link(a)) return chosen(a);
  }
  if (env_database && !is_blank(*env_database)) return chosen(*env_database);
  return OpenOptions::at(data_folder / "My Database.crv").creating("My Database");
}

OpenOptions choose_database_for_link(std::span<const std::string> arguments,
                                     const std::optional<std::string>& env_database,
                                     const fs::path& data_folder,
                                     std::span<const RecentDatabase> recent) {
  for (const std::string& a : arguments) {
    if (!is_option(a) && !is_link(a)) return choose_database(arguments, env_database, data_folder);
  }
  for (const std::string& a : arguments) {
    if (auto path = database_for_link(a, recent)) return OpenOptions::at(*path);
  }
  return choose_database(arguments, env_database, data_folder);
}

std::string report_json(const OpenReport& report) { return json::to_text(report); }

}  // namespace orvan::app
