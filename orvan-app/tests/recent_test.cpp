/*
 * Drives the stored list of recently opened databases against real files in temporary folders.
 * Noting puts an entry at the front of recent.json, forgetting takes it out, reading returns what
 * the file says, and listing for links also looks at the databases and stores the ids it finds.
 * The list lives in that file, so the tests check both the returned entries and the file's exact
 * text. The last tests take the path comparison and the fresh look at one entry on their own.
 */
#include "orvan/app/recent.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "app_fixture.hpp"
#include "backup_fixture.hpp"
#include "failing_calls.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

// The clock is a fixed string, so `last_opened` is known beforehand and the whole file can be
// compared as text.
RecentDatabases at(const fs::path& folder) {
  return RecentDatabases(folder / "recent.json", [] { return std::string("2026-05-01 09:30:00"); });
}

TEST(RecentDatabases, OneEntryIsWrittenPrettyInTheFixedOrder) {
  TempFolder tmp;
  const auto recent = at(tmp / "data");  // the folder does not exist yet
  write_file(tmp / "Shop \"A\".crv", "x");
  // The result is a std::error_code, which converts to true on failure: ASSERT_FALSE here means
  // that the noting worked.
  ASSERT_FALSE(recent.note(tmp / "Shop \"A\".crv", "Shop", std::nullopt));
  // The path as JSON holds it: each quote in the file name gets a backslash before it.
  const std::string path = (tmp / "Shop \\\"A\\\".crv").string();
  EXPECT_EQ(read_file(tmp / "data" / "recent.json"),
            "[\n"
            "  {\n"
            "    \"path\": \"" +
                path +
                "\",\n"
                "    \"display_name\": \"Shop\",\n"
                "    \"last_opened\": \"2026-05-01 09:30:00\",\n"
                "    \"exists\": true,\n"
                "    \"database_id\": null,\n"
                "    \"set_aside\": false\n"
                "  }\n"
                "]");
  EXPECT_FALSE(fs::exists(tmp / "data" / "recent.json.tmp"));
  ASSERT_FALSE(recent.forget(tmp / "Shop \"A\".crv"));
  // Removing the last entry keeps the file and leaves an empty array in it.
  EXPECT_EQ(read_file(tmp / "data" / "recent.json"), "[]");
}

TEST(RecentDatabases, KeepsTheTenMostRecentlyNoted) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  // One more than the list holds: noting db11 pushes out db1, so the list runs from db11 down to
  // db2.
  for (int i = 1; i <= 11; ++i) {
    ASSERT_FALSE(recent.note(tmp / ("db" + std::to_string(i) + ".crv"), "Db " + std::to_string(i),
                             std::nullopt));
  }
  auto list = recent.read();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().path, (tmp / "db11.crv").string());
  EXPECT_EQ(list.back().path, (tmp / "db2.crv").string());
  // Noting one again moves it to the front with its new name and id.
  ASSERT_FALSE(recent.note(tmp / "db5.crv", "Renamed", "00ff"));
  list = recent.read();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().path, (tmp / "db5.crv").string());
  EXPECT_EQ(list.front().display_name, "Renamed");
  EXPECT_EQ(list.front().database_id, "00ff");
  EXPECT_EQ(list[1].path, (tmp / "db11.crv").string());
}

TEST(RecentDatabases, AnotherWayToTheSameFileReplacesItsEntry) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  // The file has to exist, since only an existing path can be resolved through the link to its
  // real place.
  write_file(tmp / "real" / "Shop.crv", "x");
  fs::create_directory_symlink(tmp / "real", tmp / "alias");
  ASSERT_FALSE(recent.note(tmp / "real" / "Shop.crv", "Shop", std::nullopt));
  ASSERT_FALSE(recent.note(tmp / "alias" / "Shop.crv", "Shop", std::nullopt));
  ASSERT_FALSE(recent.note(tmp.path().string() + "//real/./Shop.crv", "Shop", std::nullopt));
  auto list = recent.read();
  ASSERT_EQ(list.size(), 1u);
  // The spelling noted last is the one stored, here the third, after tidying.
  EXPECT_EQ(list[0].path, (tmp / "real" / "Shop.crv").string());  // "." and "//" removed
  // Forgetting through the link removes it too.
  ASSERT_FALSE(recent.forget(tmp / "alias" / "Shop.crv"));
  EXPECT_TRUE(recent.read().empty());
}

