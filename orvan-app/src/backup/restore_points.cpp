#include "orvan/app/backup/restore_points.hpp"

#include <fmt/core.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include "orvan/app/backup/mirror.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/app/base/clock.hpp"
#include "orvan/cloud/remote_store.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::json {

Read OptionalPathText::read(Input& in, const Token& t, std::optional<std::filesystem::path>& out) {
  if (t.kind == Kind::Null) {
    out.reset();
    return {};
  }
  std::filesystem::path path;
  if (Read r = PathText::read(in, t, path); !r) return r;
  out = std::move(path);
  return {};
}

void OptionalPathText::write(Writer& w, const std::optional<std::filesystem::path>& v) {
  if (v) PathText::write(w, *v);
  else w.null();
}

}  // namespace orvan::json

namespace orvan::app::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unknown_now = "00000000-000000";

// Stagings and cancellings one at a time: two at once would share the staged copy's side
// file (a page that asks twice, two windows).
std::mutex staging_mutex;

// The digits of text[from, from + n) as a number; none unless all are digits.
std::optional<std::uint32_t> digits_at(std::string_view text, std::size_t from, std::size_t n) {
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return value;
}

std::int64_t days_between(const std::optional<Moment>& now, const Moment& at) {
  return now ? now->day_number() - at.day_number() : 0;
}

// A backup module sentence with its key.
BackupError said(std::string text, core::Said words) { return BackupError::message(std::move(text), std::move(words)); }

// The problems of a damaged backup, one item each, as "[invariant] detail".
std::string problem_text(const core::Violation& v) { return fmt::format("[{}] {}", v.invariant, v.detail); }

core::Said with_problems(core::Said words, const std::vector<core::Violation>& problems) {
  std::vector<core::SaidItem> items;
  for (const core::Violation& v : problems) items.push_back({problem_text(v), std::nullopt});
  return std::move(words).list("problems", std::move(items));
}

std::string problem_list(const std::vector<core::Violation>& problems) {
  std::string out;
  for (const core::Violation& v : problems) out += (out.empty() ? "" : "; ") + problem_text(v);
  return out;
}

// The live database through a read-only connection of its own; none when it cannot be read.
struct LiveCounts {
  std::optional<std::int64_t> rows;
  std::optional<std::uint64_t> devices;
  std::optional<std::string> id;
};

// Counting a large database's records takes a while: it reports of `whole` the bytes it
// reads of the database's `bytes` (at most all, its smallest tree of each table), and a
// stop interrupts it.
std::optional<LiveCounts> live_counts(const fs::path& database, std::uint64_t bytes,
                                      std::uint64_t whole, const Progress& progress) {
  auto db = core::Database::peek(database);
  if (!db) return std::nullopt;
  ConnectionWatch watch(db->handle(), whole, progress);
  watch.expect({{bytes, whole}}, false);
  LiveCounts counts;
  if (auto rows = db->total_user_rows()) counts.rows = *rows;
  if (auto devices = core::list_devices(*db)) counts.devices = devices->size();
  if (auto id = db->database_id()) counts.id = *id;
  return counts;
}

}  // namespace

fs::path fetched_path(const BackupPolicy& policy, const fs::path& database, std::string_view stamp) {
  return policy.dir / fmt::format("{}-fetched-{}.crv", snapshot_stem(database), stamp);
}

