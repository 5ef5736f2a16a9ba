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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvan/app/base/path_json.hpp"
#include "orvan/app/base/progress.hpp"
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
// A blocking problem, or a schema object the program would not have made ("schema"): a
// restore would bring it into the live database, where it would act as the program's own.
bool refuses_restore(const std::vector<core::Violation>& problems);

// Opens the file read-only and describes it. A missing or unreadable path fails as `Io`,
// a file the storage layer refuses (a folder, a foreign or too new file) as `Database`;
// damage inside a file that opens is reported in `problems`, not as a failure. The file's
// list of objects is audited first (see schema_audit.hpp): a name the program reads as one of
// its tables that is something else ends the reading there, with that problem alone. Writes
// nothing, leaves nothing open, takes no lock. The bytes done are of the file's size, from the
// bytes read so far in each of its steps, and reach it only when it is done; a stop fails it as
// `stopped()` within moments, inside the engine's longest steps too. The engine's work is
// bounded by the file's size: a file that asks for far more than any database of its size
// needs fails as "backup.endlessRead".
std::expected<BackupReport, BackupError> inspect(const std::filesystem::path& path, const Progress& progress = {});

// The problems of a copy SQLite has just made (a new snapshot), found by SQLite's page
// walk without reading every table again against its indexes, which SQLite built from the
// copied records themselves; its rows are not counted nor its stamps read. Fails as
// `inspect` does.
std::expected<std::vector<core::Violation>, BackupError> check_copy(const std::filesystem::path& path);

// The problems of the file that `refuses_restore` judges, found as `inspect` finds them (the
// list of objects audited first, then the integrity check, within the same bound), without
// counting or describing anything: what a copy about to take a database's place is checked
// with. `taken_at`, when given, receives the file's "backup_taken_at". Reports and stops as
// `inspect` does; fails as it does.
std::expected<std::vector<core::Violation>, BackupError> check_for_restore(
    const std::filesystem::path& path, const Progress& progress = {},
    std::optional<std::string>* taken_at = nullptr);

// Watches the work of one connection, which runs on the thread that made the watch, from a
// thread of its own. The engine does some work in one long step that never calls back (the
// walk of every page when checking, counting a table's records), so the watching thread
// reads how many bytes the working thread has read so far from the system, which counts them
// even then, and turns them into reports; once the stop is set it interrupts the connection,
// inside such a step too. Reports come from the watching thread, and from the working thread
// at each `expect` (where the step done has taken the report), never from both at once.
// Work that looks at the stop right after each `expect` so ends at a stop set in that report.
class ConnectionWatch {
 public:
  // Reports are of `whole` bytes; 0 reports nothing. `db` stays open until `finish`. With
  // `most_steps`, a statement is interrupted once the connection's statements have taken
  // about that many of the engine's steps in all.
  ConnectionWatch(sqlite3* db, std::uint64_t whole, const Progress& progress, std::uint64_t most_steps = 0);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // One stretch of the next work: reading `reads` bytes takes the report up to `to`.
  struct Leg {
    std::uint64_t reads;
    std::uint64_t to;
  };
  // Reports where the work so far has taken the report; then what the work from now on is
  // expected to read, leg after leg from where the report stands.
  // Reads past the legs move the report on towards the last leg's end without reaching it
  // when `open_end` (the work's reads are known only from below), else not at all.
  void expect(std::vector<Leg> legs, bool open_end);
  // Ends the watching thread: nothing is reported or interrupted after it returns.
  void finish();
  // True once the stop interrupted a statement: what that statement answered means nothing.
  bool interrupted() const { return interrupted_.load(); }
  // True once the steps ran past `most_steps`: what that statement answered means nothing.
  bool overran() const { return overran_; }

 private:
  std::uint64_t read_now() const;
  std::uint64_t position(std::uint64_t reads) const;
  void advance(std::uint64_t reads);  // under `mutex_`
  void watch();
  static int tick(void* self);

  sqlite3* db_;
  const Progress& progress_;
  Reporter reporter_;
  const std::uint64_t whole_;
  const bool reporting_;
  std::string io_file_;  // the working thread's counters, empty when the system has none
  std::uint64_t page_size_ = 4096;
  std::atomic<std::uint64_t> missed_{0};  // bytes of pages the cache missed, at the last tick
  std::atomic<bool> interrupted_{false};
  const std::uint64_t most_steps_;
  std::uint64_t steps_ = 0;  // counted by the working thread alone
  bool overran_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::vector<Leg> legs_;
  bool open_end_ = false;
  std::uint64_t from_ = 0;   // where the report stood when the legs began
  std::uint64_t at_ = 0;     // where it stands
  std::uint64_t start_ = 0;  // the bytes read when the legs began
  std::thread thread_;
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
