// Offsite copies end to end: the settings file beside a database attaches the S3 store when
// the database is opened in a window, each snapshot goes into the bucket of the S3 test
// server on 127.0.0.1, the copies are listed among the restore points, an offsite-only
// point is fetched, examined and restored at the next opening, and two databases with the
// same file name in one bucket and prefix keep to their own copies.

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "app_fixture.hpp"
#include "backup/offsite.hpp"
#include "backup_fixture.hpp"
#include "orvan/app/backup/mirror.hpp"
#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/app/backup/status.hpp"
#include "orvan/app/session.hpp"
#include "orvan/cloud/credentials.hpp"
#include "orvan/core/storage/database.hpp"
#include "test_servers.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::entries;
using testing_support::eventually;
using testing_support::TempFolder;
using testing_support::write_file;

constexpr const char* bucket = "offsite-test";

class WindowOffsite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new cloud::testing::ChildServer({"sh", ORVAN_S3_SERVER, bucket}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_->port(), 0) << "the S3 server did not start"; }

  // The settings of a database at `database`, pointing at the test server.
  static void settings(const fs::path& database, const std::string& prefix, const std::string& secret = "S3RVER",
                       mode_t mode = 0600) {
    const fs::path file = cloud::settings_path(database);
    write_file(file, fmt::format(R"({{"s3":{{"bucket":"{}","region":"us-east-1","endpoint":"{}","path_style":true,)"
                                 R"("insecure_http":true}},"access_key_id":"S3RVER","secret_access_key":"{}",)"
                                 R"("prefix":"{}"}})",
                                 bucket, server_->endpoint(), secret, prefix));
    ::chmod(file.c_str(), mode);
  }
  // The bucket as an outside client lists it, under `prefix`.
  static std::vector<std::string> keys(const std::string& prefix) {
    auto store = cloud::S3Store::make({bucket, "us-east-1", server_->endpoint(), true, true}, {"S3RVER", "S3RVER", std::nullopt});
    auto listed = store->list(prefix);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> out;
    for (const auto& o : listed.value_or(std::vector<cloud::RemoteObject>{})) out.push_back(o.key);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string database_id(const fs::path& database) { return core::peek_database_id(database).value_or(""); }

  static void ok(AppState& window, const std::string& command) {
    auto read = json::from_text<core::Command>(command);
    ASSERT_TRUE(read) << command;
    auto answer = window.execute(std::move(*read));
    ASSERT_TRUE(answer) << answer.error().text();
  }
  static void add(AppState& window, const std::string& name) {
    ok(window, R"({"command":"commit_edit","args":{"table":"titles","edits":[
        {"edit":"insert","values":{"name":{"type":"text","value":")" + name + R"("}}}]}})");
  }
  // The database created in a window whose snapshots are looked at every second.
  static std::expected<OpenReport, AppError> create(AppState& window, const fs::path& database) {
    OpenOptions options = OpenOptions::at(database).creating("Books");
    options.interval = std::chrono::seconds(1);
    auto report = window.open(options);
    if (report) {
      ok(window, R"({"command":"create_table","args":{"display_name":"Titles","fields":[
          {"display_name":"Name","field_type":{"kind":"text","max_len":80}}]}})");
    }
    return report;
  }

  static cloud::testing::ChildServer* server_;
  TempFolder tmp;
};

cloud::testing::ChildServer* WindowOffsite::server_ = nullptr;

TEST_F(WindowOffsite, AttachingGivesThePolicyTheStoreOrSaysWhyNot) {
  backup::BackupPolicy policy;
  policy.dir = tmp / "Books Backups";
  auto none = backup::attach(tmp / "Books.crv", policy);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->remote, nullptr);
  EXPECT_EQ(none->prefix, "");

  settings(tmp / "Books.crv", "team/");
  auto attached = backup::attach(tmp / "Books.crv", policy);
  ASSERT_TRUE(attached) << attached.error();
  ASSERT_NE(attached->remote, nullptr);
  EXPECT_EQ(attached->remote->describe(), fmt::format("the bucket '{}' on {}", bucket, server_->endpoint()));
  EXPECT_EQ(attached->prefix, "team/");
  EXPECT_TRUE(attached->remote_in_clear);
  EXPECT_EQ(attached->dir, policy.dir);

  settings(tmp / "Books.crv", "team/", "S3RVER", 0604);
  auto refused = backup::attach(tmp / "Books.crv", policy);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("chmod 600"), std::string::npos) << refused.error();
}

