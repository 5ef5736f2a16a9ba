/*
 * Takes snapshots of a database on a background thread and keeps a status that other threads can
 * read. The thread's loop calls tick, records the outcome and sleeps for the policy's interval. A
 * tick compares the database's fingerprint with the last one; if it differs, it copies the
 * database, verifies the copy, prunes old snapshots and mirrors the new one, in that order. The
 * loop hands the fingerprint from tick to tick and first reads it back from the newest snapshot.
 * Loop and owner share the status behind a mutex, and a flag with a condition variable ends the
 * sleep at shutdown.
 */
#include "orvan/app/backup/runner.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvan/app/backup/inspection.hpp"
#include "orvan/app/base/fault.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/storage/schema_audit.hpp"

namespace orvan::app::backup {

namespace fs = std::filesystem;

namespace {

BackupError io_error(int e, const fs::path& path) {
  return BackupError::io({e, std::generic_category()}, path);
}

// The snapshot folder with its missing parents; the folder itself is the owner's alone.
std::expected<void, BackupError> make_snapshot_folder(const fs::path& dir) {
  if (dir.has_parent_path()) {
    if (std::error_code ec = core::make_folders(dir.parent_path()); ec)
      return std::unexpected(BackupError::io(ec, dir));
  }
  // EEXIST is the normal case from the second tick on. The mode counts only for a folder made
  // here; one that was already there keeps its permissions.
  if (core::file_calls().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(io_error(errno, dir));
  struct stat st {};
  // EEXIST also comes back for a plain file of that name, so the type is looked up. stat follows
  // links, so a link to a folder will do.
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(io_error(errno, dir));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_error(ENOTDIR, dir));
  return {};
}

// Gives fifteen characters such as 20240309-140502, the form is_stamp accepts. If the query fails,
// the zeros have the same form, so the copy can still be named and listed, and it sorts before any
// real date.
std::string local_stamp(core::Database& db) {
  auto st = db.statement("SELECT strftime('%Y%m%d-%H%M%S','now','localtime')");
  if (st) {
    if (auto row = st->row(); row) {
      if (auto text = st->text(0); text) return *text;
    }
  }
  return "00000000-000000";
}

// The empty suffix stands for the file itself, the others for the journals SQLite may leave beside
// it. Errors are ignored, as most of these files are usually absent.
void remove_with_journals(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    (void)::unlink((file.native() + suffix).c_str());
}

}  // namespace

// Gives nothing for a good copy. Otherwise the copy is deleted and the failure says why, either
// because it could not be checked or because a blocking problem was found.
std::optional<tick_outcome::Failed> verify_copy(const fs::path& copy) {
  std::optional<tick_outcome::Failed> failed;
  // Only its problems matter here: the rows of a copy just made are not counted again.
  auto problems = check_copy(copy);
  if (!problems) {
    failed = tick_outcome::Failed{problems.error().text(),
                                  core::Said("backup.copyUnreadable")
                                      .part("why", problems.error().text(), core::backup_said(problems.error()))};
  } else if (has_blocking_problem(*problems)) {
    // The same problems are kept twice: joined as "[a] x; [b] y" for the plain reason, and as
    // separate items for the message shown to people.
    std::string all;
    std::vector<core::SaidItem> items;
    for (const core::Violation& v : *problems) {
      if (!all.empty()) all += "; ";
      all += fmt::format("[{}] {}", v.invariant, v.detail);
      items.push_back({fmt::format("[{}] {}", v.invariant, v.detail), std::nullopt});
    }
    failed = tick_outcome::Failed{std::move(all), core::Said("backup.copyDamaged").list("problems", std::move(items))};
  }
  // A bad copy must not stay under a snapshot's name: list_snapshots goes by names alone, so it
  // would be counted, and its age could push good copies out in prune.
  if (failed) remove_with_journals(copy);
  return failed;
}

// The same check for callers that need only the reason's text; a rejected copy is deleted here
// too.
std::optional<std::string> verify_or_discard(const fs::path& copy) {
  auto failed = verify_copy(copy);
  if (!failed) return std::nullopt;
  return std::move(failed->reason);
}

// Lets the first tick after a restart see that nothing changed since the newest snapshot. Any
// doubt gives nothing, which costs one extra copy at most, while a wrong fingerprint could make
// tick skip a copy that is needed.
std::optional<core::Fingerprint> newest_source_fingerprint(const fs::path& database,
                                                           const BackupPolicy& policy) {
  if (!database.has_filename()) return std::nullopt;
  const std::vector<Snapshot> listed = list_snapshots(policy.dir, snapshot_stem(database));
  if (listed.empty()) return std::nullopt;
  // The list is sorted oldest first, so the last entry is the newest.
  auto db = core::Database::peek(listed.back().path);
  if (!db) return std::nullopt;
  // A snapshot whose own tables are something else there is not read as if they were.
  auto audit = core::audit_schema(*db);
  if (!audit || has_blocking_problem(*audit)) return std::nullopt;
  auto recorded = db->meta("backup_source_fingerprint");
  // Two separate cases: the value could not be read, or the snapshot holds none.
  if (!recorded || !*recorded) return std::nullopt;
  auto print = core::read_fingerprint(**recorded);
  if (!print) return std::nullopt;
  return std::move(*print);
}

// One round of the backup. An error return means the round broke off; a Failed outcome is a round
// that ended without a usable copy but still carries the fingerprint it read.
std::expected<TickOutcome, BackupError> tick(const fs::path& database, const BackupPolicy& policy,
                                             const std::optional<core::Fingerprint>& last,
                                             OffsiteMemory* memory) {
  if (memory) memory->begin_tick();
  if (auto made = make_snapshot_folder(policy.dir); !made) return std::unexpected(made.error());
  const std::string stem = snapshot_stem(database);
  TickOutcome out;
  core::BackupInfo copy;
  {
    auto db = core::Database::open(database);
    if (!db) return std::unexpected(BackupError::database(std::move(db.error())));
    // Read before the fingerprint, so that the copy can tell whether it still describes it.
    auto version = db->data_version();
    auto print = db->fingerprint();
    if (!print) return std::unexpected(BackupError::database(std::move(print.error())));
    out.fingerprint = std::move(*print);
    // With no earlier fingerprint a copy is always attempted. An unchanged database gets no new
    // file and no pruning, but the offsite side still has its turn through catch_up.
    if (last && *last == out.fingerprint) {
      out.kind = tick_outcome::Unchanged{catch_up(policy, policy.dir, stem, memory)};
      return out;
    }
    const std::string stamp = local_stamp(*db);
    auto target = free_name(policy.dir, stem, stamp);
    if (!target) {
      out.kind = tick_outcome::Failed{
          fmt::format("there are already 99 backups stamped {}; backups are being asked for faster than they "
                      "can be named",
                      stamp),
          core::Said("backup.tooManyNames", {{"stamp", stamp}})};
      return out;
    }
    // The 0 is never handed on: without a version, backup_to gets a null pointer instead of this
    // source.
    const core::SourcePrint source{out.fingerprint, version.value_or(0)};
    auto written = db->backup_to(*target, version ? &source : nullptr);
    if (!written) return std::unexpected(std::move(written.error()));
    copy = std::move(*written);
  }  // the tick's connection closes before the copy is read
  // Verification comes before pruning, so older snapshots are deleted only once the new one has
  // passed.
  if (auto failed = verify_copy(copy.path)) {
    out.kind = std::move(*failed);
    return out;
  }
  // Pruning lists the folder afresh, so the new copy counts among the recent ones. If it fails,
  // the tick ends before the mirror step, though the new copy stays on disk.
  auto removed = prune(policy.dir, stem, policy.keep_recent, policy.keep_days);
  if (!removed) return std::unexpected(std::move(removed.error()));
  RemoteOutcome remote = mirror(policy, copy.path, stem, memory);
  out.kind = tick_outcome::Taken{std::move(copy), std::move(*removed), std::move(remote)};
  return out;
}

namespace {

// Owns the thread and shares its state with it. The state sits behind a shared_ptr that both sides
// hold, so it lasts as long as either needs it.
class SnapshotThread final : public BackupRunner {
 public:
  SnapshotThread(const fs::path& database, const BackupPolicy& policy) : shared_(std::make_shared<Shared>()) {
    // The opening's thread (the desktop's main loop) never waits for the network: the
    // offsite copies are counted from the first tick on.
    shared_->status = backup::status(database, policy, OffsiteCount::not_asked).value_or(BackupStatus{});
    // The count covers this run of the thread only, so it starts at zero. No lock is needed yet,
    // because the thread that shares the status does not exist.
    shared_->status.failures = 0;
    try {
      // The thread gets its own path and a clone of the policy, since the caller's references may
      // end before it does. If this throws, thread_ stays empty and shutdown has nothing to join.
      thread_ = std::thread(run, shared_, database, policy.clone());
    } catch (const std::system_error& e) {
      // Nothing can report this but the status the pages read.
      shared_->status.failures = 1;
      shared_->status.last_error = fmt::format("automatic snapshots could not start: {}", e.what());
      shared_->status.last_error_said = core::Said("backup.couldNotStart", {{"why", e.what()}});
    }
  }
  // Destroying a std::thread that is still joinable terminates the process, so it has to be joined
  // first.
  ~SnapshotThread() override { shutdown(); }

