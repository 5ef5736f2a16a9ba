// A byte copy of a database file is told from the file itself when it is opened: the copy
// gets an identity of its own, while a file that was renamed, moved away from where it was
// or restored in place keeps its own.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "orvan/app/session.hpp"
#include "session_fakes.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::without_snapshots;

// Opens the file as a window does and lets it go again; the report of the opening.
OpenReport opened(const fs::path& path, bool create = false) {
  OpenOptions options = OpenOptions::at(path);
  if (create) options = options.creating("Books");
  auto open = startup::open(options, without_snapshots());
  EXPECT_TRUE(open) << (open ? "" : open.error().text());
  return open ? open->report : OpenReport{};
}

std::string identity_of(const fs::path& path) { return core::peek_database_id(path).value_or(""); }

TEST(FileIdentity, ACopyBesideItsOriginalGetsAnIdentityOfItsOwnOnceAndTheOriginalKeepsIts) {
  TempFolder tmp;
  const fs::path original = tmp / "Books.crv";
  const std::string id = *opened(original, true).database_id;
  // As cp makes it: the same bytes in a new file, once in the same folder, once in another.
  for (const fs::path& copy : {tmp / "Books copy.crv", tmp / "elsewhere" / "Books.crv"}) {
    fs::create_directories(copy.parent_path());
    fs::copy_file(original, copy);
    const OpenReport report = opened(copy);
    EXPECT_EQ(report.copied_from, original.string()) << copy;
    ASSERT_TRUE(report.database_id) << copy;
    EXPECT_NE(*report.database_id, id) << copy;
    EXPECT_EQ(identity_of(copy), *report.database_id) << copy;
    // Opened again, it is its own file: nothing more changes.
    const OpenReport again = opened(copy);
    EXPECT_EQ(again.copied_from, std::nullopt) << copy;
    EXPECT_EQ(again.database_id, report.database_id) << copy;
  }
  const OpenReport back = opened(original);
  EXPECT_EQ(back.copied_from, std::nullopt);
  EXPECT_EQ(back.database_id, id);
}

TEST(FileIdentity, AFileRenamedMovedOrPutBackInPlaceKeepsItsIdentity) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> change;  // gives the path opened next
  };
  const Case cases[] = {
      {"renamed",
       [](const fs::path& db) {
         fs::rename(db, db.parent_path() / "Renamed.crv");
         return db.parent_path() / "Renamed.crv";
       }},
      // Moved to another disk: a new file there, the old one gone.
      {"copied and the original removed",
       [](const fs::path& db) {
         fs::create_directories(db.parent_path() / "stick");
         fs::copy_file(db, db.parent_path() / "stick" / "Books.crv");
         fs::remove(db);
         return db.parent_path() / "stick" / "Books.crv";
       }},
      // A copy put back over the file by hand: the same place, a new file.
      {"replaced by its own copy",
       [](const fs::path& db) {
         fs::copy_file(db, db.parent_path() / "spare.crv");
         fs::rename(db.parent_path() / "spare.crv", db);
         return db;
       }},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    const fs::path db = tmp / "Books.crv";
    const std::string id = *opened(db, true).database_id;
    const fs::path next = c.change(db);
    const OpenReport report = opened(next);
    EXPECT_EQ(report.copied_from, std::nullopt) << c.what;
    EXPECT_EQ(report.database_id, id) << c.what;
  }
}

}  // namespace
}  // namespace orvan::app
