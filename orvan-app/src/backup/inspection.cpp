#include "orvan/app/backup/inspection.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::app::backup {

bool is_blocking(const core::Violation& problem) {
  return problem.invariant == "storage" || problem.invariant == "system-columns";
}

bool has_blocking_problem(const std::vector<core::Violation>& problems) {
  return std::any_of(problems.begin(), problems.end(), is_blocking);
}

ConnectionWatch::ConnectionWatch(sqlite3* db, std::uint64_t bytes, const Progress& progress)
    : db_(db), progress_(progress), reporter_(progress, bytes), reporting_(bytes > 0 && progress.report) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    page_size_ = static_cast<std::uint64_t>(std::max<sqlite3_int64>(sqlite3_column_int64(st, 0), 512));
  sqlite3_finalize(st);
  // Pages come from the file only through the cache: its misses are the pages read.
  int current = 0;
  int highest = 0;
  (void)sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
  if (progress.stop != nullptr || reporting_) sqlite3_progress_handler(db_, 4000, &ConnectionWatch::tick, this);
}

ConnectionWatch::~ConnectionWatch() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

std::uint64_t ConnectionWatch::read() const {
  int current = 0;
  int highest = 0;
  if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0) != SQLITE_OK) return 0;
  return static_cast<std::uint64_t>(std::max(current, 0)) * page_size_;
}

int ConnectionWatch::tick(void* self) {
  auto* watch = static_cast<ConnectionWatch*>(self);
  if (watch->progress_.stopped()) return 1;
  if (watch->reporting_) watch->reporter_.at(watch->read());
  return 0;
}

std::expected<BackupReport, BackupError> inspect(const std::filesystem::path& path, const Progress& progress) {
  // The size comes first, from the system: a missing file is the system's "no such
  // file", not the storage layer's.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(BackupError::io({errno, std::generic_category()}, path));

  if (progress.stopped()) return std::unexpected(stopped());
  auto db = core::Database::peek(path);
  // A statement interrupted by the stop fails as the stop, not as the engine's words.
  auto fail = [&](core::DbError e) {
    return std::unexpected(progress.stopped() ? stopped() : BackupError::database(std::move(e)));
  };
  if (!db) return fail(std::move(db.error()));
  const std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
  ConnectionWatch watch(db->handle(), bytes, progress);

  BackupReport report;
  report.path = path;
  report.bytes = bytes;
  auto tables = db->list_tables();
  if (!tables) return fail(std::move(tables.error()));
  report.tables = tables->size();
  auto rows = db->total_user_rows();
  if (!rows) return fail(std::move(rows.error()));
  report.total_rows = *rows;
  auto name = db->meta("display_name");
  if (!name) return fail(std::move(name.error()));
  report.database_name = name->value_or("");
  auto format = db->format_version();
  if (!format) return fail(std::move(format.error()));
  report.format_version = *format;
  auto taken = db->meta("backup_taken_at");
  if (!taken) return fail(std::move(taken.error()));
  report.taken_at = std::move(*taken);
  auto problems = db->check_integrity();
  if (!problems) return fail(std::move(problems.error()));
  report.problems = std::move(*problems);
  auto devices = core::list_devices(*db);
  if (!devices) return fail(std::move(devices.error()));
  report.paired_devices = devices->size();
  if (progress.stopped()) return std::unexpected(stopped());
  Reporter(progress, bytes).at(bytes);
  return report;
}

}  // namespace orvan::app::backup
