// Files the system will not write — a full disk, a disk mounted read-only, a folder the
// user may not write — met while creating or opening a database, applying a staged
// restore or changing the recent list: each is refused in the user's words, nothing is
// left half-made, and the same work succeeds once the disk takes writes again.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "fault_files.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/session.hpp"
#include "session_fakes.hpp"
#include "orvan/core/storage/migration.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using Fault = core::testing::FaultyFiles::Fault;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::without_snapshots;
using testing_support::write_file;

// The refusal the user is shown for `error`, as "key: sentence"; anything else as its text.
std::string told(const AppError& error) {
  const core::CommandError shown = app::to_command_error(error);
  const auto* refused = std::get_if<core::command_error::Invalid>(&shown);
  if (refused == nullptr || !refused->said) return "not refused: " + shown.text();
  return refused->said->key + ": " + refused->message;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

struct Case {
  Fault fault;
  const char* key;
  const char* sentence;  // with {path} for the database's path
};

std::string expected(const Case& c, const fs::path& database) {
  std::string sentence = c.sentence;
  if (auto at = sentence.find("{path}"); at != std::string::npos)
    sentence.replace(at, 6, database.native());
  return std::string(c.key) + ": " + sentence;
}

const Case making_cases[] = {
    {Fault::DiskFull, "file.diskFull", "The disk is full: nothing was saved"},
    {Fault::ReadOnly, "file.readOnlyDisk",
     "{path} is on a disk that is read-only here, so nothing can be written there"},
    {Fault::Denied, "file.noPermission", "You do not have permission to write to {path}"},
};

TEST(WriteRefusals, ANewDatabaseWhereNothingCanBeWrittenIsRefusedAndNothingIsLeft) {
  for (const Case& c : making_cases) {
    SCOPED_TRACE(c.key);
    TempFolder tmp;
    const fs::path database = tmp / "new" / "Shop.crv";
    core::testing::FaultyFiles files;
    files.set(c.fault, tmp.path().native());
    AppState window(without_snapshots());
    auto made = window.create(database, "Shop");
    ASSERT_FALSE(made);
    EXPECT_EQ(told(made.error()), expected(c, database));
    EXPECT_GT(files.refused_writes(), 0);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
    EXPECT_FALSE(window.report());

    files.set(Fault::None);
    auto again = window.create(database, "Shop");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->display_name, "Shop");
  }
}

TEST(WriteRefusals, ADatabaseOnADiskThatWillNotBeWrittenIsRefusedAndKeptAsItWas) {
  for (const Case& c : {making_cases[1], making_cases[2]}) {
    SCOPED_TRACE(c.key);
    TempFolder tmp;
    const fs::path database = tmp / "Shop.crv";
    ASSERT_TRUE(AppState(without_snapshots()).create(database, "Shop"));
    fs::remove(fs::path(database.native() + ".lock"));
    const std::string bytes = read_file(database);

    core::testing::FaultyFiles files;
    files.set(c.fault, tmp.path().native());
    AppState window(without_snapshots());
    auto opened = window.open(OpenOptions::at(database));
    ASSERT_FALSE(opened);
    EXPECT_EQ(told(opened.error()), expected(c, database));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Shop.crv"});
    EXPECT_EQ(read_file(database), bytes);

    files.set(Fault::None);
    auto again = window.open(OpenOptions::at(database));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->display_name, "Shop");
  }
}

// A restore staged beside the database, of a copy called "Source".
void stage_restore(const fs::path& database, const fs::path& source) {
  ASSERT_TRUE(core::Database::create(source, "Source"));
  ASSERT_TRUE(backup::stage_copy(database, source, "", 42));
}

TEST(WriteRefusals, ARestoreThatCannotBeMovedIntoPlaceLeavesTheDatabaseAndTheRestoreStaged) {
  for (const Case& c : {making_cases[1], making_cases[2]}) {
    SCOPED_TRACE(c.key);
    TempFolder tmp;
    const fs::path database = tmp / "Shop.crv";
    ASSERT_TRUE(AppState(without_snapshots()).create(database, "Shop"));
    stage_restore(database, tmp / "source.crv");

    core::testing::FaultyFiles files;
    // Only the staged copy's own file refuses to move: the database was set aside first.
    files.set(c.fault, backup::sidecar(database, "restore-pending").native());
    AppState window(without_snapshots());
    auto opened = window.open(OpenOptions::at(database));
    ASSERT_FALSE(opened);
    EXPECT_EQ(told(opened.error()), expected(c, database));
    EXPECT_EQ(core::peek_meta(database, "display_name"), "Shop");
    EXPECT_FALSE(fs::exists(backup::replaced_path(database, 42)));
    EXPECT_TRUE(backup::pending_restore(database));

    files.set(Fault::None);
    auto again = window.open(OpenOptions::at(database));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->display_name, "Source");
    ASSERT_TRUE(again->restore);
    EXPECT_EQ(again->restore->restored_from, (tmp / "source.crv").native());
  }
}

TEST(WriteRefusals, TheRecentListThatCannotBeWrittenKeepsItsOldText) {
  for (const Case& c : making_cases) {
    SCOPED_TRACE(c.key);
    TempFolder tmp;
    AppState window(without_snapshots());
    window.remember_recent_in(tmp / "data");
    ASSERT_TRUE(window.create(tmp / "A.crv", "A"));
    ASSERT_TRUE(window.create(tmp / "B.crv", "B"));
    const fs::path list = tmp / "data" / "recent.json";
    const std::string before = read_file(list);

    core::testing::FaultyFiles files;
    files.set(c.fault, (tmp / "data").native());
    auto forgotten = window.forget_recent(tmp / "A.crv");
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(told(forgotten.error()), expected(c, list));
    EXPECT_EQ(read_file(list), before);
    EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{"recent.json"});

    files.set(Fault::None);
    ASSERT_TRUE(window.forget_recent(tmp / "A.crv"));
    const auto left = window.recent_databases();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].display_name, "B");
  }
}

}  // namespace
}  // namespace orvan::app
