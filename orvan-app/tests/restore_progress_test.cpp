// Examining and staging a restore point as long work: the bytes done reported on the way,
// and a stop that ends the work with nothing left behind, on real files.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <vector>

#include "app_fixture.hpp"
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

// A database of this program with about `megabytes` of rows, indexed, in a table of its own
// catalog's kind, which the integrity check walks and compares with its index.
void make_filled_database(const fs::path& path, const std::string& name, int megabytes) {
  fs::create_directories(path.parent_path());
  { ASSERT_TRUE(core::Database::create(path, name)); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string fill =
      "CREATE TABLE _sys_bulk (id INTEGER PRIMARY KEY, body TEXT);"
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
      std::to_string(megabytes * 2500) + ") INSERT INTO _sys_bulk (body) SELECT hex(randomblob(100)) FROM c;" +
      "CREATE INDEX _sys_bulk_body ON _sys_bulk (body);" +
      "PRAGMA wal_checkpoint(TRUNCATE);";
  ASSERT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// What a work reported, and a stop the test sets from inside a report when it wants.
struct ReportedWork {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  std::atomic<bool> stop{false};
  // Stops the work at the first report past `after` bytes, when set.
  std::optional<std::uint64_t> stop_after;

  Progress progress() {
    return Progress{[this](std::uint64_t done, std::uint64_t total) {
                      reports.emplace_back(done, total);
                      if (stop_after && done > *stop_after) stop = true;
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
  // The engine's walk of the file's pages is one step: a stop asked during it ends the
  // work at the next step after it.
  for (const Case c : {Case{"before it starts", true}, Case{"at its first report", false}}) {
    SCOPED_TRACE(c.name);
    ReportedWork watched;
    watched.stop = c.before;
    if (!c.before) watched.stop_after = 0;
    auto report = inspect(tmp / "snap.crv", watched.progress());
    ASSERT_FALSE(report);
    EXPECT_TRUE(is_stopped(report.error())) << report.error().text();
    EXPECT_EQ(report.error().text(), "stopped before it was done; nothing was changed");
  }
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

TEST_F(StagingProgress, AStagingReportsTheExaminationThenTheCopyAsOneWhole) {
  const RestoreSession session(db, policy);
  ReportedWork watched;
  auto staged = session.stage(point_stamp, watched.progress());
  ASSERT_TRUE(staged) << staged.error().text();
  watched.expect_steady();
  const std::uint64_t size = fs::file_size(snapshot);
  EXPECT_EQ(watched.reports.front().second, 2 * size);
  EXPECT_EQ(watched.reports.back().first, 2 * size);
  // Both halves are seen on the way: the examination's end and the copy's blocks.
  const auto halfway = std::find_if(watched.reports.begin(), watched.reports.end(),
                                    [&](const auto& r) { return r.first == size; });
  ASSERT_NE(halfway, watched.reports.end());
  EXPECT_GT(watched.reports.end() - halfway, 2);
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
    std::uint64_t after;  // the bytes of the whole past which the stop comes
  };
  for (const Case c : {Case{"while examining", 0}, Case{"while copying", size + 1}}) {
    SCOPED_TRACE(c.name);
    ReportedWork watched;
    watched.stop_after = c.after;
    auto staged = RestoreSession(db, policy).stage(point_stamp, watched.progress());
    ASSERT_FALSE(staged);
    EXPECT_TRUE(is_stopped(staged.error())) << staged.error().text();
    EXPECT_LT(watched.reports.back().first, 2 * size);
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
