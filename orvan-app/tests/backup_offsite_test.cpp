// Offsite copies against a store kept in a folder: the keys a database's copies get, the
// upload confirmed by a listing, pruning that only ever touches the database's own copies,
// the status count, and restore points that exist only offsite, fetched before they are
// examined.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "orvan/app/backup/mirror.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/app/backup/status.hpp"
#include "orvan/app/base/progress.hpp"
#include "backup_fixture.hpp"
#include "failing_calls.hpp"
#include "folder_store.hpp"
#include "orvan/cloud/s3_store.hpp"
#include "test_servers.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::FolderStore;
using testing_support::entries;
using testing_support::eventually;
using testing_support::TempFolder;
using testing_support::write_file;

constexpr const char* id = "0123456789abcdef0123456789abcdef";
constexpr const char* other_id = "fedcba9876543210fedcba9876543210";

std::string stamp(int i) { return fmt::format("20250314-{:06}", 100000 + i); }


class Offsite : public ::testing::Test {
 protected:
  BackupPolicy policy(std::string prefix = "shop") {
    BackupPolicy p;
    p.dir = tmp / "Books Backups";
    p.prefix = std::move(prefix);
    p.remote = store;
    p.database_id = id;
    return p;
  }
  // A local snapshot of `bytes` bytes, as the tick leaves one.
  fs::path local(const std::string& name, std::size_t bytes = 5) {
    const fs::path file = tmp / "Books Backups" / name;
    write_file(file, std::string(bytes, 'x'));
    return file;
  }
  // An object put straight into the bucket, as another program or database left it.
  void object(const std::string& key, std::size_t bytes = 3) { write_file(tmp / "bucket" / key, std::string(bytes, 'o')); }

  TempFolder tmp;
  std::shared_ptr<FolderStore> store = std::make_shared<FolderStore>(tmp / "bucket");
};

TEST_F(Offsite, CopiesGoIntoAFolderNamedAfterTheDatabaseUnderThePrefix) {
  struct Case {
    std::string prefix, database_id;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"", id, std::string(id) + "/"},
      {"backups", id, "backups/" + std::string(id) + "/"},
      {"backups//", id, "backups/" + std::string(id) + "/"},
      {"a/b/", id, "a/b/" + std::string(id) + "/"},
      {"/", id, "/" + std::string(id) + "/"},
      // Without an identity that can stand in a key, copies cannot be told apart.
      {"backups", "", std::nullopt},
      {"backups", "../etc", std::nullopt},
      {"backups", "a/b", std::nullopt},
  };
  for (const Case& c : cases) {
    BackupPolicy p = policy(c.prefix);
    p.database_id = c.database_id;
    EXPECT_EQ(copies_folder(p), c.folder) << c.prefix << " " << c.database_id;
  }
}

TEST_F(Offsite, OnlySnapshotNamesDirectlyInTheDatabasesFolderAreItsCopies) {
  const std::string folder = std::string("shop/") + id + "/";
  const std::vector<RemoteObject> listed = {
      {folder + "Books-20250314-093006.crv", 6},
      {folder + "Books-20250314-093005-02.crv", 5},
      {folder + "Books-20250314-093005.crv", 4},
      {folder + "old/Books-20250314-093001.crv", 1},  // a sub-folder: not written here
      {folder + "notes.txt", 1},
      {folder + "Books-fetched-20250314-093005.crv", 1},
      {folder + "Ledger-20250314-093005.crv", 1},
      {"shop/Books-20250314-093002.crv", 1},  // a bare name under the prefix: anyone's
      {std::string("shop/") + other_id + "/Books-20250314-093003.crv", 1},
  };
  const auto own = snapshots_in(listed, folder, "Books");
  std::vector<std::string> stamps;
  for (const Snapshot& s : own) stamps.push_back(s.stamp);
  EXPECT_EQ(stamps, (std::vector<std::string>{"20250314-093005", "20250314-093005-02", "20250314-093006"}));
  EXPECT_EQ(own.front().path, folder + "Books-20250314-093005.crv");
  EXPECT_EQ(own.front().bytes, 4u);
}