namespace {

// Downloads an offsite-only point beside the snapshots: into a private temporary file
// first, whose size must be the listed one, and only then under the fetched copy's name,
// so a broken or cut-off download is never taken for the copy. Its leftovers are removed
// here on failure, and by `discard_fetched` after a crash (the temporary name is a
// fetched copy's name too). A stopped download ends as `stopped()`.
std::expected<fs::path, BackupError> fetch(const BackupPolicy& policy, const fs::path& database,
                                           const RestorePoint& point, const Progress& progress) {
  if (progress.stopped()) return std::unexpected(stopped());
  const fs::path target = fetched_path(policy, database, point.stamp);
  if (std::error_code ec = core::make_folders(target.parent_path()))
    return std::unexpected(BackupError::io(ec, target.parent_path()));
  std::string temporary =
      (policy.dir / fmt::format("{}-fetched-{}.partial-XXXXXX.crv", snapshot_stem(database), point.stamp)).native();
  // Made only to hold the name; the store writes the download there.
  if (!core::UniqueFd(::mkstemps(temporary.data(), 4)).valid())
    return std::unexpected(BackupError::io({errno, std::generic_category()}, temporary));
  const std::string& key = *point.off_machine;
  auto drop = [&](BackupError e) {
    (void)::unlink(temporary.c_str());
    return std::unexpected(std::move(e));
  };
  Reporter reporter(progress, point.bytes);
  cloud::Watch watch{nullptr, progress.stop};
  if (progress.report) watch.report = [&](std::uint64_t done, std::uint64_t) { reporter.at(done); };
  auto got = policy.remote->get(key, temporary, watch);
  if (!got && progress.stopped()) return drop(stopped());
  if (!got)
    return drop(said(fmt::format("the backup {} could not be fetched from the bucket: {}", key, got.error()),
                     core::Said("backup.fetchFailed", {{"key", key}, {"why", got.error()}})));
  struct stat st {};
  if (::stat(temporary.c_str(), &st) != 0) return drop(BackupError::io({errno, std::generic_category()}, temporary));
  if (static_cast<std::uint64_t>(st.st_size) != point.bytes) {
    const std::string got = std::to_string(static_cast<std::uint64_t>(st.st_size));
    return drop(said(fmt::format("the backup {} came back as {} bytes, but the bucket lists {}; nothing was kept", key, got,
                                 point.bytes),
                     core::Said("backup.fetchShort",
                                {{"key", key}, {"got", got}, {"listed", std::to_string(point.bytes)}})));
  }
  if (core::file_calls().rename(temporary.c_str(), target.c_str(), 0) != 0)
    return drop(BackupError::io({errno, std::generic_category()}, target));
  return target;
}

}  // namespace

std::optional<Moment> Moment::parse(std::string_view text) {
  if (text.size() != 15 && text.size() != 18) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  if (text[8] != '-') return std::nullopt;
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 4, 2);
  const auto day = digits_at(text, 6, 2);
  const auto hour = digits_at(text, 9, 2);
  const auto minute = digits_at(text, 11, 2);
  const auto second = digits_at(text, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  return Moment{static_cast<std::int32_t>(*year), *month, *day, *hour, *minute, *second};
}

std::int64_t Moment::day_number() const {
  // A day past the month's end counts on into the next month, as the calendar types do.
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  return std::chrono::sys_days(date).time_since_epoch().count();
}

std::expected<RestoreList, BackupError> restore_points(const fs::path& database, const BackupPolicy& policy,
                                                       std::string_view now) {
  const std::string stem = snapshot_stem(database);
  const auto today = Moment::parse(now);
  std::map<std::string, RestorePoint, std::greater<>> points;
  for (const Snapshot& s : list_snapshots(policy.dir, stem)) {
    const auto at = Moment::parse(s.stamp);
    if (!at) continue;
    points[s.stamp] = RestorePoint{s.stamp, *at, days_between(today, *at), s.bytes, s.path, std::nullopt};
  }
  RestoreList list;
  if (policy.remote) {
    list.off_machine = policy.remote->describe();
    auto offsite = remote_snapshots(policy, stem, ListingFor::screen);
    if (!offsite) {
      list.off_machine_error = offsite.error();
    } else {
      for (const Snapshot& s : *offsite) {
        const auto at = Moment::parse(s.stamp);
        if (!at) continue;
        const std::string key = s.path.native();
        // An object cut short or left empty is no copy of the point.
        if (auto known = points.find(s.stamp); known != points.end()) {
          if (whole_offsite(policy, s, known->second.bytes)) known->second.off_machine = key;
        } else if (whole_offsite(policy, s, std::nullopt, true)) {
          points[s.stamp] = RestorePoint{s.stamp, *at, days_between(today, *at), s.bytes, std::nullopt, key};
        }
      }
    }
  }
  // Descending by the stamps' bytes: a stamp before its clash forms comes after them.
  for (auto& [stamp, point] : points) list.points.push_back(std::move(point));
  list.pending = pending_restore(database);
  list.replaced = replaced_copies(database);
  return list;
}

namespace {

// The listed point of `stamp`, and how many listed points are newer.
struct Listed {
  RestorePoint point;
  std::uint64_t newer = 0;
};

std::expected<Listed, BackupError> listed_point(const fs::path& database,
                                                const BackupPolicy& policy, std::string_view now,
                                                std::string_view stamp) {
  auto list = restore_points(database, policy, now);
  if (!list) return std::unexpected(list.error());
  const auto found = std::find_if(list->points.begin(), list->points.end(),
                                  [&](const RestorePoint& p) { return p.stamp == stamp; });
  if (found == list->points.end())
    return std::unexpected(said(fmt::format("there is no backup stamped {} to restore from", stamp),
                                core::Said("backup.noSuchPoint", {{"stamp", std::string(stamp)}})));
  if (!found->on_this_computer && !policy.remote)
    return std::unexpected(said("that backup is kept only in the bucket, and no bucket is set up for this database",
                                core::Said("backup.onlyInBucket")));
  return Listed{*found, static_cast<std::uint64_t>(found - list->points.begin())};
}

}  // namespace

