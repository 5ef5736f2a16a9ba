#include "orvan/app/backup/inspection.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/schema_changes/table_audit.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/schema_audit.hpp"
#include "orvan/core/storage/schema_size.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::app::backup {

bool is_blocking(const core::Violation& problem) {
  return problem.invariant == "storage" || problem.invariant == "system-columns";
}

bool has_blocking_problem(const std::vector<core::Violation>& problems) {
  return std::any_of(problems.begin(), problems.end(), is_blocking);
}

bool refuses_restore(const std::vector<core::Violation>& problems) {
  return std::any_of(problems.begin(), problems.end(),
                     [](const core::Violation& v) { return is_blocking(v) || v.invariant == "schema"; });
}

namespace {

using namespace std::chrono_literals;

// How often the watching thread looks: a stop takes effect within about this long.
constexpr auto watch_interval = 20ms;

// How often the engine calls back, in its steps.
constexpr int steps_between_ticks = 4000;

// The most engine steps reading a backup may take: far more than counting and checking a
// database ever needs per byte of it (a few dozen), so only a file built to run on and on
// meets the bound.
std::uint64_t reading_bound(std::uint64_t bytes) { return 100'000'000 + 1000 * bytes; }

// The "rchar" line of a thread's I/O counters: every byte its reads returned, from the
// page cache too; none when the system keeps no such counters.
std::optional<std::uint64_t> bytes_read(const std::string& io_file) {
  const core::UniqueFd fd(::open(io_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char text[512];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  const std::string_view lines(text, static_cast<std::size_t>(n));
  constexpr std::string_view name = "rchar: ";
  if (!lines.starts_with(name)) return std::nullopt;
  std::uint64_t value = 0;
  const char* first = lines.data() + name.size();
  const auto [end, err] = std::from_chars(first, lines.data() + lines.size(), value);
  if (err != std::errc() || end == first) return std::nullopt;
  return value;
}

// Past its expected reads a leg whose reads are known only from below goes on towards its
// end ever more slowly: as the reads itself up to half the leg, then 1 - 1/(4x), which
// continues it smoothly and never gets there.
double towards_end(double x) { return x <= 0.5 ? x : 1.0 - 1.0 / (4.0 * x); }

}  // namespace

ConnectionWatch::ConnectionWatch(sqlite3* db, std::uint64_t whole, const Progress& progress,
                                 std::uint64_t most_steps)
    : db_(db),
      progress_(progress),
      reporter_(progress, whole),
      whole_(whole),
      reporting_(whole > 0 && progress.report),
      most_steps_(most_steps) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    page_size_ = static_cast<std::uint64_t>(std::max<sqlite3_int64>(sqlite3_column_int64(st, 0), 512));
  sqlite3_finalize(st);
  // Pages come from the file only through the cache: its misses are the pages read, where
  // the system does not count a thread's reads.
  int current = 0;
  int highest = 0;
  (void)sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
  if (reporting_) {
    io_file_ = fmt::format("/proc/self/task/{}/io", static_cast<long>(::gettid()));
    if (!bytes_read(io_file_)) io_file_.clear();
  }
  start_ = read_now();
  const bool watched = progress.stop != nullptr || reporting_;
  if (!watched && most_steps_ == 0) return;
  sqlite3_progress_handler(db_, steps_between_ticks, &ConnectionWatch::tick, this);
  if (watched) thread_ = std::thread([this] { watch(); });
}

ConnectionWatch::~ConnectionWatch() {
  finish();
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void ConnectionWatch::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWatch::expect(std::vector<Leg> legs, bool open_end) {
  const std::uint64_t now = read_now();
  std::lock_guard lock(mutex_);
  // Between two steps the working thread reports where the step done has taken the report,
  // so a work of any length reports at each step, whenever the watching thread is scheduled.
  advance(now);
  legs_ = std::move(legs);
  open_end_ = open_end;
  from_ = at_;
  start_ = now;
}

std::uint64_t ConnectionWatch::read_now() const {
  if (!io_file_.empty()) return bytes_read(io_file_).value_or(0);
  return missed_.load();
}

std::uint64_t ConnectionWatch::position(std::uint64_t reads) const {
  std::uint64_t from = from_;
  for (std::size_t i = 0; i < legs_.size(); ++i) {
    const Leg& leg = legs_[i];
    const std::uint64_t to = std::max(leg.to, from);
    const bool last = i + 1 == legs_.size();
    if (reads >= leg.reads && !(last && open_end_)) {
      reads -= leg.reads;
      from = to;
      continue;
    }
    const double x =
        leg.reads == 0 ? 1.0 : static_cast<double>(reads) / static_cast<double>(leg.reads);
    const double share = last && open_end_ ? towards_end(x) : x;
    return from + static_cast<std::uint64_t>(static_cast<double>(to - from) * share);
  }
  return from;
}

void ConnectionWatch::advance(std::uint64_t reads) {
  if (!reporting_) return;
  // The whole is the work's own report, once it is done.
  at_ = std::max(at_, std::min(position(reads >= start_ ? reads - start_ : 0), whole_ - 1));
  reporter_.at(at_);
}

void ConnectionWatch::watch() {
  std::unique_lock lock(mutex_);
  while (!done_) {
    wake_.wait_for(lock, watch_interval);
    if (done_) break;
    advance(read_now());
    if (progress_.stopped()) {
      interrupted_ = true;
      // Again at every look: a statement begun after an interrupt that found none running
      // would not see it.
      sqlite3_interrupt(db_);
    }
  }
}

int ConnectionWatch::tick(void* self) {
  auto* watch = static_cast<ConnectionWatch*>(self);
  if (watch->progress_.stopped()) {
    watch->interrupted_ = true;
    return 1;
  }
  watch->steps_ += steps_between_ticks;
  if (watch->most_steps_ != 0 && watch->steps_ > watch->most_steps_) {
    watch->overran_ = true;
    return 1;
  }
  if (watch->io_file_.empty()) {
    int current = 0;
    int highest = 0;
    if (sqlite3_db_status(watch->db_, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0) ==
        SQLITE_OK)
      watch->missed_ = static_cast<std::uint64_t>(std::max(current, 0)) * watch->page_size_;
  }
  return 0;
}

std::expected<std::vector<core::Violation>, BackupError> check_copy(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(BackupError::io({errno, std::generic_category()}, path));
  auto db = core::Database::peek(path);
  if (!db) return std::unexpected(BackupError::database(std::move(db.error())));
  // Made by SQLite just now, its indexes from its own records: the page walk finds what can
  // have gone wrong with it since.
  auto problems = db->check_integrity(true);
  if (!problems) return std::unexpected(BackupError::database(std::move(problems.error())));
  return std::move(*problems);
}

namespace {

// A list of objects larger than this is none the program made: SQLite would parse all of it
// before anything else is read, with memory in proportion.
constexpr std::uint64_t most_schema_bytes = 32 << 20;
constexpr std::uint64_t most_object_bytes = 8 << 20;
constexpr std::uint64_t most_objects = 200'000;

// A backup opened for reading: its size before it was opened, the read-only connection,
// or the problem that keeps it from being read at all.
struct Opened {
  std::uint64_t bytes = 0;
  std::optional<core::Database> db;
  std::vector<core::Violation> unread;
};

std::expected<Opened, BackupError> open_backup(const std::filesystem::path& path, const Progress& progress) {
  // The size comes first, from the system: a missing file is the system's "no such
  // file", not the storage layer's.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(BackupError::io({errno, std::generic_category()}, path));
  if (progress.stopped()) return std::unexpected(stopped());
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  // Measured before SQLite reads it; a file that is no database, or whose list is damaged,
  // is refused by the storage layer below in its own words.
  const auto schema = core::schema_size(path, most_schema_bytes);
  if (schema && (schema->bytes > most_schema_bytes || schema->largest > most_object_bytes ||
                 schema->objects > most_objects))
    return Opened{
        bytes,
        std::nullopt,
        {{"schema",
          "this backup's list of tables and indexes is far larger than any Orvanta makes, so it "
          "was not read further",
          core::Said("backup.schemaTooLarge")}}};
  // What a restore copies is the file by itself: a log beside it is no part of it.
  auto db = core::Database::peek_alone(path);
  if (!db) return std::unexpected(progress.stopped() ? stopped() : BackupError::database(std::move(db.error())));
  return Opened{bytes, std::move(*db), {}};
}

// The schema objects the program would not make, the declarations of its tables and
// indexes that differ from its own among them (see table_audit.hpp).
core::DbResult<std::vector<core::Violation>> audited(core::Database& db) {
  auto foreign = core::audit_schema(db);
  if (!foreign || std::any_of(foreign->begin(), foreign->end(), is_blocking)) return foreign;
  auto declared = core::audit_tables(db);
  if (!declared) return std::unexpected(std::move(declared.error()));
  foreign->insert(foreign->end(), declared->begin(), declared->end());
  return foreign;
}

// A statement interrupted by the stop fails as the stop, one cut off by the bound as the
// bound, not as the engine's words.
BackupError read_failure(const std::filesystem::path& path, const ConnectionWatch& watch, const Progress& progress,
                         core::DbError e) {
  if (watch.overran()) {
    const std::string shown = core::path_text(path);
    return BackupError::message(
        fmt::format("reading {} would take far more work than any database of its size needs, so it was "
                    "given up",
                    shown),
        core::Said("backup.endlessRead", {{"path", shown}}));
  }
  return progress.stopped() ? stopped() : BackupError::database(std::move(e));
}

}  // namespace

std::expected<std::vector<core::Violation>, BackupError> check_for_restore(
    const std::filesystem::path& path, const Progress& progress,
    std::optional<std::string>* taken_at) {
  auto opened = open_backup(path, progress);
  if (!opened) return std::unexpected(opened.error());
  const std::uint64_t bytes = opened->bytes;
  if (!opened->db) {
    Reporter(progress, bytes).at(bytes);
    return std::move(opened->unread);
  }
  ConnectionWatch watch(opened->db->handle(), bytes, progress, reading_bound(bytes));
  auto fail = [&](core::DbError e) { return std::unexpected(read_failure(path, watch, progress, std::move(e))); };
  auto cut = [&] { return watch.interrupted() || progress.stopped(); };
  auto foreign = audited(*opened->db);
  if (!foreign) return fail(std::move(foreign.error()));
  // The check runs every table's checks and index expressions on every record: one refused
  // already is not run.
  if (refuses_restore(*foreign)) {
    watch.finish();
    Reporter(progress, bytes).at(bytes);
    return std::move(*foreign);
  }
  if (taken_at) {
    auto taken = opened->db->meta("backup_taken_at");
    if (!taken) return fail(std::move(taken.error()));
    *taken_at = std::move(*taken);
  }
  // The walk of every page, then every table and index again (see `inspect`).
  watch.expect({{bytes, bytes / 2}, {bytes, bytes}}, true);
  if (cut()) return std::unexpected(stopped());
  auto problems = opened->db->check_integrity();
  if (!problems) return fail(std::move(problems.error()));
  watch.finish();
  if (cut()) return std::unexpected(stopped());
  problems->insert(problems->end(), foreign->begin(), foreign->end());
  Reporter(progress, bytes).at(bytes);
  return std::move(*problems);
}

std::expected<BackupReport, BackupError> inspect(const std::filesystem::path& path, const Progress& progress) {
  auto opened = open_backup(path, progress);
  if (!opened) return std::unexpected(opened.error());
  const std::uint64_t bytes = opened->bytes;
  if (!opened->db) {
    BackupReport report;
    report.path = path;
    report.bytes = bytes;
    report.problems = std::move(opened->unread);
    Reporter(progress, bytes).at(bytes);
    return report;
  }
  core::Database* db = &*opened->db;
  ConnectionWatch watch(db->handle(), bytes, progress, reading_bound(bytes));
  auto fail = [&](core::DbError e) { return std::unexpected(read_failure(path, watch, progress, std::move(e))); };
  // Whatever a statement answers once the stop is set is no answer: the interrupt may have
  // cut it short.
  auto cut = [&] { return watch.interrupted() || progress.stopped(); };

  BackupReport report;
  report.path = path;
  report.bytes = bytes;
  auto format = db->format_version();
  if (!format) return fail(std::move(format.error()));
  report.format_version = *format;
  auto foreign = audited(*db);
  if (!foreign) return fail(std::move(foreign.error()));
  // What the program would read as its own table is something else: reading it as one
  // would run whatever it is. A catalog too large to be read is not described either.
  const bool unreadable =
      std::any_of(foreign->begin(), foreign->end(), [](const core::Violation& v) {
        return is_blocking(v) || (v.said && v.said->key == "backup.catalogTooLarge");
      });
  if (unreadable) {
    watch.finish();
    report.problems = std::move(*foreign);
    Reporter(progress, bytes).at(bytes);
    return report;
  }
  auto tables = db->list_tables();
  if (!tables) return fail(std::move(tables.error()));
  report.tables = tables->size();
  // Measured on real files: counting reads each table's smallest tree, at most the file
  // (0.5 to 1.0 times it); the check walks every page once (1.0 times), then reads every
  // table again and looks up each index entry in its index (1.0 times with no index, 21
  // times with one on random text and a small cache). The three get a third of the report
  // each, the last known only from below.
  watch.expect({{bytes, bytes / 3}}, false);
  if (cut()) return std::unexpected(stopped());
  auto rows = db->total_user_rows();
  if (!rows) return fail(std::move(rows.error()));
  if (cut()) return std::unexpected(stopped());
  report.total_rows = *rows;
  auto name = db->meta("display_name");
  if (!name) return fail(std::move(name.error()));
  report.database_name = name->value_or("");
  auto taken = db->meta("backup_taken_at");
  if (!taken) return fail(std::move(taken.error()));
  report.taken_at = std::move(*taken);
  watch.expect({{bytes, bytes / 3 * 2}, {bytes, bytes}}, true);
  if (cut()) return std::unexpected(stopped());
  // The check runs every table's checks and index expressions on every record: a file
  // refused already is not checked.
  auto problems = refuses_restore(*foreign) ? core::DbResult<std::vector<core::Violation>>()
                                            : db->check_integrity();
  if (!problems) return fail(std::move(problems.error()));
  if (cut()) return std::unexpected(stopped());
  report.problems = std::move(*problems);
  report.problems.insert(report.problems.end(), foreign->begin(), foreign->end());
  auto devices = core::list_devices(*db);
  if (!devices) return fail(std::move(devices.error()));
  report.paired_devices = devices->size();
  watch.finish();
  if (cut()) return std::unexpected(stopped());
  Reporter(progress, bytes).at(bytes);
  return report;
}

}  // namespace orvan::app::backup
