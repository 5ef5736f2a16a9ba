// Examining and staging a restore point as long work: the bytes done reported on the way,
// and a stop that ends the work with nothing left behind, on real files.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "failing_calls.hpp"
#include "fault_files.hpp"
#include "orvan/app/backup/inspection.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::read_file;

constexpr std::uint64_t staged_second = 1756070400;
constexpr const char* point_stamp = "20200101-090000";

// A database of this program with about `megabytes` of rows in its own history table, which
// the integrity check walks and, when `indexed`, compares with its index on random text.
void make_filled_database(const fs::path& path, const std::string& name, int megabytes,
                          bool indexed = true) {
  fs::create_directories(path.parent_path());
  { ASSERT_TRUE(core::Database::create(path, name)); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The history's index leads with the table's name: random text there is random text in it.
  const std::string fill =
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
      std::to_string(megabytes * (indexed ? 2500 : 5000)) +
      ") INSERT INTO _sys_history (table_ident, row_id, at, by, old, kind) SELECT " +
      (indexed ? "hex(randomblob(100)), i, '2020-01-01 09:00:00', 'bulk', NULL"
               : "'bulk', i, '2020-01-01 09:00:00', 'bulk', hex(randomblob(100))") +
      ", 'added' FROM c;"
      "PRAGMA wal_checkpoint(TRUNCATE);";
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// What a work reported, and a stop the test sets from inside a report when it wants.
struct ReportedWork {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  std::atomic<bool> stop{false};
  // Stops the work at the first report of at least `stop_after` bytes, when set.
  std::optional<std::uint64_t> stop_after;

  Progress progress() {
    return Progress{[this](std::uint64_t done, std::uint64_t total) {
                      reports.emplace_back(done, total);
                      if (stop_after && done >= *stop_after) stop = true;
                    },
                    &stop};
  }
  // The reports never go back, never pass their whole, and share one whole.
  void expect_steady() const {
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reports[i].second, reports.front().second);
      EXPECT_LE(reports[i].first, reports[i].second);
      if (i > 0) {
        EXPECT_GE(reports[i].first, reports[i - 1].first);
      }
    }
  }
};

// The files of the folder, but the journals a reading connection may leave beside a database.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().native();
    if (!name.ends_with("-wal") && !name.ends_with("-shm")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InspectionProgress, ReportsThePagesReadUpToTheWholeFile) {
  TempFolder tmp;
  make_filled_database(tmp / "snap.crv", "Snap", 4);
  ReportedWork watched;
  auto report = inspect(tmp / "snap.crv", watched.progress());
  ASSERT_TRUE(report) << report.error().text();
  watched.expect_steady();
  EXPECT_EQ(watched.reports.front().second, fs::file_size(tmp / "snap.crv"));
  EXPECT_EQ(watched.reports.back().first, watched.reports.back().second);
  EXPECT_TRUE(report->problems.empty());
}

TEST(InspectionProgress, AStopEndsItAsStoppedWhereverItIs) {
  TempFolder tmp;
  make_filled_database(tmp / "snap.crv", "Snap", 4);
  struct Case {
    const char* name;
    bool before;  // set before the work starts, else at its first report
  };
  for (const Case c : {Case{"before it starts", true}, Case{"at its first report", false}}) {
    SCOPED_TRACE(c.name);
    ReportedWork watched;
    watched.stop = c.before;
    if (!c.before) watched.stop_after = 0;
    auto report = inspect(tmp / "snap.crv", watched.progress());
    ASSERT_FALSE(report);
    EXPECT_TRUE(is_stopped(report.error())) << report.error().text();
    EXPECT_EQ(report.error().text(), "that was stopped before it was done. Nothing has been changed");
  }
}

// The bytes the thread `tid` of this process has read so far, as the system counts them.
std::uint64_t thread_reads(pid_t tid) {
  const std::string text = read_file(fs::path("/proc/self/task") / std::to_string(tid) / "io");
  const auto at = text.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 7));
}

