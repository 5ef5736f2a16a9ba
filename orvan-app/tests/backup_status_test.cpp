// Working the backup status out from a real snapshot folder, the files beside a database
// and an offsite store that answers as the test tells it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "app_fixture.hpp"
#include "orvan/app/backup/snapshots.hpp"
#include "orvan/app/backup/status.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_file;

// A store that lists what it was given and can be told to fail.
class ListedStore : public RemoteStore {
 public:
  // Returned whole whatever prefix is asked for, so picking out one database's copies is left to
  // the code that calls list.
  std::vector<RemoteObject> objects;
  std::optional<std::string> list_failure;
  mutable std::vector<std::string> asked;

  std::string describe() const override { return "bucket 'books' at 127.0.0.1"; }
  std::expected<void, std::string> put(const std::string&, const fs::path&) override { return {}; }
  std::expected<void, std::string> get(const std::string&, const fs::path&, const cloud::Watch&) override { return {}; }
  std::expected<std::vector<RemoteObject>, std::string> list(const std::string& prefix) override {
    asked.push_back(prefix);
    if (list_failure) return std::unexpected(*list_failure);
    return objects;
  }
  std::expected<void, std::string> remove(const std::string&) override { return {}; }
};

// The other fields keep their defaults, so no offsite store is set unless a test adds one.
BackupPolicy policy_in(const fs::path& dir) {
  BackupPolicy p;
  p.dir = dir;
  return p;
}

TEST(BackupStatusOfADatabase, WithNothingAroundItIsAllZeroAndNull) {
  TempFolder tmp;
  write_file(tmp / "Books.crv", "db");
  // The folder does not exist yet: its nearest existing parent decides the disk.
  auto s = status(tmp / "Books.crv", policy_in(tmp / "Books Backups"));
  ASSERT_TRUE(s);
  // Comparing the whole text also fixes the order of the fields and that a missing value is
  // written as null, not left out.
  EXPECT_EQ(json::to_text(*s),
            "{\"snapshots\":0,\"latest\":null,\"total_bytes\":0,\"failures\":0,"
            "\"last_error\":null,\"same_disk_as_database\":true,\"remote\":null,"
            "\"remote_snapshots\":0,\"remote_error\":null,\"replaced_copies\":0,"
            "\"replaced_bytes\":0,\"oldest_replaced\":null,\"remote_in_clear\":false,\"last_error_said\":null,\"remote_error_said\":null}");
}

TEST(BackupStatusOfADatabase, CountsItsOwnSnapshotsAndTheNewestIsTheClashedOne) {
  TempFolder tmp;
  const fs::path dir = tmp / "Books Backups";
  write_file(dir / "Books-20250314-090004.crv", "1234");
  write_file(dir / "Books-20250314-090005.crv", "12345");
  write_file(dir / "Books-20250314-090005-02.crv", "123456");
  write_file(dir / "Books-fetched-20250314-100000.crv", "not counted");
  // This copy is a day newer than the others, so counting it would change latest as well as the
  // totals. The three that count hold 4 + 5 + 6 = 15 bytes.
  write_file(dir / "Other-20250315-000000.crv", "not counted");
  auto s = status(tmp / "Books.crv", policy_in(dir));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->snapshots, 3u);
  EXPECT_EQ(s->latest, "20250314-090005-02");
  EXPECT_EQ(s->total_bytes, 15u);
}