TEST_F(Offsite, WithoutAStoreNothingIsAskedOrDone) {
  BackupPolicy p = policy();
  p.remote.reset();
  EXPECT_TRUE(std::holds_alternative<remote_outcome::NotConfigured>(mirror(p, local("Books-20250314-093005.crv"), "Books")));
  EXPECT_EQ(remote_snapshots(p, "Books").error(), "no off-machine copies are configured");
  EXPECT_TRUE(store->puts.empty());
  EXPECT_TRUE(store->listings.empty());
}

TEST_F(Offsite, AnUploadIsConfirmedByTheListingOfTheDatabasesFolder) {
  const auto outcome = mirror(policy("a/b/"), local("Books-20250314-093005.crv"), "Books");
  const std::string key = std::string("a/b/") + id + "/Books-20250314-093005.crv";
  EXPECT_EQ(outcome, RemoteOutcome(remote_outcome::Uploaded{key, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(store->keys(), std::vector<std::string>{key});
  EXPECT_EQ(store->listings, std::vector<std::string>{std::string("a/b/") + id + "/"});
  EXPECT_EQ(remote_error_of(outcome), std::nullopt);
}

TEST_F(Offsite, AFailedUploadSaysWhyAndDeletesNothingOffsite) {
  struct Case {
    const char* what;
    void (*arrange)(FolderStore&);
    std::string reason;
    core::Said said;
  };
  const std::string key = std::string("shop/") + id + "/Books-20250314-200000.crv";
  const Case cases[] = {
      {"refused", [](FolderStore& s) { s.put_failure = "disk full"; },
       "the copy could not be sent to folder store bucket: disk full",
       core::Said("backup.uploadFailed", {{"store", "folder store bucket"}, {"why", "disk full"}})},
      {"unlisted", [](FolderStore& s) { s.list_failure = "connection reset"; },
       "the copy was sent, but it could not be confirmed that it arrived: connection reset", core::Said("backup.notConfirmed", {{"why", "connection reset"}})},
      {"missing", [](FolderStore& s) { s.list_hides_uploads = true; }, key + " is not in the bucket after it was sent",
       core::Said("backup.notThere", {{"key", key}})},
      {"short", [](FolderStore& s) { s.list_short = true; },
       key + " arrived as 4 bytes, but the backup is 5; the copy was cut short",
       core::Said("backup.truncated", {{"key", key}, {"got", "4"}, {"size", "5"}})},
  };
  for (const Case& c : cases) {
    TempFolder fresh;
    auto s = std::make_shared<FolderStore>(fresh / "bucket");
    // 100 older copies: a pruning would delete some of them.
    for (int i = 0; i < 100; ++i) write_file(fresh / "bucket" / "shop" / id / snapshot_name("Books", stamp(i)), "old");
    c.arrange(*s);
    BackupPolicy p = policy();
    p.remote = s;
    const auto outcome = mirror(p, local("Books-20250314-200000.crv"), "Books");
    EXPECT_EQ(outcome, RemoteOutcome(remote_outcome::Failed{c.reason, c.said})) << c.what;
    EXPECT_EQ(remote_error_of(outcome), c.reason) << c.what;
    EXPECT_EQ(remote_error_said_of(outcome), c.said) << c.what;
    EXPECT_TRUE(s->removals.empty()) << c.what;
  }
}

TEST_F(Offsite, ADatabaseWithoutIdentityUploadsNothing) {
  BackupPolicy p = policy();
  p.database_id.clear();
  const auto outcome = mirror(p, local("Books-20250314-093005.crv"), "Books");
  ASSERT_TRUE(std::holds_alternative<remote_outcome::Failed>(outcome));
  EXPECT_NE(std::get<remote_outcome::Failed>(outcome).reason.find("no identity"), std::string::npos);
  EXPECT_TRUE(store->puts.empty());
  EXPECT_FALSE(remote_snapshots(p, "Books"));
}

TEST_F(Offsite, PruningKeepsTheNewestAndNeverTouchesAnotherDatabasesCopies) {
  // Two databases called Books.crv share the bucket and the prefix; each has 99 copies of
  // one day. Beside them: copies under the bare prefix, in a sub-folder and a note.
  for (int i = 0; i < 99; ++i) {
    object(std::string("shop/") + id + "/" + snapshot_name("Books", stamp(i)));
    object(std::string("shop/") + other_id + "/" + snapshot_name("Books", stamp(i)));
  }
  const std::vector<std::string> strangers = {"shop/" + snapshot_name("Books", stamp(0)),
                                              std::string("shop/") + id + "/old/" + snapshot_name("Books", stamp(0)),
                                              std::string("shop/") + id + "/notes.txt"};
  for (const std::string& key : strangers) object(key);

  const auto outcome = mirror(policy(), local(snapshot_name("Books", stamp(99)), 3), "Books");
  const auto* uploaded = std::get_if<remote_outcome::Uploaded>(&outcome);
  ASSERT_NE(uploaded, nullptr) << remote_error_of(outcome).value_or("");
  std::vector<std::string> oldest;
  for (int i = 0; i < 4; ++i) oldest.push_back(std::string("shop/") + id + "/" + snapshot_name("Books", stamp(i)));
  EXPECT_EQ(uploaded->deleted, oldest);
  EXPECT_EQ(store->removals, oldest);
  const auto own = remote_snapshots(policy(), "Books");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->size(), 96u);
  BackupPolicy other = policy();
  other.database_id = other_id;
  EXPECT_EQ(remote_snapshots(other, "Books")->size(), 99u);
  const auto keys = store->keys();
  for (const std::string& key : strangers) EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

TEST_F(Offsite, ARefusedDeletionStopsPruningAndIsTold) {
  for (int i = 0; i < 99; ++i) object(std::string("shop/") + id + "/" + snapshot_name("Books", stamp(i)));
  const auto key = [](int i) { return std::string("shop/") + id + "/" + snapshot_name("Books", stamp(i)); };
  struct Case {
    int refused;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {{0, {}}, {2, {key(0), key(1)}}};
  for (const Case& c : cases) {
    store->refuse_removal = {key(c.refused)};
    const auto outcome = mirror(policy(), local(snapshot_name("Books", stamp(99)), 3), "Books");
    const auto* uploaded = std::get_if<remote_outcome::Uploaded>(&outcome);
    ASSERT_NE(uploaded, nullptr);
    EXPECT_EQ(uploaded->deleted, c.deleted);
    EXPECT_EQ(remote_error_of(outcome),
              "copied to folder store bucket, but an older copy there could not be deleted: access denied to " +
                  key(c.refused));
    EXPECT_EQ(remote_error_said_of(outcome),
              core::Said("backup.pruneFailed", {{"store", "folder store bucket"}, {"why", "access denied to " + key(c.refused)}}));
    store->refuse_removal.clear();
  }
}

TEST_F(Offsite, TheStatusCountsOnlyTheDatabasesOwnCopies) {
  write_file(tmp / "Books.crv", "db");
  for (int i = 0; i < 3; ++i) {
    object(std::string("shop/") + id + "/" + snapshot_name("Books", stamp(i)));
    local(snapshot_name("Books", stamp(i)), 3);
  }
  object(std::string("shop/") + other_id + "/" + snapshot_name("Books", stamp(0)));
  object("shop/" + snapshot_name("Books", stamp(5)));
  object(std::string("shop/") + id + "/readme.txt");
  auto s = status(tmp / "Books.crv", policy());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remote, "folder store bucket");
  EXPECT_EQ(s->remote_snapshots, 3u);

  // Named, not asked: the opening's thread does not wait for the network.
  store->listings.clear();
  s = status(tmp / "Books.crv", policy(), OffsiteCount::not_asked);
  EXPECT_EQ(s->remote, "folder store bucket");
  EXPECT_EQ(s->remote_snapshots, 0u);
  EXPECT_TRUE(store->listings.empty());

  store->list_failure = "timed out";
  s = status(tmp / "Books.crv", policy());
  EXPECT_EQ(s->remote_snapshots, 0u);
  EXPECT_EQ(s->remote_error, std::nullopt);
}

// Restore points from real database files: a snapshot that exists locally, offsite, or
// both.
class OffsitePoints : public testing_support::BackupFile {
 protected:
  void SetUp() override {
    BackupFile::SetUp();
    store = std::make_shared<FolderStore>(at("bucket"));  // the folder exists only now
    items();
    add_items(3);
  }
  BackupPolicy policy() {
    BackupPolicy p;
    p.dir = at("e Backups");
    p.prefix = "shop";
    p.remote = store;
    p.database_id = *core::peek_database_id(at("e.crv"));
    return p;
  }
  std::string key(const std::string& stamp) {
    return "shop/" + policy().database_id + "/" + snapshot_name("e", stamp);
  }
  // A copy of the database as it is now, made as the tick makes one, in the bucket only.
  void offsite_only(const std::string& stamp) {
    const fs::path made = at("made") / snapshot_name("e", stamp);
    fs::create_directories(made.parent_path());
    auto db = core::Database::open(at("e.crv"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->backup_to(made));
    fs::create_directories((at("bucket") / key(stamp)).parent_path());
    fs::copy_file(made, at("bucket") / key(stamp));
  }
  std::shared_ptr<FolderStore> store;
};

TEST_F(OffsitePoints, AnOffsiteOnlyPointIsFetchedExaminedAndStaged) {
  offsite_only("20260820-170000");
  auto list = restore_points(at("e.crv"), policy(), "20260820-180000");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->points.size(), 1u);
  EXPECT_EQ(list->points[0].on_this_computer, std::nullopt);
  EXPECT_EQ(list->points[0].off_machine, key("20260820-170000"));
  EXPECT_EQ(list->off_machine, "folder store bucket");
  EXPECT_EQ(list->off_machine_error, std::nullopt);

  auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000");
  ASSERT_TRUE(choice) << choice.error().text();
  EXPECT_EQ(choice->file, at("e Backups") / "e-fetched-20260820-170000.crv");
  ASSERT_FALSE(choice->warnings.empty());
  EXPECT_EQ(choice->warnings[0], RestoreWarning(restore_warning::CameFromOffMachine{"folder store bucket"}));
  EXPECT_TRUE(choice->can_restore);
  EXPECT_EQ(choice->report.total_rows, 3);
  // Only the fetched copy is left: nothing under a temporary name.
  EXPECT_EQ(entries(at("e Backups")), std::vector<std::string>{"e-fetched-20260820-170000.crv"});

  RestoreSession session(at("e.crv"), policy());
  auto staged = session.stage("20260820-170000");
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_TRUE(entries(at("e Backups")).empty());
  EXPECT_TRUE(pending_restore(at("e.crv")));
  ASSERT_TRUE(session.cancel());
  EXPECT_FALSE(pending_restore(at("e.crv")));
}

TEST_F(OffsitePoints, AFetchThatFailsOrArrivesCutShortLeavesNothingBehind) {
  offsite_only("20260820-170000");
  struct Case {
    const char* what;
    void (*arrange)(FolderStore&);
    std::string text;
  };
  const Case cases[] = {
      {"refused", [](FolderStore& s) { s.get_failure = "403 Forbidden"; }, " could not be fetched from the bucket: 403 Forbidden"},
      {"short", [](FolderStore& s) { s.get_short = true; }, " came back as "},
  };
  for (const Case& c : cases) {
    store = std::make_shared<FolderStore>(at("bucket"));
    c.arrange(*store);
    auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000");
    ASSERT_FALSE(choice) << c.what;
    EXPECT_NE(choice.error().text().find(key("20260820-170000") + c.text), std::string::npos) << choice.error().text();
    EXPECT_TRUE(entries(at("e Backups")).empty()) << c.what;
  }
  // What a download cut off by a crash left behind goes with the other fetched copies.
  write_file(at("e Backups") / "e-fetched-20260820-170000.partial-x1y2z3.crv", "half");
  ASSERT_TRUE(RestoreSession(at("e.crv"), policy()).cancel());
  EXPECT_TRUE(entries(at("e Backups")).empty());
}

// What an examination reported, and whether the fetched copy was in place at each report.
struct WatchedExamination {
  explicit WatchedExamination(fs::path copy) : fetched(std::move(copy)) {}
  fs::path fetched;
  std::optional<std::size_t> stop_at;  // the report that sets the stop, counting from 0
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  std::vector<bool> in_place;
  std::atomic<bool> stop{false};
  Progress progress() {
    return Progress{[this](std::uint64_t done, std::uint64_t total) {
                      reports.emplace_back(done, total);
                      in_place.push_back(fs::exists(fetched));
                      if (stop_at && reports.size() > *stop_at) stop = true;
                    },
                    &stop};
  }
};

TEST_F(OffsitePoints, TheDownloadIsReportedAsItsOwnStretchBeforeTheExamination) {
  offsite_only("20260820-170000");
  WatchedExamination watched(at("e Backups") / "e-fetched-20260820-170000.crv");
  auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000", watched.progress());
  ASSERT_TRUE(choice) << choice.error().text();
  const auto& r = watched.reports;
  ASSERT_FALSE(r.empty());
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].second, r.front().second) << i;
    if (i > 0) {
      EXPECT_GE(r[i].first, r[i - 1].first) << i;
    }
  }
  EXPECT_EQ(r.back().first, r.back().second);
  // The download's reports come first, while the copy is not yet in place, and end on
  // their own part of the bar.
  EXPECT_TRUE(std::is_partitioned(watched.in_place.begin(), watched.in_place.end(), [](bool b) { return !b; }));
  const auto downloading = static_cast<std::size_t>(
      std::find(watched.in_place.begin(), watched.in_place.end(), true) - watched.in_place.begin());
  ASSERT_GE(downloading, 2u) << "the download is seen on its way";
  ASSERT_LT(downloading, r.size());
  EXPECT_GT(r[downloading - 1].first, 0u);
  EXPECT_LT(r[downloading - 1].first, r.back().second);
}