// Paces the reads of one file through SQLite: each time the work has read another `step`
// bytes of it, the reading thread waits until a report has come since the last pause. The
// reports then follow the reads however the machine schedules the watching thread.
class PacedReads {
 public:
  PacedReads(std::string name, std::uint64_t step) : name_(std::move(name)), step_(step) {
    files_.on_read = [this](const std::string& file, int amount) { pause(file, amount); };
  }
  // Records the reports in `watched`, each one letting a paused read go on.
  Progress progress(ReportedWork& watched) {
    return Progress{[this, &watched](std::uint64_t done, std::uint64_t total) {
                      std::lock_guard lock(mutex_);
                      watched.reports.emplace_back(done, total);
                      ++reports_;
                      came_.notify_all();
                    },
                    &watched.stop};
  }

 private:
  void pause(const std::string& file, int amount) {
    if (!file.ends_with(name_)) return;
    read_ += static_cast<std::uint64_t>(amount);
    if (read_ < step_) return;
    read_ = 0;
    std::unique_lock lock(mutex_);
    // The bound only keeps a report that cannot come (the report standing at a leg's end)
    // from hanging the test; the assertions say whether the reports kept up.
    came_.wait_for(lock, std::chrono::seconds(30), [&] { return reports_ > reports_at_pause_; });
    reports_at_pause_ = reports_;
  }

  core::testing::FaultyFiles files_;
  const std::string name_;
  const std::uint64_t step_;
  std::uint64_t read_ = 0;  // of the file since the last pause, on the reading thread
  std::mutex mutex_;
  std::condition_variable came_;
  std::uint64_t reports_ = 0;
  std::uint64_t reports_at_pause_ = 0;
};

// A backup whose integrity check walks every page of the file in one step of the engine: its
// one large table is the program's own, which counting records skips, so past a tenth of
// the whole the work is in the check.
class LargeBackup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    make_filled_database(*folder / "Books.crv", "Books", 1);
    make_filled_database(*folder / "Books Backups" / snapshot_name("Books", point_stamp), "Snap",
                         128, false);
  }
  static void TearDownTestSuite() { delete folder; }
  static fs::path snapshot() {
    return *folder / "Books Backups" / snapshot_name("Books", point_stamp);
  }
  static BackupPolicy policy() {
    BackupPolicy p;
    p.dir = *folder / "Books Backups";
    return p;
  }
  static inline TempFolder* folder = nullptr;
};