TEST_F(WindowOffsite, SettingsThatCannotBeUsedLeaveTheSnapshotsLocalAndAreTold) {
  settings(tmp / "Books.crv", "team", "S3RVER", 0644);
  AppState window;
  auto report = create(window, tmp / "Books.crv");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->off_machine, std::nullopt);
  ASSERT_TRUE(report->off_machine_error);
  EXPECT_NE(report->off_machine_error->find("chmod 600"), std::string::npos);
  EXPECT_EQ(report->off_machine_error->find("S3RVER"), std::string::npos) << *report->off_machine_error;
  EXPECT_TRUE(report->backups_running);
  ASSERT_TRUE(eventually([&] {
    auto s = window.backup_status();
    return s && *s && (*s)->snapshots == 1;
  }));
  EXPECT_EQ((*window.backup_status())->remote, std::nullopt);
}

TEST_F(WindowOffsite, SnapshotsGoToTheBucketAndAnOffsiteOnlyPointIsRestoredAtTheNextOpening) {
  const fs::path db = tmp / "Books.crv";
  settings(db, "e2e");
  AppState window;
  auto report = create(window, db);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->off_machine, fmt::format("the bucket '{}' on {}", bucket, server_->endpoint()));
  EXPECT_EQ(report->off_machine_error, std::nullopt);
  add(window, "Emma");
  add(window, "Persuasion");
  // Done once the newest copy holds both records and the bucket holds every copy.
  ASSERT_TRUE(eventually([&] {
    auto s = window.backup_status();
    if (!s || !*s || !(*s)->latest || (*s)->remote_snapshots != (*s)->snapshots) return false;
    // The status is worked out after the copy was mirrored: its newest copy is settled.
    auto newest = core::Database::peek(tmp / "Books Backups" / backup::snapshot_name("Books", *(*s)->latest));
    return newest && newest->total_user_rows().value_or(0) == 2;
  }));
  const auto status = **window.backup_status();
  EXPECT_EQ(status.remote_error, std::nullopt);
  EXPECT_TRUE(status.remote_in_clear);
  const std::string folder = "e2e/" + database_id(db) + "/";
  const auto local = backup::list_snapshots(tmp / "Books Backups", "Books");
  std::vector<std::string> expected;
  for (const auto& s : local) expected.push_back(folder + s.path.filename().string());
  EXPECT_EQ(keys("e2e/"), expected);

  // The newest copy offsite, only there: the local copies are gone.
  auto listed = window.restore_points();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_FALSE(listed->points.empty());
  const std::string stamp = listed->points.front().stamp;
  EXPECT_EQ(listed->points.front().off_machine, folder + backup::snapshot_name("Books", stamp));
  // Kept from here on: no tick adds or prunes while the point is taken back.
  OpenOptions quiet = OpenOptions::at(db);
  quiet.no_backups = true;
  ASSERT_TRUE(window.open(quiet));
  add(window, "Sanditon");
  for (const auto& s : backup::list_snapshots(tmp / "Books Backups", "Books")) fs::remove(s.path);

  listed = window.restore_points();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_FALSE(listed->points.empty());
  EXPECT_EQ(listed->points.front().stamp, stamp);
  EXPECT_EQ(listed->points.front().on_this_computer, std::nullopt);
  auto choice = window.examine_restore_point(stamp);
  ASSERT_TRUE(choice) << choice.error().text();
  ASSERT_FALSE(choice->warnings.empty());
  EXPECT_EQ(json::to_text(choice->warnings[0]),
            fmt::format(R"({{"kind":"CameFromOffMachine","store":"the bucket '{}' on {}"}})", bucket, server_->endpoint()));
  EXPECT_TRUE(choice->can_restore);
  EXPECT_EQ(choice->report.total_rows, 2);
  EXPECT_EQ(entries(tmp / "Books Backups"), std::vector<std::string>{"Books-fetched-" + stamp + ".crv"});

  auto staged = window.stage_restore(stamp);
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_TRUE(entries(tmp / "Books Backups").empty());  // the fetched copy is no longer needed
  auto reopened = window.open(quiet);
  ASSERT_TRUE(reopened) << reopened.error().text();
  ASSERT_TRUE(reopened->restore);
  auto restored = core::Database::peek(db);
  ASSERT_TRUE(restored);
  auto rows = restored->total_user_rows();
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 2);
}