TEST_F(OffsitePoints, AnOffsitePointStoppedDuringItsDownloadEndsStoppedAndLeavesNothingBehind) {
  offsite_only("20260820-170000");
  struct Case {
    const char* when;
    bool before;  // set before the examination, else at the download's first report
  };
  for (const Case c : {Case{"before it starts", true}, Case{"at the first report", false}}) {
    SCOPED_TRACE(c.when);
    store = std::make_shared<FolderStore>(at("bucket"));
    WatchedExamination watched(at("e Backups") / "e-fetched-20260820-170000.crv");
    watched.stop = c.before;
    watched.stop_at = 0;
    auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000", watched.progress());
    ASSERT_FALSE(choice);
    EXPECT_TRUE(is_stopped(choice.error())) << choice.error().text();
    EXPECT_EQ(watched.reports.size(), c.before ? 0u : 1u);
    EXPECT_EQ(store->gets.size(), c.before ? 0u : 1u);
    EXPECT_EQ(std::count(watched.in_place.begin(), watched.in_place.end(), true), 0);
    EXPECT_TRUE(entries(at("e Backups")).empty());
  }
  // Examined whole once it is not stopped.
  auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000");
  ASSERT_TRUE(choice) << choice.error().text();
  EXPECT_EQ(entries(at("e Backups")), std::vector<std::string>{"e-fetched-20260820-170000.crv"});
}

