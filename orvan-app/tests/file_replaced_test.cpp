// A database file that another program renames over, moves away or writes over while a
// window has it open: the window's next write is refused in words that say so, nothing
// more goes into either file, and opening the path again opens what is there now. The
// program's own writes into the file (checkpoints, a snapshot's connection, the log copied
// beside the engine) and another SQLite program's never count as such.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "backup_fixture.hpp"
#include "orvan/app/backup/runner.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "session_fakes.hpp"
#include "storage_fixture.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::without_snapshots;

core::Answer run(AppState& window, const std::string& text) {
  auto command = json::from_text<core::Command>(text);
  EXPECT_TRUE(command) << text;
  if (!command) return std::unexpected(core::CommandError::internal("unreadable command"));
  return window.execute(std::move(*command));
}

core::Answer add_book(AppState& window, const std::string& title) {
  return run(window, R"({"command":"commit_edit","args":{"table":"books","edits":[
      {"edit":"insert","values":{"title":{"type":"text","value":")" +
                         title + R"("}}}]}})");
}

// "key: sentence" of a refusal; "answered" for an answer.
std::string told(const core::Answer& answer) {
  if (answer) return "answered";
  const auto* refused = std::get_if<core::command_error::Invalid>(&answer.error());
  if (refused == nullptr || !refused->said) return "not refused in words: " + answer.error().text();
  return refused->said->key + ": " + refused->message;
}

// A window on a new database `name` at `path` with a table of books holding `titles`.
std::unique_ptr<AppState> window_on(const fs::path& path, const std::string& name,
                                    std::initializer_list<const char*> titles) {
  auto window = std::make_unique<AppState>(without_snapshots());
  auto made = window->create(path, name);
  EXPECT_TRUE(made) << (made ? "" : made.error().text());
  EXPECT_TRUE(run(*window, R"({"command":"create_table","args":{"display_name":"Books","fields":[
      {"display_name":"Title","field_type":{"kind":"text","max_len":null}}]}})"));
  for (const char* title : titles) EXPECT_EQ(told(add_book(*window, title)), "answered") << title;
  return window;
}

// The books in the file at `path` and SQLite's check of it, read by a connection of its own.
std::string contents(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    auto each = [](void* to, int, char** values, char**) {
      *static_cast<std::string*>(to) += std::string(values[0] ? values[0] : "NULL") + ";";
      return 0;
    };
    char* message = nullptr;
    if (sqlite3_exec(db, "SELECT title FROM books ORDER BY _id; PRAGMA integrity_check", each, &out,
                     &message) != SQLITE_OK)
      out += std::string("failed: ") + (message ? message : "");
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return out;
}

// The same, read by the sqlite3 program: another program that reads the path.
std::string outside_contents(const fs::path& path) {
  std::string out = core::testing::program_output(
      "sqlite3 -list '" + path.native() +
      "' 'SELECT title FROM books ORDER BY _id; PRAGMA integrity_check'");
  std::replace(out.begin(), out.end(), '\n', ';');
  return out;
}

// How another program changes the files, given the open file and the other one.
struct Replacement {
  const char* what;
  std::function<void(const fs::path& db, const fs::path& other)> change;
  const char* key;
  bool other_at_path;  // the other database is at the path afterwards
};

const Replacement replacements[] = {
    {"renamed over (mv other.crv Books.crv)",
     [](const fs::path& db, const fs::path& other) { fs::rename(other, db); },
     "file.replacedWhileOpen", true},
    {"moved away (mv Books.crv Moved.crv)",
     [](const fs::path& db, const fs::path&) { fs::rename(db, db.parent_path() / "Moved.crv"); },
     "file.replacedWhileOpen", false},
    {"written over in place (cp other.crv Books.crv)",
     [](const fs::path& db, const fs::path& other) {
       core::testing::write_in_place(db, read_file(other));
     },
     "file.rewrittenWhileOpen", true},
};

// Books open in a window, with another database Other beside it, closed.
struct Books {
  TempFolder tmp;
  fs::path db = tmp / "Books.crv";
  fs::path other = tmp / "other.crv";
  std::string other_bytes = [this] {
    window_on(other, "Other", {"o1", "o2"}).reset();
    return read_file(other);
  }();
  std::unique_ptr<AppState> window = window_on(db, "Books", {"b1", "b2", "b3"});
};

