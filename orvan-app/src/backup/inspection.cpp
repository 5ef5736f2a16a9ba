#include "orvan/app/backup/inspection.hpp"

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

std::expected<BackupReport, BackupError> inspect(const std::filesystem::path& path) {
  // The size comes first, from the system: a missing file is the system's "no such
  // file", not the storage layer's.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(BackupError::io({errno, std::generic_category()}, path));

  auto db = core::Database::peek(path);
  auto fail = [](core::DbError e) { return std::unexpected(BackupError::database(std::move(e))); };
  if (!db) return fail(std::move(db.error()));

  BackupReport report;
  report.path = path;
  report.bytes = static_cast<std::uint64_t>(st.st_size);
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
  return report;
}

}  // namespace orvan::app::backup