TEST_F(LargeBackup, AStopInsideTheCheckEndsItAtOnceAsStoppedLeavingNothing) {
  const auto before = files_in(folder->path());
  const auto backups = files_in(snapshot().parent_path());
  const std::uint64_t size = fs::file_size(snapshot());
  struct Case {
    const char* name;
    std::function<std::optional<BackupError>(const Progress&)> work;
  };
  const Case cases[] = {
      {"inspecting the file",
       [](const Progress& p) -> std::optional<BackupError> {
         auto r = inspect(snapshot(), p);
         if (r) return std::nullopt;
         return r.error();
       }},
      {"examining a restore point",
       [](const Progress& p) -> std::optional<BackupError> {
         auto r = RestoreSession(*folder / "Books.crv", policy()).examine(point_stamp, p);
         if (r) return std::nullopt;
         return r.error();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t worker = ::gettid();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> read_at_stop{0};
    std::atomic<std::uint64_t> done_at_stop{0};
    const Progress progress{[&](std::uint64_t done, std::uint64_t total) {
                              if (stop || done * 10 < total) return;
                              read_at_stop = thread_reads(worker);
                              done_at_stop = done;
                              stop = true;
                            },
                            &stop};
    auto failed = c.work(progress);
    const std::uint64_t read_after = thread_reads(worker);
    ASSERT_TRUE(stop) << "no report came while the check ran";
    ASSERT_TRUE(failed) << "the work ran to its end";
    EXPECT_TRUE(is_stopped(*failed)) << failed->text();
    EXPECT_LT(done_at_stop.load(), size / 2);
    // The rest of the walk alone would read most of the file again.
    EXPECT_LT(read_after - read_at_stop, size / 4);
    EXPECT_EQ(files_in(folder->path()), before) << "no side file is left";
    EXPECT_EQ(files_in(snapshot().parent_path()), backups);
  }
}

TEST_F(LargeBackup, AnUndisturbedCheckMovesThroughTheWholeAndReachesItOnlyAtTheEnd) {
  struct Case {
    const char* name;
    std::function<std::vector<core::Violation>(const Progress&)> work;
  };
  const Case cases[] = {
      {"inspecting the file",
       [](const Progress& p) {
         auto r = inspect(snapshot(), p);
         EXPECT_TRUE(r) << r.error().text();
         return r ? r->problems : std::vector<core::Violation>{{"failed", ""}};
       }},
      {"examining a restore point",
       [](const Progress& p) {
         auto r = RestoreSession(*folder / "Books.crv", policy()).examine(point_stamp, p);
         EXPECT_TRUE(r) << r.error().text();
         return r ? r->report.problems : std::vector<core::Violation>{{"failed", ""}};
       }},
  };
  const std::uint64_t size = fs::file_size(snapshot());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportedWork watched;
    PacedReads paced(snapshot().filename().native(), size / 8);
    EXPECT_TRUE(c.work(paced.progress(watched)).empty());
    watched.expect_steady();
    ASSERT_FALSE(watched.reports.empty());
    EXPECT_EQ(watched.reports.back(), std::make_pair(size, size));
    std::uint64_t widest = watched.reports.front().first;
    for (std::size_t i = 0; i + 1 < watched.reports.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LT(watched.reports[i].first, size) << "the whole before the end";
      widest = std::max(widest, watched.reports[i + 1].first - watched.reports[i].first);
    }
    EXPECT_LE(widest, size / 4) << "the report stood still through part of the work";
  }
}

TEST_F(LargeBackup, AStagedCopyIsFlushedAsItIsWrittenNotAllAtItsEnd) {
  const fs::path db = *folder / "Books.crv";
  const auto before = files_in(folder->path());
  const std::uint64_t size = fs::file_size(snapshot());
  ReportedWork watched;
  std::optional<BackupError> failed;
  {
    // A disk that fails to flush the copy, as one that loses power does.
    core::testing::FailingCall flush(core::testing::FailingCall::fsync, EIO, "restore-pending");
    auto staged = stage_copy(db, snapshot(), "", staged_second, watched.progress());
    ASSERT_FALSE(staged);
    failed = staged.error();
    EXPECT_GE(flush.failed(), 1);
  }
  const auto* io = std::get_if<BackupError::Io>(&failed->kind);
  ASSERT_NE(io, nullptr) << failed->text();
  EXPECT_EQ(io->code, EIO);
  ASSERT_FALSE(watched.reports.empty());
  EXPECT_LT(watched.reports.back().first, size / 2) << "the first flush came at the copy's end";
  EXPECT_EQ(files_in(folder->path()), before) << "no part of the copy is left";
  EXPECT_FALSE(pending_restore(db));
}

TEST(ProgressParts, APartReportsItsBytesAsItsShareOfTheWhole) {
  struct Case {
    double from, to;
    std::uint64_t done, total;
    std::uint64_t reported;
  };
  const Case cases[] = {
      {0, 0.5, 0, 1000, 0},
      {0, 0.5, 500, 1000, 250},
      {0, 0.5, 1000, 1000, 500},
      {0.25, 1, 0, 1000, 250},
      {0.25, 1, 1000, 1000, 1000},
      {0.25, 1, 2000, 1000, 1000},
      {0.7, 1, 3, 3, 3},
      {1.0 / 3, 2.0 / 3, 3, 3, 2},
      {0.999999, 1, 1ull << 40, 1ull << 40, 1ull << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " " << c.done << "/" << c.total);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const Progress whole{
        [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); }, nullptr};
    whole.within(c.from, c.to).report(c.done, c.total);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(c.reported, c.total));
  }
  // Step by step a part never goes back, down to the byte.
  std::uint64_t last = 0;
  const Progress whole{[&](std::uint64_t done, std::uint64_t) {
                         EXPECT_GE(done, last);
                         last = done;
                       },
                       nullptr};
  const Progress part = whole.within(0.1, 0.9);
  for (std::uint64_t done = 0; done <= 997; ++done) part.report(done, 997);
  EXPECT_EQ(last, 897u);
}

class StagingProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    make_filled_database(db, "Books", 1);
    policy.dir = tmp / "Books Backups";
    make_filled_database(policy.dir / snapshot_name("Books", point_stamp), "Snap", 4);
    snapshot = policy.dir / snapshot_name("Books", point_stamp);
  }
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  BackupPolicy policy;
  fs::path snapshot;
};