TEST(FileReplaced, AWriteIntoAFileReplacedWhileOpenIsRefusedAndNeitherFileChanges) {
  for (const Replacement& c : replacements) {
    SCOPED_TRACE(c.what);
    Books books;
    auto& [tmp, db, other, other_bytes, window] = books;
    // The file the window holds stays reachable under a second name, whatever happens to
    // the first.
    const fs::path held = tmp / "held.crv";
    fs::create_hard_link(db, held);

    c.change(db, other);
    const std::string sentence =
        std::string(c.key) + ": " + db.native() +
        (c.key == std::string("file.replacedWhileOpen")
             ? " is no longer the file this window opened: another program moved or replaced "
               "it, so nothing more is saved. Open it again to go on with what is there now"
             : " was written by another program while it was open here, so nothing more is "
               "saved into it. Open it again to go on with what it holds now");
    for (const char* title : {"lost", "lost again"})
      EXPECT_EQ(told(add_book(*window, title)), sentence);
    EXPECT_EQ(told(run(*window, R"({"command":"list_tables"})")), "answered") << "reads go on";
    if (c.other_at_path) {
      EXPECT_EQ(read_file(db), other_bytes);
    }

    window.reset();
    if (c.other_at_path) {
      EXPECT_EQ(read_file(db), other_bytes) << "closing wrote into the other database";
      EXPECT_FALSE(fs::exists(tmp / "Books.crv-wal"));
      EXPECT_EQ(contents(db), "o1;o2;ok;");
      // What is at the path now opens, and takes writes.
      AppState again(without_snapshots());
      auto opened = again.open(OpenOptions::at(db));
      ASSERT_TRUE(opened) << opened.error().text();
      EXPECT_EQ(opened->display_name, "Other");
      EXPECT_EQ(told(add_book(again, "o3")), "answered");
    }
    if (c.key == std::string("file.replacedWhileOpen")) {
      // The window's own file kept what it was told was kept, and nothing after.
      EXPECT_EQ(contents(held), "b1;b2;b3;ok;");
    }
  }
}

TEST(FileReplaced, AWindowToldByItsFolderLetsGoOfItsLogBeforeAnotherProgramReadsThePath) {
  for (const Replacement& c : replacements) {
    SCOPED_TRACE(c.what);
    Books books;
    auto& [tmp, db, other, other_bytes, window] = books;
    ASSERT_TRUE(fs::exists(tmp / "Books.crv-wal"));

    // No command of the window follows: the folder's news alone is looked at.
    c.change(db, other);
    EXPECT_TRUE(testing_support::eventually(
        [&] { return !fs::exists(tmp / "Books.crv-wal") && !fs::exists(tmp / "Books.crv-shm"); }));
    // A log that describes another database now is set aside, not removed.
    EXPECT_EQ(fs::exists(tmp / "Books.crv-wal.kept-1"),
              c.key == std::string("file.rewrittenWhileOpen"));
    if (c.other_at_path) {
      EXPECT_EQ(outside_contents(db), "o1;o2;ok;");
      EXPECT_EQ(read_file(db), other_bytes);
    } else {
      EXPECT_EQ(outside_contents(tmp / "Moved.crv"), "b1;b2;b3;ok;");
    }
    EXPECT_EQ(told(add_book(*window, "lost")).substr(0, 5), "file.");
  }
}

TEST(FileReplaced, TheProgramsOwnWritesAndAnotherSqliteProgramsDoNotCount) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  auto window = window_on(db, "Books", {"b1"});
  BackupPolicy policy;
  policy.dir = tmp / "Books Backups";
  struct Case {
    const char* what;
    std::function<void()> work;
  };
  const Case cases[] = {
      // Enough pages for SQLite's checkpoints after long commits.
      {"long commits",
       [&] {
         for (int i = 0; i < 40; ++i)
           EXPECT_EQ(told(add_book(*window, std::string(20000, static_cast<char>('a' + i % 26)))),
                     "answered");
       }},
      {"a snapshot through a connection of its own",
       [&] { EXPECT_TRUE(backup::tick(db, policy, std::nullopt)); }},
      {"an import, whose log is copied beside the engine",
       [&] {
         testing_support::write_file(tmp / "parts.csv", "part\nbolt\nnut\n");
         const auto preview = import::preview(tmp / "parts.csv", {});
         ASSERT_TRUE(preview.has_value()) << preview.error().text();
         const auto ran = window->import(tmp / "parts.csv", preview->plan, {}, {});
         EXPECT_TRUE(ran.has_value()) << ran.error().text();
       }},
      {"another SQLite program's commit and checkpoint",
       [&] {
         sqlite3* outside = nullptr;
         ASSERT_EQ(sqlite3_open(db.c_str(), &outside), SQLITE_OK);
         EXPECT_EQ(
             sqlite3_exec(outside,
                          "UPDATE _sys_meta SET value = value || '' WHERE key = 'display_name';"
                          "PRAGMA wal_checkpoint(TRUNCATE)",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(outside);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.work();
    EXPECT_EQ(told(add_book(*window, c.what)), "answered");
  }
  window.reset();
  EXPECT_TRUE(contents(db).ends_with("another SQLite program's commit and checkpoint;ok;"));
}

}  // namespace
}  // namespace orvan::app
