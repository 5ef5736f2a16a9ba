#pragma once

// What a backup file holds, read without trusting or changing it: its name, format,
// when it was taken, its size, how many tables, records and paired devices it has, and
// every integrity problem found in it. A problem of the file itself ("storage") or a
// table without the columns every table needs ("system-columns") makes a backup
// unusable: a new snapshot with one is discarded, a restore point with one is offered
// to be looked at but not restored.
//
// JSON, compact, members in this order: {"path","database_name","format_version",
// "taken_at","bytes","tables","total_rows","problems":[{"invariant","detail"}],
// "paired_devices"}.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvan/app/base/progress.hpp"
#include "orvan/app/base/path_json.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/integrity.hpp"

struct sqlite3;

namespace orvan::app::backup {

using core::BackupError;

struct BackupReport {
  std::filesystem::path path;  // as the caller gave it
  std::string database_name;   // "display_name", empty when the file has none
  std::int32_t format_version = 0;
  std::optional<std::string> taken_at;  // "backup_taken_at", none for a file never copied
  std::uint64_t bytes = 0;              // the size before the file was opened
  std::uint64_t tables = 0;
  std::int64_t total_rows = 0;
  std::vector<core::Violation> problems;
  std::uint64_t paired_devices = 0;  // revoked ones too
  bool operator==(const BackupReport&) const = default;
};

// Exactly "storage" or "system-columns"; case and blanks count.
bool is_blocking(const core::Violation& problem);
bool has_blocking_problem(const std::vector<core::Violation>& problems);

// Opens the file read-only and describes it. A missing or unreadable path fails as `Io`,
// a file the storage layer refuses (a folder, a foreign or too new file) as `Database`;
// damage inside a file that opens is reported in `problems`, not as a failure. Writes
// nothing, leaves nothing open, takes no lock. The bytes done are the file's pages read so
// far, of its size; a stop fails it as `stopped()`.
std::expected<BackupReport, BackupError> inspect(const std::filesystem::path& path, const Progress& progress = {});

// Watches the work of one connection: each few thousand steps of its statements it reports
// the bytes of the pages read from its file so far, and a stop interrupts the statement.
class ConnectionWatch {
 public:
  // `bytes` is the size of the file, 0 to report nothing.
  ConnectionWatch(sqlite3* db, std::uint64_t bytes, const Progress& progress);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;
  // The bytes read so far.
  std::uint64_t read() const;

 private:
  static int tick(void* self);
  sqlite3* db_;
  const Progress& progress_;
  Reporter reporter_;
  std::uint64_t page_size_ = 4096;
  bool reporting_;
};

}  // namespace orvan::app::backup

namespace orvan::json {

template <>
struct Describe<app::backup::BackupReport> {
  using R = app::backup::BackupReport;
  static constexpr std::string_view expecting = "struct BackupReport";
  static constexpr auto members = std::make_tuple(
      required<PathText>("path", &R::path), required("database_name", &R::database_name),
      required("format_version", &R::format_version), optional("taken_at", &R::taken_at),
      required("bytes", &R::bytes), required("tables", &R::tables),
      required("total_rows", &R::total_rows), required("problems", &R::problems),
      required("paired_devices", &R::paired_devices));
};

}  // namespace orvan::json