std::expected<RestoreChoice, BackupError> examine(const fs::path& database,
                                                  const BackupPolicy& policy, std::string_view now,
                                                  std::string_view stamp,
                                                  const Progress& progress) {
  auto listed = listed_point(database, policy, now, stamp);
  if (!listed) return std::unexpected(listed.error());
  const RestorePoint* found = &listed->point;
  const std::uint64_t newer = listed->newer;

  RestoreChoice choice;
  choice.point = *found;
  if (found->on_this_computer)
    choice.file = *found->on_this_computer;
  else
    choice.warnings.push_back(restore_warning::CameFromOffMachine{policy.remote->describe()});
  // The download (offsite points only), the backup's examination and the live database's
  // count, each by the bytes it moves: counting and checking read the backup about three
  // times over, and a download is given as long, being slower by the byte than a disk.
  struct stat live {};
  const std::uint64_t live_bytes =
      ::stat(database.c_str(), &live) == 0 ? static_cast<std::uint64_t>(live.st_size) : 0;
  const double backup_bytes = 3.0 * static_cast<double>(found->bytes);
  const double download_bytes = found->on_this_computer ? 0.0 : backup_bytes;
  const double all_bytes = download_bytes + backup_bytes + static_cast<double>(live_bytes);
  const double downloaded = all_bytes == 0 ? 0.0 : download_bytes / all_bytes;
  const double examined = all_bytes == 0 ? 1.0 : (download_bytes + backup_bytes) / all_bytes;
  if (!found->on_this_computer) {
    auto fetched = fetch(policy, database, *found, progress.within(0, downloaded));
    if (!fetched) return std::unexpected(fetched.error());
    choice.file = std::move(*fetched);
  }

  // A fetched copy that cannot even be described, or whose examination was stopped, is of
  // no use to anyone.
  auto drop_fetched = [&](BackupError e) {
    if (!found->on_this_computer) (void)::unlink(choice.file.c_str());
    return std::unexpected(std::move(e));
  };
  auto report = inspect(choice.file, progress.within(downloaded, examined));
  if (!report) return drop_fetched(report.error());
  choice.report = std::move(*report);
  const std::uint64_t whole = choice.report.bytes;
  const bool blocked = refuses_restore(choice.report.problems);
  if (blocked) choice.warnings.push_back(restore_warning::Damaged{choice.report.problems});
  if (newer > 0) choice.warnings.push_back(restore_warning::NotTheNewest{newer});
  const Progress counting =
      live_bytes == 0 ? Progress{nullptr, progress.stop} : progress.within(examined, 1);
  if (auto live = live_counts(database, live_bytes, whole, counting)) {
    if (live->rows && *live->rows != choice.report.total_rows)
      choice.warnings.push_back(restore_warning::RowsLost{*live->rows, choice.report.total_rows});
    if (live->devices && *live->devices != choice.report.paired_devices)
      choice.warnings.push_back(restore_warning::DevicesChange{choice.report.paired_devices, *live->devices});
    // Restoring it would carry this database's identity into another database's copy.
    const auto copy_id = core::peek_database_id(choice.file);
    if (live->id && copy_id && *live->id != *copy_id)
      choice.warnings.push_back(restore_warning::OtherDatabase{copy_id, live->id});
  }
  if (progress.stopped()) return drop_fetched(stopped());
  Reporter(progress, whole).at(whole);
  choice.can_restore = !blocked;
  return choice;
}

std::expected<std::vector<fs::path>, BackupError> discard_fetched(const BackupPolicy& policy, const fs::path& database) {
  const std::string prefix = snapshot_stem(database) + "-fetched-";
  std::vector<fs::path> deleted;
  std::error_code ec;
  fs::directory_iterator entries(policy.dir, ec);
  if (ec) return deleted;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = core::path_text(it->path().filename());
    if (!name.starts_with(prefix) || !name.ends_with(".crv")) continue;
    if (::unlink(it->path().c_str()) != 0)
      return std::unexpected(BackupError::io({errno, std::generic_category()}, it->path()));
    deleted.push_back(it->path());
  }
  return deleted;
}