// A copy set aside is named after the database's full file name, then .replaced-, some text that
// may be empty, and a final .crv. A name that lacks that ending or continues after it is not
// counted.
TEST(BackupStatusOfADatabase, CountsTheCopiesRestoresSetAside) {
  TempFolder tmp;
  write_file(tmp / "Books.crv", "db");
  write_file(tmp / "Books.crv.replaced-1756070400.crv", "abc");
  write_file(tmp / "Books.crv.replaced-1756070399.crv", "abcd");
  write_file(tmp / "Books.crv.replaced-old.crv", "ab");  // not required to be digits
  write_file(tmp / "Books.crv.replaced-1.crv.tmp", "not counted");
  write_file(tmp / "Other.crv.replaced-1.crv", "not counted");
  write_file(tmp / "Books.crv.replaced-", "not counted");
  auto s = status(tmp / "Books.crv", policy_in(tmp / "Books Backups"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->replaced_copies, 3u);
  EXPECT_EQ(s->replaced_bytes, 9u);
  // Oldest means smallest as text, not as a number: 1756070399 comes before 1756070400, and "old"
  // after both because digits sort before letters.
  EXPECT_EQ(s->oldest_replaced, "1756070399");

  // An empty number counts too, and is the smallest text.
  write_file(tmp / "Books.crv.replaced-.crv", "");
  s = status(tmp / "Books.crv", policy_in(tmp / "Books Backups"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->replaced_copies, 4u);
  EXPECT_EQ(s->oldest_replaced, "");
}

TEST(BackupStatusOfADatabase, ABareFileNameCountsNoSetAsideCopies) {
  TempFolder tmp;
  write_file(tmp / "Books.crv.replaced-1.crv", "abc");
  const fs::path was = fs::current_path();
  fs::current_path(tmp.path());
  auto s = status("Books.crv", policy_in("Books Backups"));
  // The current folder belongs to the whole process, and a failing ASSERT leaves the test at once,
  // so it is put back before the first check.
  fs::current_path(was);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->replaced_copies, 0u);
  EXPECT_TRUE(s->same_disk_as_database);
}

TEST(BackupStatusOfADatabase, ASnapshotFolderOnAnotherFileSystemIsNotTheSameDisk) {
  TempFolder tmp;
  struct stat here {};
  struct stat shm {};
  if (::stat(tmp.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system to put the folder on";
  write_file(tmp / "Books.crv", "db");
  // This folder is not created: its nearest existing parent, /dev/shm or something below it,
  // decides the disk, and the test leaves nothing behind there.
  auto s = status(tmp / "Books.crv", policy_in("/dev/shm/orvan-status-test/Books Backups"));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->same_disk_as_database);
}

TEST(BackupStatusOfADatabase, CountsOnlyItsOwnWholeCopiesOffsiteAndDropsAListingFailure) {
  TempFolder tmp;
  auto store = std::make_shared<ListedStore>();
  // Another database's copies share the prefix; only this database's folder counts, and in
  // it only the copies as large as their snapshots.
  for (const char* name :
       {"Books-20250314-090005.crv", "Books-20250314-090006.crv", "Books-20250314-090007.crv"})
    write_file(tmp / "Books Backups" / name, std::string(10, 'x'));
  store->objects = {
      {"shop/d1/Books-20250314-090005.crv", 10}, {"shop/d1/Books-20250314-090006.crv", 10},
      {"shop/d1/Books-20250314-090007.crv", 9},  {"shop/d1/readme.txt", 1},
      {"shop/d2/Books-20250314-090005.crv", 20}, {"shop/Books-20250314-090005.crv", 20}};
  BackupPolicy p = policy_in(tmp / "Books Backups");
  // The two slashes shrink to one before the database id is added, which gives shop/d1/ as the
  // prefix asked for below.
  p.prefix = "shop//";
  p.remote = store;
  p.database_id = "d1";
  auto s = status(tmp / "Books.crv", p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remote, "bucket 'books' at 127.0.0.1");
  // In shop/d1/ the copies 090005 and 090006 have the 10 bytes of their local snapshots. 090007
  // has 9 and is not whole, readme.txt is no snapshot, and the last two objects lie outside that
  // folder.
  EXPECT_EQ(s->remote_snapshots, 2u);
  EXPECT_EQ(store->asked, std::vector<std::string>{"shop/d1/"});

  store->list_failure = "connection refused";
  s = status(tmp / "Books.crv", p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->remote, "bucket 'books' at 127.0.0.1");
  EXPECT_EQ(s->remote_snapshots, 0u);
  // The status still succeeds when the listing fails. The count is 0 and no error is set, so these
  // two fields look the same as for an empty store.
  EXPECT_EQ(s->remote_error, std::nullopt);
}

// Trailing slashes are cut and one is added, so "a/b//" gives "a/b/". An empty prefix stays empty,
// while one made of slashes alone becomes a single slash. Leading and inner slashes stay.
TEST(ListingPrefixes, EndInOneSlashOrAreEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"backups", "backups/"}, {"backups/", "backups/"}, {"a/b//", "a/b/"},
      {"/", "/"}, {"//", "/"}, {"/lead", "/lead/"}};
  for (const auto& [prefix, listing] : cases) EXPECT_EQ(listing_prefix(prefix), listing) << prefix;
}

}  // namespace
}  // namespace orvan::app::backup