// Copies kept only in the bucket: a whole one is a point and is counted; one cut on a page
// boundary (whole pages, fewer than its header says) is neither, as its start, read from the
// real server with a range, tells.
TEST_F(WindowOffsite, ACopyCutOnAPageBoundaryIsNoPointAndIsNotCounted) {
  const fs::path db = tmp / "Books.crv";
  {
    AppState window;
    OpenOptions options = OpenOptions::at(db).creating("Books");
    options.no_backups = true;
    ASSERT_TRUE(window.open(options));
    ok(window, R"({"command":"create_table","args":{"display_name":"Titles","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":80}}]}})");
    for (int i = 0; i < 40; ++i) add(window, "Title " + std::to_string(i));
  }
  const fs::path copy = tmp / "copy.crv";
  {
    auto opened = core::Database::open(db);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->backup_to(copy));
  }
  const fs::path cut = tmp / "cut.crv";
  fs::copy_file(copy, cut);
  ASSERT_GT(fs::file_size(copy), 3 * 4096u);
  fs::resize_file(cut, 2 * 4096);

  backup::BackupPolicy policy;
  policy.dir = tmp / "Books Backups";
  policy.prefix = "cut";
  policy.database_id = database_id(db);
  policy.remote = cloud::S3Store::make({bucket, "us-east-1", server_->endpoint(), true, true},
                                       {"S3RVER", "S3RVER", std::nullopt});
  const std::string folder = "cut/" + policy.database_id + "/";
  ASSERT_TRUE(policy.remote->put(folder + backup::snapshot_name("Books", "20260820-170000"), copy));
  ASSERT_TRUE(policy.remote->put(folder + backup::snapshot_name("Books", "20260820-160000"), cut));

  auto listed = backup::restore_points(db, policy, "20260820-180000");
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->points.size(), 1u);
  EXPECT_EQ(listed->points[0].stamp, "20260820-170000");
  EXPECT_EQ(listed->points[0].on_this_computer, std::nullopt);
  auto status = backup::status(db, policy);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->remote_snapshots, 1u);
}

