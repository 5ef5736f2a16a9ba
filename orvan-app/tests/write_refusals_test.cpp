// Files the system will not write — a full disk, a disk mounted read-only, a folder the
// user may not write — met while creating or opening a database, applying a staged
// restore or changing the recent list: each is refused in the user's words, nothing is
// left half-made, and the same work succeeds once the disk takes writes again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <fstream>

#include "app_fixture.hpp"
#include "fault_files.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/json/codec.hpp"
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
  // An error that is not a worded refusal is returned with a marker in front, so a failed
  // comparison shows the text that came instead.
  if (refused == nullptr || !refused->said) return "not refused: " + shown.text();
  return refused->said->key + ": " + refused->message;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code the iterator does not throw: a folder that cannot be read gives an empty
  // list. The names are sorted below because a directory has no fixed order.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// Pairs a fault with the key and the sentence the user should be told. The sentence is a pattern,
// filled in by expected() once the test knows its path.
struct Case {
  Fault fault;
  const char* key;
  const char* sentence;  // with {path} for the database's path
};

std::string expected(const Case& c, const fs::path& database) {
  std::string sentence = c.sentence;
  // The placeholder is six characters long and its first occurrence is replaced. For /t/Shop.crv,
  // "{path} is on a disk" becomes "/t/Shop.crv is on a disk", while the disk-full sentence has no
  // placeholder and stays as it is.
  if (auto at = sentence.find("{path}"); at != std::string::npos)
    sentence.replace(at, 6, database.native());
  return std::string(c.key) + ": " + sentence;
}

// The order matters: other tests pick the read-only case as entry 1 and the permission case as
// entry 2.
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
    // The folder "new" does not exist yet, so the empty listing further down also shows that no
    // folder made on the way is left behind.
    const fs::path database = tmp / "new" / "Shop.crv";
    core::testing::FaultyFiles files;
    files.set(c.fault, tmp.path().native());
    AppState window(without_snapshots());
    auto made = window.create(database, "Shop");
    ASSERT_FALSE(made);
    EXPECT_EQ(told(made.error()), expected(c, database));
    // Shows that the refusal came from a write the fault stopped, and not from some earlier check.
    EXPECT_GT(files.refused_writes(), 0);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
    EXPECT_FALSE(window.report());

    files.set(Fault::None);
    // The same window is used again, so the failed attempt must not have left it holding the path
    // or half open.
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
    // The AppState is a temporary, so it closes the database at the end of this statement and the
    // later window can open the file.
    ASSERT_TRUE(AppState(without_snapshots()).create(database, "Shop"));
    // The lock file left by the creation is removed first. The listing below can then show that a
    // refused opening leaves no lock file of its own.
    fs::remove(fs::path(database.native() + ".lock"));
    const std::string bytes = read_file(database);

    core::testing::FaultyFiles files;
    files.set(c.fault, tmp.path().native());
    AppState window(without_snapshots());
    auto opened = window.open(OpenOptions::at(database));
    ASSERT_FALSE(opened);
    EXPECT_EQ(told(opened.error()), expected(c, database));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Shop.crv"});
    // Comparing the bytes shows that the refused opening changed nothing inside the file, not even
    // a header.
    EXPECT_EQ(read_file(database), bytes);

    files.set(Fault::None);
    auto again = window.open(OpenOptions::at(database));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->display_name, "Shop");
  }
}