namespace {

// The refusals of a backup file named by its path: one that cannot be read, one whose
// problems refuse a restore.
BackupError unusable(const fs::path& source, const BackupError& why) {
  return said(fmt::format("{} cannot be used to restore from ({}). Nothing has been changed.",
                          core::path_text(source), why.text()),
              core::Said("backup.cannotUse", {{"path", core::path_text(source)}})
                  .part("why", why.text(), core::backup_said(why)));
}

BackupError damaged(const fs::path& source, const std::vector<core::Violation>& problems) {
  return said(fmt::format("{} is damaged and was not restored: {}. Nothing has been changed.",
                          core::path_text(source), problem_list(problems)),
              with_problems(core::Said("backup.damaged", {{"path", core::path_text(source)}}), problems));
}

BackupError point_damaged(const std::string& stamp, const std::vector<core::Violation>& problems) {
  return said(fmt::format("the backup stamped {} is damaged and was not restored: {}. Nothing has been changed.",
                          stamp, problem_list(problems)),
              with_problems(core::Said("backup.pointDamaged", {{"stamp", stamp}}), problems));
}

// The one examination of a staging: the staged copy itself, the very bytes that would take
// the database's place whatever has become of its source, refused with `unreadable`'s or
// `refused`'s sentence; it gives the backup's own time read from it.
StagedCheck examined_once(std::function<BackupError(const BackupError&)> unreadable,
                          std::function<BackupError(const std::vector<core::Violation>&)> refused) {
  return [unreadable = std::move(unreadable), refused = std::move(refused)](
             const fs::path& copy,
             const Progress& progress) -> std::expected<std::optional<std::string>, BackupError> {
    std::optional<std::string> taken;
    auto problems = check_for_restore(copy, progress, &taken);
    if (!problems)
      return std::unexpected(is_stopped(problems.error()) ? problems.error()
                                                          : unreadable(problems.error()));
    if (refuses_restore(*problems)) return std::unexpected(refused(*problems));
    return taken;
  };
}

}  // namespace

std::expected<PendingRestore, BackupError> stage_restore(const fs::path& database, const fs::path& source) {
  // The copy is examined, not the source before it: one reading of the backup fewer.
  return stage_copy(database, source, "", unix_seconds(), {},
                    examined_once([&](const BackupError& why) { return unusable(source, why); },
                                  [&](const std::vector<core::Violation>& problems) {
                                    return damaged(source, problems);
                                  }));
}

std::string RestoreSession::now() const {
  auto db = core::open_peeking(path_);
  if (!db) return std::string(unknown_now);
  std::string answer(unknown_now);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(*db, "SELECT strftime('%Y%m%d-%H%M%S','now','localtime')", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(st, 0)) answer = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(st);
  sqlite3_close(*db);
  return answer;
}

std::expected<RestoreList, BackupError> RestoreSession::list() const { return restore_points(path_, policy_, now()); }

std::expected<RestoreChoice, BackupError> RestoreSession::examine(std::string_view stamp,
                                                                  const Progress& progress) const {
  return backup::examine(path_, policy_, now(), stamp, progress);
}

std::expected<PendingRestore, BackupError> RestoreSession::stage(std::string_view stamp,
                                                                const Progress& progress) const {
  // The point was examined on the screen; what is staged is examined once, as its staged
  // copy: the backup is read to be copied, then its copy is checked, and nothing more.
  auto listed = listed_point(path_, policy_, now(), stamp);
  if (!listed) return std::unexpected(listed.error());
  const RestorePoint& point = listed->point;
  // A download is given as long as the copy and its check, being slower by the byte.
  const double fetching = point.on_this_computer ? 0.0 : 0.5;
  fs::path file;
  if (point.on_this_computer) {
    file = *point.on_this_computer;
  } else {
    auto fetched = fetch(policy_, path_, point, progress.within(0, fetching));
    if (!fetched) return std::unexpected(fetched.error());
    file = std::move(*fetched);
  }
  std::lock_guard lock(staging_mutex);
  auto staged = stage_copy(path_, file, "", unix_seconds(), progress.within(fetching, 1),
                           examined_once([](const BackupError& why) { return why; },
                                         [&](const std::vector<core::Violation>& problems) {
                                           return point_damaged(point.stamp, problems);
                                         }));
  if (!staged) {
    // The copy of an offsite point was fetched for this staging alone.
    if (is_stopped(staged.error()) && !point.on_this_computer) (void)::unlink(file.c_str());
    return staged;
  }
  // The staged copy is a file of its own: what was fetched for it is no longer needed.
  (void)discard_fetched(policy_, path_);
  return staged;
}

std::expected<void, BackupError> RestoreSession::cancel() const {
  std::lock_guard lock(staging_mutex);
  cancel_pending_restore(path_);
  auto discarded = discard_fetched(policy_, path_);
  if (!discarded) return std::unexpected(discarded.error());
  return {};
}

}  // namespace orvan::app::backup