TEST_F(OffsitePoints, AFetchedCopyThatCannotBeMovedIntoPlaceLeavesNothingBehind) {
  offsite_only("20260820-170000");
  {
    core::testing::FailingCall refused(core::testing::FailingCall::rename, EACCES, "-fetched-");
    auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000");
    ASSERT_FALSE(choice);
    EXPECT_EQ(refused.failed(), 1);
    EXPECT_NE(choice.error().text().find("Permission denied"), std::string::npos)
        << choice.error().text();
    EXPECT_TRUE(entries(at("e Backups")).empty());
  }
  // Moved once the rename is allowed again.
  auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000");
  ASSERT_TRUE(choice) << choice.error().text();
  EXPECT_EQ(entries(at("e Backups")), std::vector<std::string>{"e-fetched-20260820-170000.crv"});
}

TEST_F(OffsitePoints, APointInBothPlacesIsOneLocalPointAndAFailedListingKeepsTheLocalOnes) {
  offsite_only("20260820-170000");
  offsite_only("20260820-160000");
  fs::create_directories(at("e Backups"));
  fs::copy_file(at("bucket") / key("20260820-170000"), at("e Backups") / snapshot_name("e", "20260820-170000"));
  auto list = restore_points(at("e.crv"), policy(), "20260820-180000");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->points.size(), 2u);
  EXPECT_EQ(list->points[0].on_this_computer, at("e Backups") / snapshot_name("e", "20260820-170000"));
  EXPECT_EQ(list->points[0].off_machine, key("20260820-170000"));
  EXPECT_EQ(list->points[1].on_this_computer, std::nullopt);
  auto choice = examine(at("e.crv"), policy(), "20260820-180000", "20260820-170000");
  ASSERT_TRUE(choice);
  EXPECT_TRUE(store->gets.empty());

  store->list_failure = "connection refused";
  list = restore_points(at("e.crv"), policy(), "20260820-180000");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->points.size(), 1u);
  EXPECT_EQ(list->off_machine, "folder store bucket");
  EXPECT_EQ(list->off_machine_error, "connection refused");
}