TEST(RecentDatabases, RelativePathsAreMadeAbsoluteKeepingDotDot) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  fs::create_directories(tmp / "sub");
  const fs::path before = fs::current_path();
  fs::current_path(tmp / "sub");
  // The working directory belongs to the whole process, so the result is kept and checked only
  // after the old directory is back; a failing ASSERT would leave the test before that.
  const auto noted = recent.note("../x/./y.crv", "Y", std::nullopt);
  fs::current_path(before);
  ASSERT_FALSE(noted);
  // `..` stays because the folder before it may be a link, and dropping both could then name
  // another file.
  EXPECT_EQ(recent.read().at(0).path, (tmp / "sub" / ".." / "x" / "y.crv").string());
}

TEST(RecentDatabases, ForgettingWhatIsNotThereLeavesTheFileAlone) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  // One line with members left out: any rewriting would give the indented form, so equal text
  // shows that nothing was written.
  const std::string handmade = R"([{"path": "/a.crv", "display_name": "A", "last_opened": "x"}])";
  write_file(tmp / "recent.json", handmade);
  ASSERT_FALSE(recent.forget(tmp / "other.crv"));
  EXPECT_EQ(read_file(tmp / "recent.json"), handmade);
}

TEST(RecentDatabases, ReadsLeniently) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  EXPECT_TRUE(recent.read().empty());  // no file
  write_file(tmp / "recent.json",
             R"([{"path": "/a.crv", "display_name": "A", "last_opened": "t", "extra": [1]}])");
  auto list = recent.read();
  ASSERT_EQ(list.size(), 1u);
  // Members the file lacks become false, no id and false; the unknown `extra` is passed over.
  EXPECT_EQ(list[0], (RecentDatabase{"/a.crv", "A", "t", false, std::nullopt, false}));
  // In turn: an entry without a path, an object instead of an array, a number as entry, no JSON,
  // two documents, and bytes that are not UTF-8. Each gives an empty list, not an error.
  for (const char* damaged : {"[{\"display_name\": \"A\", \"last_opened\": \"t\"}]", "{}", "[1]",
                              "not json", "[] []", "\xff\xfe"}) {
    write_file(tmp / "recent.json", damaged);
    EXPECT_TRUE(recent.read().empty()) << damaged;
  }
  // The next noting replaces a damaged file by a list of one.
  ASSERT_FALSE(recent.note("/n.crv", "N", std::nullopt));
  EXPECT_EQ(recent.read().size(), 1u);
}

TEST(RecentDatabases, APathThatIsNotUtf8CannotBeWritten) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  ASSERT_FALSE(recent.note("/ok.crv", "Ok", std::nullopt));
  const std::string before = read_file(tmp / "recent.json");
  // The byte 0xFF occurs nowhere in UTF-8, so the entry cannot become JSON text, and the good list
  // must survive the attempt.
  const std::error_code ec = recent.note(std::string("/bad\xff.crv"), "Bad", std::nullopt);
  ASSERT_TRUE(ec);
  EXPECT_EQ(ec.message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(tmp / "recent.json"), before);
}

