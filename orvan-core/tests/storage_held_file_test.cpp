// A database file held open while another program renames a file over its path, moves it
// away or writes over it: every later connection the process opens at the path is checked
// against the held file before it reads a page and refused when it reached another, so
// the other file is never written and the held one's log and index are never taken up
// beside it; once the held connection finds the file gone, its log no longer stands beside
// the path. Another connection's checkpoint, looked at at any point of it, is no rewrite;
// a write over during the holder's own checkpoint is one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "fault_files.hpp"
#include "orvan/core/storage/file_state.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

namespace fs = std::filesystem;
using testing::raw_texts;
using testing::run;
using testing::said_key;
using testing::sqlite3_cli;

off_t size_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

bool present(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeldFile : public testing::TempDir {
 protected:
  // Books, held open, with `rows` rows committed one by one and left in its log.
  Database books(int rows = 40) {
    Database db = made("Books.crv", "Books");
    run(db, "CREATE TABLE notes (_id INTEGER PRIMARY KEY, body TEXT)");
    for (int i = 0; i < rows; ++i) run(db, "INSERT INTO notes (body) VALUES ('book note')");
    return db;
  }
  // Another database of 7 notes, closed, at `name`.
  void other(const std::string& name) {
    Database db = made(name, "Other");
    run(db, "CREATE TABLE notes (_id INTEGER PRIMARY KEY, body TEXT)");
    for (int i = 0; i < 7; ++i) run(db, "INSERT INTO notes (body) VALUES ('other note')");
  }
};

TEST_F(HeldFile, EveryRoadOpenedAtAPathNamingAnotherFileIsRefusedAndTouchesNothing) {
  Database held = books();
  other("other.crv");
  const std::string other_bytes = bytes_of(at("other.crv"));
  std::filesystem::rename(at("other.crv"), at("Books.crv"));
  const off_t index_size = size_of(at("Books.crv-shm"));
  ASSERT_GT(index_size, 3);

  struct Road {
    const char* what;
    std::function<void()> open;
  };
  const std::string words = "file.replacedWhileOpen";
  const Road roads[] = {
      {"a reading connection (peek)",
       [&] {
         auto db = Database::peek(at("Books.crv"));
         ASSERT_FALSE(db);
         EXPECT_EQ(said_key(db.error()), words);
       }},
      {"a writing connection for background work (open)",
       [&] {
         auto db = Database::open(at("Books.crv"));
         ASSERT_FALSE(db);
         EXPECT_EQ(said_key(db.error()), words);
       }},
      {"open without the placement check",
       [&] {
         auto db = Database::open_wherever(at("Books.crv"));
         ASSERT_FALSE(db);
         EXPECT_EQ(said_key(db.error()), words);
       }},
      {"one meta value read", [&] { EXPECT_EQ(peek_database_id(at("Books.crv")), std::nullopt); }},
      {"the log copied beside the holder", [&] { copy_log_beside(held); }},
      {"a plain SQLite connection of the process",
       [&] {
         sqlite3* db = nullptr;
         EXPECT_NE(sqlite3_open_v2(at("Books.crv").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    road.open();
    EXPECT_EQ(bytes_of(at("Books.crv")), other_bytes);
    // The index the holder maps is never made again under it.
    EXPECT_EQ(size_of(at("Books.crv-shm")), index_size);
    EXPECT_EQ(testing::texts(held, "SELECT count(*) FROM notes"), std::vector<std::string>{"40"});
  }
}

TEST_F(HeldFile, AFileFoundReplacedHasItsLogEmptiedIntoTheFileItHoldsAndNoneBesideThePath) {
  struct Case {
    const char* what;
    // The file at the path afterwards, if any, made from the held one's earlier copy.
    std::function<void()> change;
    bool other_at_path;
  };
  const Case cases[] = {
      {"renamed over (mv other.crv Books.crv)",
       [this] {
         other("other.crv");
         std::filesystem::rename(at("other.crv"), at("Books.crv"));
       },
       true},
      {"an older copy of itself renamed over, as a sync tool does",
       [this] { std::filesystem::rename(at("older.crv"), at("Books.crv")); }, true},
      {"moved away (mv Books.crv Moved.crv)",
       [this] { std::filesystem::rename(at("Books.crv"), at("Moved.crv")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Database held = books(10);
    held.checkpoint();
    std::filesystem::copy_file(at("Books.crv"), at("older.crv"));
    for (int i = 0; i < 30; ++i) run(held, "INSERT INTO notes (body) VALUES ('later note')");
    std::filesystem::create_hard_link(at("Books.crv"), at("held.crv"));
    ASSERT_TRUE(present(at("Books.crv-wal")));

    c.change();
    const std::string there = c.other_at_path ? bytes_of(at("Books.crv")) : "";
    EXPECT_EQ(file_state(held), FileState::replaced);
    EXPECT_FALSE(present(at("Books.crv-wal")));
    EXPECT_FALSE(present(at("Books.crv-shm")));
    // The held file holds every commit in itself, read with no log beside it.
    EXPECT_EQ(raw_texts(at("held.crv"), "SELECT count(*) FROM notes"),
              std::vector<std::string>{"40"});
    EXPECT_EQ(raw_texts(at("held.crv"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    if (c.other_at_path) {
      // Another program that reads the path finds the other file as it was.
      EXPECT_EQ(sqlite3_cli(at("Books.crv"), "PRAGMA integrity_check"), "ok\n");
      EXPECT_EQ(bytes_of(at("Books.crv")), there);
    }
    // Reads go on in the file held; closing leaves nothing beside the path either.
    EXPECT_EQ(testing::texts(held, "SELECT count(*) FROM notes"), std::vector<std::string>{"40"});
    { Database gone = std::move(held); }
    EXPECT_FALSE(present(at("Books.crv-wal")));
    if (c.other_at_path) {
      EXPECT_EQ(bytes_of(at("Books.crv")), there);
    }
  }
}

TEST_F(HeldFile, AFileMovedAwayAndBackStaysGoneAndItsClosingLeavesTheLogBesideThePath) {
  Database held = books(10);
  std::filesystem::rename(at("Books.crv"), at("Moved.crv"));
  EXPECT_EQ(file_state(held), FileState::replaced);
  EXPECT_FALSE(present(at("Books.crv-wal")));
  std::filesystem::rename(at("Moved.crv"), at("Books.crv"));
  // The log and index it holds are no longer the ones beside the path.
  EXPECT_EQ(file_state(held), FileState::replaced);
  // Another program writes at the path through a log of its own, which it leaves there
  // while the held connection keeps the file from being checkpointed.
  EXPECT_EQ(sqlite3_cli(at("Books.crv"), "INSERT INTO notes (body) VALUES ('theirs')"), "");
  ASSERT_GT(size_of(at("Books.crv-wal")), 0);
  { Database gone = std::move(held); }
  EXPECT_EQ(sqlite3_cli(at("Books.crv"), "SELECT count(*) FROM notes; PRAGMA integrity_check"),
            "11\nok\n");
}

// Calls `look` whenever the connection under test reads its log, at each step of its work,
// and not again while a look runs.
struct LookAtEachRead {
  LookAtEachRead(testing::FaultyFiles& files, std::function<void()> look) : files_(files) {
    files_.on_read = [this, look = std::move(look)](const std::string& name, int) {
      if (!on || looking || !name.ends_with("-wal")) return;
      looking = true;
      look();
      looking = false;
    };
  }
  ~LookAtEachRead() { files_.on_read = nullptr; }
  testing::FaultyFiles& files_;
  bool on = false;
  bool looking = false;
};

TEST_F(HeldFile, AnotherConnectionsCheckpointLookedAtAtAnyPointOfItIsNoRewrite) {
  testing::FaultyFiles files;
  Database held = books(0);
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(at("Books.crv").c_str(), &outside), SQLITE_OK);
  std::vector<FileState> seen;
  LookAtEachRead looks(files, [&] { seen.push_back(file_state(held)); });
  for (int round = 0; round < 5; ++round) {
    // Commits that grow the file, so that page 1 changes in each.
    for (int i = 0; i < 20; ++i)
      run(held, "INSERT INTO notes (body) VALUES (printf('%.*c', 3000, 'x'))");
    ASSERT_EQ(file_state(held), FileState::own);
    looks.on = true;
    ASSERT_EQ(sqlite3_exec(outside, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    looks.on = false;
  }
  sqlite3_close(outside);
  ASSERT_GT(seen.size(), 20u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), FileState::own), static_cast<long>(seen.size()));
  EXPECT_EQ(file_state(held), FileState::own);
  run(held, "INSERT INTO notes (body) VALUES ('after')");
  EXPECT_EQ(sqlite3_cli(at("Books.crv"), "PRAGMA integrity_check"), "ok\n");
}

TEST_F(HeldFile, AFileWrittenOverDuringTheHoldersOwnCheckpointIsSeenAsRewritten) {
  other("other.crv");
  const std::string other_bytes = bytes_of(at("other.crv"));
  testing::FaultyFiles files;
  Database held = books(0);
  bool written = false;
  // Once the checkpoint after a long commit has copied its pages, before it flushes them.
  files.on_sync = [&](const std::string& name) {
    if (written || name != at("Books.crv").native()) return;
    written = true;
    testing::write_in_place(at("Books.crv"), other_bytes);
  };
  for (int i = 0; i < 60 && !written; ++i)
    run(held, "INSERT INTO notes (body) VALUES (printf('%.*c', 20000, 'x'))");
  files.on_sync = nullptr;
  ASSERT_TRUE(written) << "no checkpoint ran";
  EXPECT_EQ(file_state(held), FileState::rewritten);
  // Its log describes another database: set aside, never taken up by the file there.
  EXPECT_FALSE(present(at("Books.crv-wal")));
  EXPECT_FALSE(present(at("Books.crv-shm")));
  EXPECT_TRUE(present(at("Books.crv-wal.kept-1")));
  { Database gone = std::move(held); }
  EXPECT_EQ(bytes_of(at("Books.crv")), other_bytes);
  EXPECT_EQ(sqlite3_cli(at("Books.crv"), "SELECT count(*) FROM notes; PRAGMA integrity_check"),
            "7\nok\n");
}

}  // namespace
}  // namespace orvan::core