// A listed object is a copy of a point only when it is whole: the size of the point's
// local snapshot, or whole pages of a database for a point kept only offsite.
TEST_F(OffsitePoints, OnlyAWholeObjectMakesAPointOffsite) {
  struct Case {
    const char* stamp;
    bool local;
    std::optional<std::uint64_t> offsite_bytes;  // none: the whole copy
    bool listed;                                  // the point is on the list
    bool off_machine;
  };
  const Case cases[] = {
      {"20260820-170000", true, 0, true, false},
      {"20260820-160000", true, 4096, true, false},
      {"20260820-150000", true, std::nullopt, true, true},
      {"20260820-140000", false, 0, false, false},
      {"20260820-130000", false, 3, false, false},
      {"20260820-120000", false, std::nullopt, true, true},
      // Cut on a page boundary: whole pages, but fewer than the copy says it has.
      {"20260820-110000", false, 4096, false, false},
      {"20260820-100000", false, 8192, false, false},
  };
  fs::create_directories(at("e Backups"));
  for (const Case& c : cases) {
    offsite_only(c.stamp);
    const fs::path object = at("bucket") / key(c.stamp);
    if (c.local) fs::copy_file(object, at("e Backups") / snapshot_name("e", c.stamp));
    if (c.offsite_bytes) {
      ASSERT_LT(*c.offsite_bytes, fs::file_size(object)) << c.stamp;
      fs::resize_file(object, *c.offsite_bytes);
    }
  }
  auto list = restore_points(at("e.crv"), policy(), "20260820-180000");
  ASSERT_TRUE(list) << list.error().text();
  for (const Case& c : cases) {
    const auto point = std::find_if(list->points.begin(), list->points.end(),
                                    [&](const RestorePoint& p) { return p.stamp == c.stamp; });
    ASSERT_EQ(point != list->points.end(), c.listed) << c.stamp;
    if (!c.listed) continue;
    EXPECT_EQ(point->on_this_computer.has_value(), c.local) << c.stamp;
    EXPECT_EQ(point->off_machine,
              c.off_machine ? std::optional<std::string>(key(c.stamp)) : std::nullopt)
        << c.stamp;
  }
  // The status counts the same copies whole, and each offsite-only copy's start was read once.
  const auto s = status(at("e.crv"), policy());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remote_snapshots, 2u);
  const auto read = store->starts.size();
  ASSERT_TRUE(restore_points(at("e.crv"), policy(), "20260820-180000"));
  EXPECT_EQ(store->starts.size(), read);
  EXPECT_EQ(read, 4u);
}