TEST(RecentDatabases, AWriteFlushOrRenameThatFailsKeepsTheOldListAndLeavesNoSideFile) {
  using core::testing::FailingCall;
  TempFolder tmp;
  const auto recent = at(tmp.path());
  ASSERT_FALSE(recent.note("/ok.crv", "Ok", std::nullopt));
  const std::string before = read_file(tmp / "recent.json");
  // One case for each step of replacing the file: writing the new text, flushing it, and renaming
  // it over the old list.
  const struct {
    FailingCall::Call call;
    int error;
  } cases[] = {{FailingCall::write, ENOSPC}, {FailingCall::fsync, EIO}, {FailingCall::rename, EACCES}};
  for (const auto& c : cases) {
    std::error_code ec;
    {
      FailingCall failing(c.call, c.error, "recent.json");
      ec = recent.note("/new.crv", "New", std::nullopt);
      // Shows that the failing call was reached, so the error below comes from that step.
      EXPECT_EQ(failing.failed(), 1) << c.error;
    }
    EXPECT_EQ(ec, std::error_code(c.error, std::generic_category()));
    EXPECT_EQ(read_file(tmp / "recent.json"), before) << c.error;
    EXPECT_EQ(testing_support::entries(tmp.path()), std::vector<std::string>{"recent.json"}) << c.error;
  }
}

TEST(RecentDatabases, ListForLinksFillsMissingIdsFromTheFiles) {
  TempFolder tmp;
  const auto recent = at(tmp.path());
  const fs::path db = tmp / "Shop.crv";
  std::string id;
  {
    // The inner block ends the handle's life before the list looks at the file.
    auto made = core::Database::create(db, "Shop");
    ASSERT_TRUE(made) << made.error().text();
    id = made->database_id().value().value();
  }
  ASSERT_FALSE(recent.note(db, "Shop", std::nullopt));
  ASSERT_FALSE(recent.note(tmp / "gone.crv", "Gone", std::nullopt));  // noted, never there
  // Newest first: gone.crv is entry 0 and Shop.crv entry 1.
  auto list = recent.list_for_links();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].exists);
  EXPECT_FALSE(list[0].database_id);
  EXPECT_EQ(list[1].database_id, id);
  // Written back, keeping what the file said of `exists`.
  auto stored = recent.read();
  EXPECT_EQ(stored[1].database_id, id);
  // The returned entry said false, yet the file keeps the true from the noting: only the id is
  // written back.
  EXPECT_TRUE(stored[0].exists);
}

TEST(RecentDatabases, LookingAtAnEntryWorksOutExistsAndSetAsideAfresh) {
  TempFolder tmp;
  write_file(tmp / "Books.crv.replaced-1756070400.crv", "x");
  write_file(tmp / "Books.v7.backup.crv", "x");
  // The flags passed in are the opposite of the truth here and below, so a result that merely
  // copied them would fail.
  EXPECT_TRUE(recent::looked_at(
                  {(tmp / "Books.crv.replaced-1756070400.crv").string(), "", "", false, {}, false})
                  .set_aside);
  EXPECT_TRUE(recent::looked_at({(tmp / "Books.v7.backup.crv").string(), "", "", false, {}, false})
                  .set_aside);
  auto deleted = recent::looked_at({(tmp / "deleted.crv").string(), "", "", true, {}, false});
  EXPECT_FALSE(deleted.exists);
  EXPECT_FALSE(deleted.set_aside);
}

TEST(RecentSameFile, ComparesComponentsThenCanonicalForms) {
  TempFolder tmp;
  EXPECT_TRUE(recent::same_file("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(recent::same_file("/a/b/../c", "/a/c"));  // missing files: only as written
  write_file(tmp / "f.crv", "x");
  EXPECT_FALSE(
      recent::same_file(tmp / "sub" / ".." / "f.crv", tmp / "f.crv"));  // no "sub" to pass through
  // With the folder there, both paths resolve to the same canonical file, though their components
  // still differ.
  fs::create_directories(tmp / "sub");
  EXPECT_TRUE(recent::same_file(tmp / "sub" / ".." / "f.crv", tmp / "f.crv"));
}

}  // namespace
}  // namespace orvan::app