TEST_F(StagingProgress, TheCopyReportsItsBytesAndEndsWhole) {
  ReportedWork watched;
  auto staged = stage_copy(db, snapshot, "", staged_second, watched.progress());
  ASSERT_TRUE(staged) << staged.error().text();
  watched.expect_steady();
  EXPECT_GE(watched.reports.size(), 4u) << "one report a block of the copy";
  EXPECT_EQ(watched.reports.back(), std::make_pair(fs::file_size(snapshot), fs::file_size(snapshot)));
  EXPECT_EQ(read_file(sidecar(db, "restore-pending")), read_file(snapshot));
}

// The point is read once to be copied and its copy checked once: the two halves of one whole.
TEST_F(StagingProgress, AStagingReportsTheCopyThenItsCheckAsOneWhole) {
  const RestoreSession session(db, policy);
  ReportedWork watched;
  auto staged = session.stage(point_stamp, watched.progress());
  ASSERT_TRUE(staged) << staged.error().text();
  watched.expect_steady();
  const std::uint64_t size = fs::file_size(snapshot);
  EXPECT_EQ(watched.reports.front().second, size);
  EXPECT_EQ(watched.reports.back().first, size);
  // Both halves are seen on the way: the copy's blocks and its end, then the check's end.
  const auto halfway = std::find_if(watched.reports.begin(), watched.reports.end(),
                                    [&](const auto& r) { return r.first == size / 2; });
  ASSERT_NE(halfway, watched.reports.end());
  EXPECT_GT(halfway - watched.reports.begin(), 2);
  EXPECT_TRUE(pending_restore(db));
}

TEST_F(StagingProgress, AStopLeavesNoPartOfTheCopyTheDatabaseUntouchedAndAnEarlierStagingAsItWas) {
  // An earlier staging of another backup waits for the next opening.
  make_filled_database(tmp / "earlier.crv", "Earlier", 1);
  ASSERT_TRUE(stage_copy(db, tmp / "earlier.crv", "2019-12-31 08:00:00", staged_second));
  const std::string marker = read_file(sidecar(db, "restore-marker.json"));
  const std::string earlier = read_file(sidecar(db, "restore-pending"));
  const std::string database = read_file(db);
  const auto before = files_in(tmp.path());
  const auto backups = files_in(policy.dir);
  const std::uint64_t size = fs::file_size(snapshot);

  struct Case {
    const char* name;
    std::uint64_t after;  // the bytes of the whole from which the stop comes
  };
  for (const Case c : {Case{"while copying", 0}, Case{"while checking the copy", size / 2 + 1}}) {
    SCOPED_TRACE(c.name);
    ReportedWork watched;
    watched.stop_after = c.after;
    auto staged = RestoreSession(db, policy).stage(point_stamp, watched.progress());
    ASSERT_FALSE(staged);
    EXPECT_TRUE(is_stopped(staged.error())) << staged.error().text();
    EXPECT_LT(watched.reports.back().first, size);
    EXPECT_EQ(files_in(tmp.path()), before) << "no side file is left";
    EXPECT_EQ(files_in(policy.dir), backups);
    EXPECT_EQ(read_file(sidecar(db, "restore-marker.json")), marker);
    EXPECT_EQ(read_file(sidecar(db, "restore-pending")), earlier);
    EXPECT_EQ(read_file(db), database);
  }
  // The earlier staging is still the one applied.
  auto applied = apply_pending_restore(db, staged_second + 10);
  ASSERT_TRUE(applied) << applied.error().text();
  ASSERT_TRUE(*applied);
  EXPECT_EQ(core::peek_meta(db, "display_name").value_or(""), "Earlier");
}

TEST_F(StagingProgress, AnExaminationStoppedAnswersStoppedAndAnotherStillWorks) {
  const RestoreSession session(db, policy);
  ReportedWork stopped_one;
  stopped_one.stop = true;
  auto choice = session.examine(point_stamp, stopped_one.progress());
  ASSERT_FALSE(choice);
  EXPECT_TRUE(is_stopped(choice.error()));
  ReportedWork next;
  auto again = session.examine(point_stamp, next.progress());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->can_restore);
  EXPECT_EQ(next.reports.back().first, fs::file_size(snapshot));
}

}  // namespace
}  // namespace orvan::app::backup