// A bucket that refuses listings: the copy it took is not sent again at each tick, and the
// store is asked less and less often, until a listing says whether it holds the copy whole.
TEST_F(OffsitePoints, ACopySentWhileListingsFailIsSentAgainOnlyWhenTheStoreSaysItIsNotWhole) {
  for (const bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "the listing shows it cut short" : "the listing shows it whole");
    store = std::make_shared<FolderStore>(at(cut_short ? "second bucket" : "first bucket"));
    store->list_failure = "AccessDenied";
    OffsiteMemory memory;
    auto taken = tick(at("e.crv"), policy(), std::nullopt, &memory);
    ASSERT_TRUE(taken) << taken.error().text();
    ASSERT_TRUE(std::holds_alternative<tick_outcome::Taken>(taken->kind));
    ASSERT_EQ(store->puts.size(), 1u);
    std::vector<int> asked = {1};  // the ticks that asked for a listing
    for (int t = 2; t <= 11; ++t) {
      const std::size_t before = store->listings.size();
      auto same = tick(at("e.crv"), policy(), taken->fingerprint, &memory);
      ASSERT_TRUE(same) << t;
      ASSERT_TRUE(std::holds_alternative<tick_outcome::Unchanged>(same->kind)) << t;
      if (store->listings.size() > before) asked.push_back(t);
    }
    EXPECT_EQ(store->puts.size(), 1u) << "sent once, however many ticks the listings fail";
    EXPECT_EQ(asked, (std::vector<int>{1, 3, 6, 11}));

    // The store answers again: the next tick that asks learns whether it holds the copy.
    store->list_failure.reset();
    store->list_short = cut_short;
    for (unsigned t = 0; t <= OffsiteMemory::longest_pause && memory.failed_listings > 0; ++t)
      ASSERT_TRUE(tick(at("e.crv"), policy(), taken->fingerprint, &memory));
    EXPECT_EQ(memory.failed_listings, 0u);
    EXPECT_EQ(store->puts.size(), cut_short ? 2u : 1u);
    EXPECT_EQ(memory.unconfirmed, std::nullopt);
  }
}

