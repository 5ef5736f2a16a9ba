// The restore points of a window's database: listed, examined, staged and cancelled for
// a database open on this computer, refused for one that another computer holds.

#include <fmt/core.h>

#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app {

std::expected<backup::RestoreSession, AppError> AppState::restore_session() {
  std::lock_guard lock(session_mutex_);
  if (!session_) return std::unexpected(app_error::NothingOpen{});
  if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_)) {
    const std::string& host = (*remote)->opened().server;
    return std::unexpected(app_error::Refusal{
        fmt::format("the database is on {}: its backups are made and restored on the host", host),
        core::Said("backup.atHost", {{"host", host}})});
  }
  const auto& local = std::get<std::unique_ptr<OpenDatabase>>(*session_);
  return backup::RestoreSession(local->path(), local->policy().clone());
}

namespace {

// A failure of the restore points is the window's `Backup` error.
template <class T>
std::expected<T, AppError> as_window(std::expected<T, core::BackupError> done) {
  if (!done) return std::unexpected(app_error::Backup{std::move(done.error())});
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*done);
}

}  // namespace

// Each runs once the session lock is let go: it reads and copies whole files, and the
// window's other commands must not wait for that.
std::expected<backup::RestoreList, AppError> AppState::restore_points() {
  auto session = restore_session();
  if (!session) return std::unexpected(session.error());
  return as_window(session->list());
}

std::expected<backup::RestoreChoice, AppError> AppState::examine_restore_point(const std::string& stamp,
                                                                                const backup::Progress& progress) {
  auto session = restore_session();
  if (!session) return std::unexpected(session.error());
  return as_window(session->examine(stamp, progress));
}

std::expected<backup::PendingRestore, AppError> AppState::stage_restore(const std::string& stamp,
                                                                        const backup::Progress& progress) {
  auto session = restore_session();
  if (!session) return std::unexpected(session.error());
  return as_window(session->stage(stamp, progress));
}

std::expected<void, AppError> AppState::cancel_restore() {
  auto session = restore_session();
  if (!session) return std::unexpected(session.error());
  return as_window(session->cancel());
}

}  // namespace orvan::app