// A restore staged beside the database, of a copy called "Source".
void stage_restore(const fs::path& database, const fs::path& source) {
  // The display name Source tells the two databases apart later: peeking at the file shows whether
  // Shop or the restored copy is in place.
  ASSERT_TRUE(core::Database::create(source, "Source"));
  // The number 42 returns in replaced_path(database, 42), which names the file the old database is
  // set aside as.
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
    // The fault lies on the staged file, but the sentence names the database, which is the path
    // the user knows.
    EXPECT_EQ(told(opened.error()), expected(c, database));
    // The database had already been moved aside when the staged copy refused to move, so finding
    // Shop here means it was moved back. The missing set-aside file below confirms it.
    EXPECT_EQ(core::peek_meta(database, "display_name"), "Shop");
    EXPECT_FALSE(fs::exists(backup::replaced_path(database, 42)));
    // The restore is still staged, so the next opening can apply it without the user choosing
    // again.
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
    // Creating a database puts it on the recent list, so the list holds A and B before the fault
    // is set.
    ASSERT_TRUE(window.create(tmp / "A.crv", "A"));
    ASSERT_TRUE(window.create(tmp / "B.crv", "B"));
    const fs::path list = tmp / "data" / "recent.json";
    const std::string before = read_file(list);

    core::testing::FaultyFiles files;
    files.set(c.fault, (tmp / "data").native());
    auto forgotten = window.forget_recent(tmp / "A.crv");
    ASSERT_FALSE(forgotten);
    // Here the path in the sentence is that of the list file, since that is what could not be
    // written.
    EXPECT_EQ(told(forgotten.error()), expected(c, list));
    EXPECT_EQ(read_file(list), before);
    // A single name in the folder shows that no partly written file stays beside the list.
    EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{"recent.json"});

    files.set(Fault::None);
    ASSERT_TRUE(window.forget_recent(tmp / "A.crv"));
    const auto left = window.recent_databases();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].display_name, "B");
  }
}

// "key: sentence" of an answer's refusal; "answered" for an answer.
std::string told(const core::Answer& answer) {
  if (answer) return "answered";
  const auto* refused = std::get_if<core::command_error::Invalid>(&answer.error());
  if (refused == nullptr || !refused->said) return "not refused in words: " + answer.error().text();
  return refused->said->key + ": " + refused->message;
}

core::Answer run(AppState& window, const std::string& text) {
  auto command = json::from_text<core::Command>(text);
  EXPECT_TRUE(command) << text;
  // The failed expectation is recorded and an error is returned, because reading a command that
  // was not parsed would be undefined behaviour.
  if (!command) return std::unexpected(core::CommandError::internal("unreadable command"));
  return window.execute(std::move(*command));
}

std::string books_table() {
  return R"({"command":"create_table","args":{"display_name":"Books","fields":[
      {"display_name":"Title","field_type":{"kind":"text","max_len":null}}]}})";
}

// All the inserts go into one commit_edit, so they are saved or refused together. A count of 2
// gives two edits with one comma between them, as the comma is put before every edit but the
// first.
std::string add(const std::string& table, int count) {
  std::string edits;
  for (int i = 0; i < count; ++i)
    edits += std::string(i ? "," : "") +
             R"({"edit":"insert","values":{"title":{"type":"text","value":"a title of some length"}}})";
  return R"({"command":"commit_edit","args":{"table":")" + table + R"(","edits":[)" + edits + "]}}";
}