// A bucket that refuses listings while the database changes at every look, each look a
// tick and its status as the snapshot thread makes them: every copy goes up, but the store
// is asked for a listing less and less often, by the confirmations and the count alike.
TEST_F(OffsitePoints, WhileListingsAreRefusedTheStoreIsAskedLessOftenByEverything) {
  store->list_failure = "403 from listing the bucket: AccessDenied";
  OffsiteMemory memory;
  std::optional<core::Fingerprint> last;
  std::vector<int> asked;  // the looks that asked for a listing
  for (int look = 1; look <= 11; ++look) {
    add_items(1);
    const std::size_t before = store->listings.size();
    auto taken = tick(at("e.crv"), policy(), last, &memory);
    ASSERT_TRUE(taken) << taken.error().text();
    ASSERT_TRUE(std::holds_alternative<tick_outcome::Taken>(taken->kind)) << look;
    last = taken->fingerprint;
    auto s = status(at("e.crv"), policy(), OffsiteCount::listed, &memory);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->remote_snapshots, 0u) << look;
    EXPECT_EQ(remote_error_of(std::get<tick_outcome::Taken>(taken->kind).remote),
              "the copy was sent, but it could not be confirmed that it arrived: 403 from "
              "listing the bucket: AccessDenied")
        << look;
    if (store->listings.size() > before) asked.push_back(look);
    EXPECT_LE(store->listings.size() - before, 1u) << look;
  }
  EXPECT_EQ(store->puts.size(), 11u);
  EXPECT_EQ(asked, (std::vector<int>{1, 3, 6, 11}));
}

// A store that takes the connection and never answers: the local points are listed with
// the word that the store does not answer now, after one attempt within the screen's limit.
TEST_F(OffsitePoints, AStoreThatNeverAnswersLeavesTheLocalPointsAndSaysItDoesNotAnswerNow) {
  cloud::testing::MuteServer mute;
  cloud::S3Tuning tuning;
  tuning.waited_listing = std::chrono::milliseconds(200);
  tuning.waiter = std::make_shared<cloud::testing::FakeWaiter>();
  BackupPolicy p = policy();
  p.remote = cloud::S3Store::make({"bucket", "us-east-1", mute.endpoint(), true, true},
                                  {"AK", "SK", std::nullopt}, tuning);
  fs::create_directories(p.dir);
  {
    auto db = core::Database::open(at("e.crv"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->backup_to(p.dir / snapshot_name("e", "20260820-170000")));
  }
  auto list = restore_points(at("e.crv"), p, "20260820-180000");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->points.size(), 1u);
  EXPECT_EQ(list->points[0].on_this_computer, p.dir / snapshot_name("e", "20260820-170000"));
  ASSERT_TRUE(list->off_machine_error.has_value());
  EXPECT_TRUE(list->off_machine_error->starts_with(p.remote->describe() +
                                                   " did not answer within 1 s"))
      << *list->off_machine_error;
  EXPECT_EQ(mute.connections(), 1);
}