TEST_F(WindowOffsite, TwoDatabasesOfOneNameInOneBucketEachPruneOnlyTheirOwn) {
  // Books.crv in two folders, sharing the bucket and the prefix.
  const fs::path first = tmp / "a" / "Books.crv";
  const fs::path second = tmp / "b" / "Books.crv";
  std::vector<backup::BackupPolicy> policies;
  for (const fs::path& db : {first, second}) {
    fs::create_directories(db.parent_path());
    auto made = core::Database::create(db, "Books");
    ASSERT_TRUE(made) << made.error().text();
    made->ensure_database_id();
    settings(db, "shared");
    backup::BackupPolicy p;
    p.dir = db.parent_path() / "Books Backups";
    p.keep_recent = 2;
    p.keep_days = 0;
    auto attached = backup::attach(db, p);
    ASSERT_TRUE(attached) << attached.error();
    attached->database_id = database_id(db);
    policies.push_back(std::move(*attached));
  }
  ASSERT_NE(policies[0].database_id, policies[1].database_id);
  // Each uploads four copies in turn; each keeps its newest two.
  for (int i = 0; i < 4; ++i) {
    for (std::size_t d = 0; d < 2; ++d) {
      const fs::path copy = policies[d].dir / backup::snapshot_name("Books", fmt::format("20250314-09000{}", i));
      write_file(copy, std::string(100 + i, 'c'));
      const auto outcome = backup::mirror(policies[d], copy, "Books");
      ASSERT_TRUE(std::holds_alternative<backup::remote_outcome::Uploaded>(outcome))
          << backup::remote_error_of(outcome).value_or("");
    }
  }
  for (std::size_t d = 0; d < 2; ++d) {
    const std::string folder = "shared/" + policies[d].database_id + "/";
    EXPECT_EQ(keys(folder), (std::vector<std::string>{folder + "Books-20250314-090002.crv",
                                                       folder + "Books-20250314-090003.crv"}));
    auto own = backup::remote_snapshots(policies[d], "Books");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->size(), 2u);
  }
  EXPECT_EQ(keys("shared/").size(), 4u);
}

TEST_F(WindowOffsite, AByteCopyOfADatabaseNeverListsOrPrunesTheOriginalsCopies) {
  const fs::path original = tmp / "Books.crv";
  const fs::path copy = tmp / "copy" / "Books.crv";
  settings(original, "same");
  OpenOptions quiet = OpenOptions::at(original).creating("Books");
  quiet.no_backups = true;
  {
    AppState window;
    ASSERT_TRUE(window.open(quiet));
  }
  // The copy as cp makes it, with the same settings beside it: one bucket, one prefix.
  fs::create_directories(copy.parent_path());
  fs::copy_file(original, copy);
  settings(copy, "same");
  // The snapshots of each, as the snapshot thread would mirror them; the copy keeps one.
  auto mirrored = [&](const fs::path& db, std::uint32_t keep, int from, int count) {
    backup::BackupPolicy p;
    p.dir = db.parent_path() / "Books Backups";
    p.keep_recent = keep;
    p.keep_days = 0;
    auto attached = backup::attach(db, p);
    EXPECT_TRUE(attached) << attached.error();
    attached->database_id = database_id(db);
    for (int i = from; i < from + count; ++i) {
      const fs::path file = attached->dir / backup::snapshot_name("Books", fmt::format("20250314-0900{:02}", i));
      write_file(file, std::string(100 + i, 'c'));
      const auto outcome = backup::mirror(*attached, file, "Books");
      EXPECT_TRUE(std::holds_alternative<backup::remote_outcome::Uploaded>(outcome))
          << backup::remote_error_of(outcome).value_or("");
    }
  };
  mirrored(original, 96, 0, 3);
  const std::vector<std::string> originals = keys("same/");
  ASSERT_EQ(originals.size(), 3u);

  AppState window;
  OpenOptions copy_quiet = OpenOptions::at(copy);
  copy_quiet.no_backups = true;
  auto report = window.open(copy_quiet);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->copied_from, original.string());
  ASSERT_NE(database_id(copy), database_id(original));
  EXPECT_EQ(report->database_id, database_id(copy));
  // Newer copies of the copy, pruned down to one: the original's stay, and are not its points.
  mirrored(copy, 1, 10, 3);
  const std::string own = "same/" + database_id(copy) + "/Books-20250314-090012.crv";
  std::vector<std::string> expected = originals;
  expected.push_back(own);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys("same/"), expected);
  auto listed = window.restore_points();
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> offsite;
  for (const auto& point : listed->points) {
    if (point.off_machine) offsite.push_back(*point.off_machine);
  }
  EXPECT_EQ(offsite, std::vector<std::string>{own});
  EXPECT_EQ(listed->points.size(), 3u);  // the copy's own three, local
}

}  // namespace
}  // namespace orvan::app