// The rows of `table` in the file, read by a plain connection of its own.
std::string rows_in(const fs::path& database, const std::string& table) {
  // Reading through SQLite directly shows what has reached the file, whatever the window believes.
  // The word "unreadable" is returned when a step fails, so it cannot be taken for a count.
  sqlite3* db = nullptr;
  std::string out = "unreadable";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = std::to_string(sqlite3_column_int64(st, 0));
    // Finalizing a null statement does nothing, so this also fits a failed prepare. The close
    // below is needed even after a failed open, since SQLite may still have handed out a
    // connection.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST(WriteRefusals, ADiskThatTurnsReadOnlyOrFailsUnderTheWorkIsToldInWordsAndNothingIsSaved) {
  const struct {
    int error;
    Case words;
  } cases[] = {
      {EROFS, making_cases[1]},
      {EIO,
       {Fault::Failing, "file.diskFailed",
        "{path} could not be read or written: the disk it is on reported a failure, so nothing "
        "more was saved. Check the disk, then open the database again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.key);
    TempFolder tmp;
    const fs::path database = tmp / "Shop.crv";
    // No fault is set yet, so the database, its table and the first three rows are written
    // normally.
    core::testing::FaultyFiles files;
    AppState window(without_snapshots());
    ASSERT_TRUE(window.create(database, "Shop"));
    ASSERT_EQ(told(run(window, books_table())), "answered");
    ASSERT_EQ(told(run(window, add("books", 3))), "answered");

    files.fail_writes(c.error, tmp.path().native());
    // The second attempt must be told the same as the first, so a failed write may not leave
    // behind a state that turns the next one into a different error.
    for (int attempt = 0; attempt < 2; ++attempt)
      EXPECT_EQ(told(run(window, add("books", 2))), expected(c.words, database));
    EXPECT_GT(files.refused_writes(), 0);

    files.set(Fault::None);
    EXPECT_EQ(told(run(window, add("books", 1))), "answered");
    // Three rows from before the fault and one after it make 4. Had the two refused edits of two
    // rows been kept, the count would be 8.
    EXPECT_EQ(rows_in(database, "books"), "4") << "none of the refused rows was kept";
  }
}

TEST(WriteRefusals, AFileSqliteFindsDamagedTakesNoMoreWritesUntilItIsOpenedAgain) {
  TempFolder tmp;
  const fs::path database = tmp / "Shop.crv";
  {
    // The block closes the maker's database before the file is read and altered by hand.
    AppState maker(without_snapshots());
    ASSERT_TRUE(maker.create(database, "Shop"));
    ASSERT_EQ(told(run(maker, books_table())), "answered");
    ASSERT_EQ(told(run(maker, add("books", 400))), "answered");
  }
  // A page of the books' records goes bad on the disk, as it does on a failing one.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // The dbstat table lists the pages of the file and exists when SQLite is built with it. A leaf
  // page of the table is wanted, as that is where the rows themselves lie.
  ASSERT_EQ(sqlite3_prepare_v2(raw,
                               "SELECT pageno FROM dbstat WHERE name = 'books' AND pagetype = 'leaf' "
                               "ORDER BY path LIMIT 1",
                               -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const sqlite3_int64 page = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  {
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite counts pages from 1 and this arithmetic takes them as 4096 bytes long: page 5 starts
    // at 16384, and writing begins at 16392. The 8 bytes skipped are the header of a leaf page, so
    // the garbage falls on the cell pointers behind it, which then point far outside the page.
    file.seekp((page - 1) * 4096 + 8);
    const std::string garbage(64, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }

  AppState window(without_snapshots());
  // Opening succeeds, and so does creating a table below, because neither has come across the
  // damaged page yet.
  ASSERT_TRUE(window.open(OpenOptions::at(database)));
  ASSERT_EQ(told(run(window, R"({"command":"create_table","args":{"display_name":"Notes","fields":[
      {"display_name":"Title","field_type":{"kind":"text","max_len":null}}]}})")),
            "answered");
  const std::string damaged =
      "file.damaged: This database file is damaged: SQLite found it malformed, so nothing more is "
      "saved into it. Restore it from one of its backups, or open it again to go on with what it "
      "holds";
  // The limit is above the 400 rows, so the query has to read the whole table and meets the
  // damaged page.
  EXPECT_EQ(told(run(window, R"({"command":"query_rows","args":{"table":"books","limit":1000}})")),
            damaged);
  // The notes table is not damaged itself. Its edits are refused because the damage found while
  // reading books stops further saving into the whole file.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(told(run(window, add("notes", 1))), damaged);
  EXPECT_EQ(rows_in(database, "notes"), "0");

  ASSERT_TRUE(window.open(OpenOptions::at(database)));
  // Opening the file again lifts the stop, and an insert into notes does not touch the damaged
  // page of books.
  EXPECT_EQ(told(run(window, add("notes", 1))), "answered");
}

}  // namespace
}  // namespace orvan::app