TEST_F(OffsitePoints, TheSnapshotThreadMirrorsEachCopyAndTellsWhatWentWrong) {
  BackupPolicy p = policy();
  p.interval = std::chrono::milliseconds(50);
  auto runner = BackupRunner::start(at("e.crv"), p);
  ASSERT_TRUE(eventually([&] { return runner->status().remote_snapshots == 1; }));
  EXPECT_EQ(runner->status().remote_error, std::nullopt);
  const auto local = list_snapshots(p.dir, "e");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(store->keys(), std::vector<std::string>{key(local[0].stamp)});

  // A refused upload is told, and tried again by the unchanged ticks after it.
  store->put_failure = "quota exceeded";
  add_items(1);
  ASSERT_TRUE(eventually([&] { return runner->status().remote_error.has_value(); }));
  EXPECT_EQ(runner->status().remote_error, "the copy could not be sent to folder store bucket: quota exceeded");
  EXPECT_EQ(runner->status().snapshots, 2u);
  EXPECT_EQ(runner->status().failures, 0u);
  const std::size_t tried = store->puts.size();
  ASSERT_TRUE(eventually([&] { return store->puts.size() > tried; }));
  EXPECT_EQ(runner->status().remote_error, "the copy could not be sent to folder store bucket: quota exceeded");

  // Once the store takes it, the copy goes up without the database changing.
  store->put_failure.reset();
  ASSERT_TRUE(eventually([&] { return runner->status().remote_snapshots == 2; }));
  EXPECT_EQ(runner->status().remote_error, std::nullopt);
  const auto both = list_snapshots(p.dir, "e");
  ASSERT_EQ(both.size(), 2u);
  std::vector<std::string> keys = {key(both[0].stamp), key(both[1].stamp)};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(store->keys(), keys);
  // Then unchanged ticks send nothing more.
  const std::size_t sent = store->puts.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  runner->shutdown();
  EXPECT_EQ(store->puts.size(), sent);
}

TEST_F(OffsitePoints, ASnapshotWhoseUploadWasCutOffGoesUpAtTheNextTickOfAnUnchangedDatabase) {
  // The program stopped while the newest copy was on its way: it is local only, or in
  // the bucket cut short.
  std::size_t copies = 0;
  for (bool cut_short : {false, true}) {
    BackupPolicy local_only = policy();
    local_only.remote.reset();
    auto first = BackupRunner::start(at("e.crv"), local_only);
    ++copies;
    ASSERT_TRUE(eventually([&] { return first->status().snapshots == copies; })) << cut_short;
    first->shutdown();
    const auto made = list_snapshots(local_only.dir, "e");
    const Snapshot newest = made.back();
    if (cut_short) {
      fs::create_directories((at("bucket") / key(newest.stamp)).parent_path());
      write_file(at("bucket") / key(newest.stamp), "cut");
    }

    BackupPolicy p = policy();
    p.interval = std::chrono::milliseconds(50);
    auto runner = BackupRunner::start(at("e.crv"), p);
    ASSERT_TRUE(eventually([&] {
      const auto keys = store->keys();
      return std::find(keys.begin(), keys.end(), key(newest.stamp)) != keys.end() &&
             fs::file_size(at("bucket") / key(newest.stamp)) == newest.bytes;
    })) << cut_short;
    ASSERT_TRUE(eventually([&] { return runner->status().remote_snapshots >= 1; })) << cut_short;
    runner->shutdown();
    EXPECT_EQ(list_snapshots(p.dir, "e").size(), made.size()) << cut_short;  // no new copy: nothing changed
    EXPECT_EQ(runner->status().remote_error, std::nullopt) << cut_short;
    add_items(1);
  }
}

}  // namespace
}  // namespace orvan::app::backup