  BackupStatus status() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
  }

  void shutdown() override {
    {
      // The flag changes under the sleeper's mutex. Otherwise the change and the notify could fall
      // between the sleeper's check and its sleep, and the wake-up would be lost until the nap
      // ended.
      std::lock_guard lock(shared_->sleep_mutex);
      shared_->running = false;
    }
    shared_->wake.notify_all();
    // A tick already under way is not cut short; this waits for it. A second call finds nothing to
    // join, so calling shutdown before the destructor is fine.
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Shared {
    std::atomic<bool> running{true};
    mutable std::mutex mutex;
    BackupStatus status;
    // Only so that a sleeping thread stops at once when the window closes.
    std::mutex sleep_mutex;
    std::condition_variable wake;
  };

  static void run(std::shared_ptr<Shared> shared, fs::path database, BackupPolicy policy) {
    std::optional<core::Fingerprint> last;
    OffsiteMemory offsite;
    (void)run_guarded([&] {
      // Done before the first tick, while this thread has no copy of its own being written.
      discard_unfinished(policy.dir, snapshot_stem(database));
      last = newest_source_fingerprint(database, policy);
    });
    while (shared->running) {
      std::optional<std::expected<TickOutcome, BackupError>> outcome;
      std::optional<BackupStatus> fresh;
      const bool finished = run_guarded([&] {
        outcome = tick(database, policy, last, &offsite);
        if (*outcome) {
          // Worked out before the lock is taken: readers never wait for the disk. The count
          // comes from the tick's own listing; a store whose listings pause is not asked.
          if (auto s = backup::status(database, policy, OffsiteCount::listed, &offsite))
            fresh = std::move(*s);
        }
      });
      // The loop needs an outcome in every case. A break while the status was being worked out
      // also lands here and replaces the result tick had given.
      if (!finished || !outcome) {
        outcome = std::unexpected(BackupError::message("the backup stopped before it finished",
                                                       core::Said("backup.snapshotStopped")));
      }
      {
        std::lock_guard lock(shared->mutex);
        record(shared->status, *outcome, fresh);
      }
      if (*outcome) last = std::move((*outcome)->fingerprint);
      wait(*shared, policy.interval);
    }
  }

  // Folds one tick into the status; the caller holds the mutex. Failures count in a row: two
  // errors and then a new copy give 1, 2, 0. After an error the snapshot figures stay as they
  // were.
  static void record(BackupStatus& s, const std::expected<TickOutcome, BackupError>& outcome,
                     const std::optional<BackupStatus>& fresh) {
    if (!outcome) {
      ++s.failures;
      s.last_error = outcome.error().text();
      s.last_error_said = core::backup_said(outcome.error());
      return;
    }
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, tick_outcome::Failed>) {
            ++s.failures;
            s.last_error = kind.reason;
            s.last_error_said = kind.said;
          } else {
            s.failures = 0;
            s.last_error.reset();
            s.last_error_said.reset();
            if constexpr (std::is_same_v<K, tick_outcome::Taken>) {
              s.remote_error = remote_error_of(kind.remote);
              s.remote_error_said = remote_error_said_of(kind.remote);
            }
            if constexpr (std::is_same_v<K, tick_outcome::Unchanged>) {
              // Without a remote result this time, the remote error from an earlier tick stays.
              if (kind.remote) {
                s.remote_error = remote_error_of(*kind.remote);
                s.remote_error_said = remote_error_said_of(*kind.remote);
              }
            }
          }
        },
        outcome->kind);
    if (!fresh) return;
    // The fresh status knows the disk but not the history, so the failure and remote fields just
    // updated are carried over before it replaces the old one.
    BackupStatus kept = *fresh;
    kept.failures = s.failures;
    kept.last_error = std::move(s.last_error);
    kept.last_error_said = std::move(s.last_error_said);
    kept.remote_error = std::move(s.remote_error);
    kept.remote_error_said = std::move(s.remote_error_said);
    s = std::move(kept);
  }

  // Counted in steps, not by the clock: the look after this one is at least `interval`
  // after this one ended.
  static void wait(Shared& shared, std::chrono::milliseconds interval) {
    constexpr std::chrono::milliseconds step(200);
    // An interval below one step is slept in a single shorter nap: 50 ms gives one nap of 50.
    const auto nap = std::min(interval, step);
    std::unique_lock lock(shared.sleep_mutex);
    // Rounds up to whole steps: 500 ms takes naps at 0, 200 and 400, so about 600 in all. The
    // predicate keeps a spurious wake-up from shortening a nap, and an interval of zero does not
    // sleep.
    for (std::chrono::milliseconds elapsed(0); elapsed < interval && shared.running; elapsed += step)
      shared.wake.wait_for(lock, nap, [&] { return !shared.running; });
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace

// Gives a runner even when its thread could not start; the status then carries the error.
std::unique_ptr<BackupRunner> BackupRunner::start(const fs::path& database, const BackupPolicy& policy) {
  return std::make_unique<SnapshotThread>(database, policy);
}

}  // namespace orvan::app::backup
